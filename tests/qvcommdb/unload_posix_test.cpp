// The two libraries leave the process when their last user closes them, once they say they may
// (DllCanUnloadNow): nothing pins them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "qvcomm/com_types.h"
#include "support/test_env.h"

namespace qv::test {
namespace {

TEST(Unload, EachLibraryIsGoneAfterItsLastClose) {
    TempDir system;  // the default store of this test
    SetEnv("QV_SYSTEM_DIR", system.path().string());
    for (const char* name : {"libQVCommDB.so", "libQVComm.so"}) {
        const std::string path = platform::ProgramDirectory() + name;
        ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << name << " is loaded already";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // A plug-in library that does not load: the loader's reason is kept by the library, which
        // must not pin it.
        using Register = BOOL (*)(const char*);
        if (auto register_library = reinterpret_cast<Register>(dlsym(library, "RegisterPluginLibrary"))) {
            EXPECT_FALSE(register_library((system.path() / "no-such-plugin.so").c_str()));
        }
        using CanUnload = HRESULT (*)();
        if (auto can_unload = reinterpret_cast<CanUnload>(dlsym(library, "DllCanUnloadNow"))) {
            EXPECT_EQ(can_unload(), S_OK) << name;
        }
        ASSERT_EQ(dlclose(library), 0);
        void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << name << " stays mapped after its last close";
        if (still) dlclose(still);
    }
    UnsetEnv("QV_SYSTEM_DIR");
}

}  // namespace
}  // namespace qv::test
