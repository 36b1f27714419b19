// Fuzzes the user backup file as the restore reads it: any bytes (a profile file in any code
// page, UTF-16 with its mark, UTF-8 with its mark, or none of these) restore what they hold or
// end with the tool's own error, and nothing else.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fake_control.h"
#include "termbackup/backup_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file of this process's own, removed when the fuzzer ends.
    static const struct File {
        std::string path =
            (std::filesystem::temp_directory_path() / ("qv-fuzz-users-" + std::to_string(::getpid()) + ".dat")).string();
        ~File() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } own;
    const std::string& file = own.path;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qv::test::FakeControl control;
    qv::term::BackupTool tool(control, [](const std::string&) {});
    try {
        tool.RestoreUsers(file);
    } catch (const qv::term::ToolError&) {
        // "Error of Integer: G" and the like: the restore's own error.
    }
    return 0;
}
