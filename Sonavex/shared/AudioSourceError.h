// The failure of turning an audio file into a disk-backed sample source;
// what() is "Processing failed: " and the reason.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class AudioSourceError : public std::exception {
public:
    enum class Kind { processingFailed };

    static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

    [[nodiscard]] Kind kind() const noexcept { return Kind::processingFailed; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit AudioSourceError(std::string message)
        : message_(std::move(message)), description_("Processing failed: " + message_) {}
    std::string message_;
    std::string description_;
};

}  // namespace sonavex
