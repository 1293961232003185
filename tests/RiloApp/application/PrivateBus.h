// Helpers of the application tests that start processes of their own: a
// child process with its output in a file, and a session bus of its own
// beside the test desktop's, which can start no service.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A child process started with an argument vector (found on PATH), its
// standard output and error in `log`, ended (SIGTERM) and reaped on
// destruction.
class Child {
public:
    Child(std::vector<std::string> argv, const std::filesystem::path& log,
          const std::vector<std::string>& extraEnvironment = {}, const std::filesystem::path& input = "/dev/null");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// A dbus-daemon of the session type, its files in `folder`, whose service
// folder (servicesFolder()) starts empty: a name that no process owns is not
// started from the desktop's own service files.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder);
    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] std::filesystem::path servicesFolder() const { return folder_ / "services"; }

private:
    std::filesystem::path folder_;
    std::string address_;
    std::unique_ptr<Child> daemon_;
};

}  // namespace testsupport
