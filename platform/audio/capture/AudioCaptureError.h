// Failures of the audio server connection and of capture streams, carrying the
// server's own description so that callers can log or show it unchanged.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

class AudioCaptureError : public std::exception {
public:
    explicit AudioCaptureError(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

}  // namespace platform
