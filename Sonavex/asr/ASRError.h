// The recogniser's errors; what() is the text callers show and log. The batch
// recogniser, the streaming recognisers and the vocabulary recognition all
// raise it.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace sonavex {

class ASRError : public std::exception {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    [[nodiscard]] static ASRError processingFailed(std::string message);
    [[nodiscard]] static ASRError unsupportedPlatform(std::string message);
    [[nodiscard]] static ASRError streamingConversionFailed(const std::exception& error);
    [[nodiscard]] static ASRError fileAccessFailed(const std::filesystem::path& file, const std::exception& error);
    [[nodiscard]] static ASRError notInitialized();
    [[nodiscard]] static ASRError invalidAudioData();
    [[nodiscard]] static ASRError modelLoadFailed();
    [[nodiscard]] static ASRError modelCompilationFailed();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The payload of processingFailed and unsupportedPlatform; empty otherwise.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ASRError(Kind kind, std::string message, std::string description)
        : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace sonavex
