// The IUnknown of this system's COM classes, written once: QueryInterface hands out the object
// for IUnknown and its one interface, AddRef and Release count atomically (never below 0), and
// the last Release deletes the object, unless its lifetime belongs to somebody else (a
// library-wide object whose count only tells how many users hold it).
//
//   class DBValue final : public ComObject<DBValue, IDBValue, IID_IDBValue> { ... };
//
// A class whose destructor is private names ComObject<...> its friend.
#pragma once

#include <cstdint>

#include "platform/ref_count.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

enum class ComLifetime { kDeletedAtLastRelease, kOwnedElsewhere };

template <class Derived, class Interface, const IID& kInterfaceId,
          ComLifetime kLifetime = ComLifetime::kDeletedAtLastRelease>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kInterfaceId)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(refs_.Increment()); }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const int32_t n = refs_.Decrement();
        if constexpr (kLifetime == ComLifetime::kDeletedAtLastRelease) {
            if (n == 0) delete static_cast<Derived*>(this);
        }
        return static_cast<ULONG>(n);
    }

protected:
    // The count a new object starts with: 1 when its maker keeps the first reference.
    explicit ComObject(int32_t initial_count = 0) : refs_(initial_count) {}
    ~ComObject() = default;
    int32_t reference_count() const { return refs_.value(); }

private:
    RefCount refs_;
};

}  // namespace qv::platform
