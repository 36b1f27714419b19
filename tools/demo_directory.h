// A fresh temporary directory for a demonstration's store, removed however the demonstration
// ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class DemoDirectory {
public:
    // The random number keeps separate runs from sharing a directory. create_directories throws if
    // the directory cannot be made.
    explicit DemoDirectory(const std::string& prefix) {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload never throws, so a failed removal cannot escape the destructor.
    ~DemoDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DemoDirectory(const DemoDirectory&) = delete;
    DemoDirectory& operator=(const DemoDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
