// The two libraries leave the process when their last user closes them, once they say they may
// (DllCanUnloadNow): nothing pins them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "qvcomm/com_types.h"

namespace qv::test {
namespace {

TEST(Unload, EachLibraryIsGoneAfterItsLastClose) {
    for (const char* name : {"libQVCommDB.so", "libQVComm.so"}) {
        const std::string path = platform::ProgramDirectory() + name;
        ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << name << " is loaded already";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        using CanUnload = HRESULT (*)();
        if (auto can_unload = reinterpret_cast<CanUnload>(dlsym(library, "DllCanUnloadNow"))) {
            EXPECT_EQ(can_unload(), S_OK) << name;
        }
        ASSERT_EQ(dlclose(library), 0);
        void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << name << " stays mapped after its last close";
        if (still) dlclose(still);
    }
}

}  // namespace
}  // namespace qv::test
