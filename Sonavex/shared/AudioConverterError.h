// What can go wrong while the speech package converts audio to its working
// format; what() is the text callers show or log.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace sonavex {

class AudioConverterError : public std::exception {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat
    };

    // "Audio conversion failed: " + the underlying reason, or "Unknown error".
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    // "Failed to copy samples from CMSampleBuffer (status: " + status + ")".
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::optional<std::string>& underlyingError() const noexcept { return underlying_; }
    [[nodiscard]] std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    AudioConverterError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
    std::optional<std::string> underlying_;
    std::int32_t status_ = 0;
};

}  // namespace sonavex
