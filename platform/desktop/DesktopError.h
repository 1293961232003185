// The error of the desktop layer: no X display, a missing X extension, or an
// accessibility bus that cannot be reached. Its text says which.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class DesktopError : public std::runtime_error {
public:
    explicit DesktopError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace platform
