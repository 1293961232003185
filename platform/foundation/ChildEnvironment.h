// Variables that this process sets for itself alone, and the environment that
// the programs it starts get instead. The application points a few of Qt's
// variables at what it needs (its platform, its accessibility bridge) before
// Qt reads them, and Qt may read them long after the start; a browser, a file
// manager or a settings panel opened from it must still get the user's own
// values. Programs started with fork and exec, as Qt opens links and folders,
// get them through fork handlers; posix_spawn runs no fork handlers, so a
// program started with it is handed `ChildEnvironment().envp()`.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Sets `name` to `value` in this process, for itself alone: every program it
// starts from now on gets the variable as it was before the first call for
// `name`, set to the same value or not set at all. Call it before any other
// thread starts.
void setForThisProcessOnly(const std::string& name, const std::string& value);

// The environment for a program started now: this process's own, with each
// variable of setForThisProcessOnly as it was before.
class ChildEnvironment {
public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    ChildEnvironment(ChildEnvironment&&) noexcept = default;
    ChildEnvironment& operator=(ChildEnvironment&&) noexcept = default;

    // "NAME=value" each, ending in a null pointer, for posix_spawn and
    // execve; valid while this object lives.
    [[nodiscard]] char* const* envp() const noexcept { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace platform
