// The one boundary between C++ exceptions and COM results. Every exported entry point, COM
// method and call into code of another module (a plug-in, a client's callback) runs its body
// through Guarded or GuardedOr, and nothing thrown goes further than that.
#pragma once

#include <new>
#include <stdexcept>
#include <type_traits>

#include "qvcomm/com_types.h"

namespace qv::platform {

// The result that stands for the exception being handled (call it only inside a catch block):
// E_OUTOFMEMORY for memory that could not be had (an allocation that failed, a size past what
// a string or a container can hold), E_FAIL for anything else.
inline HRESULT HResultFromCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Runs a body that returns an HRESULT; an exception becomes its result. A body that returns
// nothing has its exceptions dropped. (BOOL and HRESULT are one type on some backends: a body
// that answers TRUE or FALSE goes through GuardedOr, where E_FAIL would read as TRUE.)
template <class F>
auto Guarded(F&& body) noexcept {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        try {
            body();
        } catch (...) {
        }
    } else {
        try {
            return static_cast<HRESULT>(body());
        } catch (...) {
            return HResultFromCurrentException();
        }
    }
}

// Runs a body whose result is not an HRESULT: an exception gives `on_exception`.
template <class R, class F>
R GuardedOr(R on_exception, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_exception;
    }
}

}  // namespace qv::platform
