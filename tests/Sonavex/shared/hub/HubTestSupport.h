// Helpers of the hub tests: private scratch folders, environment variables
// set for one test, and a hub repository published from a small table.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <source_location>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/WaitUntil.h"

namespace hubtest {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() : path_(platform::temporaryDirectory() / ("sonavex-hub-" + platform::Uuid().uuidString())) {
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        apply(value);
    }
    ~ScopedEnvironment() { apply(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> previous_;
};

// Every regular file below `folder`, as generic relative paths.
inline std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file()) files.insert(fs::relative(item.path(), folder).generic_string());
    return files;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Waits until `hub` (a testsupport::LocalHub) has received a request for the
// decoded path `path`, so that a test can act while that request is under
// way; a fixed sleep would act too early on a busy machine. False when
// `ending` is stopped first or no such request came within the hang bound.
template <class Hub>
bool waitForRequest(const Hub& hub, const std::string& path, const std::stop_token& ending = {},
                    const std::source_location& where = std::source_location::current()) {
    bool seen = false;
    testsupport::waitUntil(
        [&] {
            if (ending.stop_requested()) return true;
            for (const auto& request : hub.requests()) seen = seen || request.path == path;
            return seen;
        },
        testsupport::hangBound(), std::chrono::milliseconds(5), where);
    return seen;
}

}  // namespace hubtest
