#include "platform/com_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qv::platform {
namespace {

// What reaches a COM caller for each kind of exception thrown inside a guarded body: memory
// that could not be had is E_OUTOFMEMORY wherever it happens, anything else E_FAIL.
TEST(ComBoundary, EachKindOfExceptionGivesItsOneResult) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        HRESULT expected;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, E_OUTOFMEMORY},
        {"a string past its largest size", [] { std::string().reserve(std::string().max_size() + 1); }, E_OUTOFMEMORY},
        {"length_error", [] { throw std::length_error("too long"); }, E_OUTOFMEMORY},
        {"runtime_error", [] { throw std::runtime_error("broken"); }, E_FAIL},
        {"out_of_range", [] { std::vector<int>().at(3); }, E_FAIL},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }, E_FAIL},
        {"not an exception class", [] { throw 42; }, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Guarded([&]() -> HRESULT {
                      c.thrower();
                      return S_OK;
                  }),
                  c.expected);
    }
}

TEST(ComBoundary, ABodyThatReturnsGivesItsOwnResult) {
    EXPECT_EQ(Guarded([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(Guarded([] { return E_POINTER; }), E_POINTER);
}

// BOOL and HRESULT may be one type: a guarded TRUE/FALSE answer must read FALSE after an
// exception, never the nonzero E_FAIL.
TEST(ComBoundary, ABooleanAnswerIsFalseAfterAnException) {
    EXPECT_EQ(GuardedOr<BOOL>(FALSE, []() -> BOOL { throw std::bad_alloc(); }), FALSE);
    EXPECT_EQ(GuardedOr<BOOL>(FALSE, []() -> BOOL { return TRUE; }), TRUE);
}

TEST(ComBoundary, AnExceptionOfABodyWithoutResultGoesNoFurther) {
    bool ran = false;
    Guarded([&] {
        ran = true;
        throw std::runtime_error("dropped");
    });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv::platform
