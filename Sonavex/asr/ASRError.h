// The recogniser's errors, also raised by the streaming and sliding-window
// recognisers; what() is the text callers show and log.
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
        modelCompilationFailed
    };

    // "ASR processing failed: " + message.
    static ASRError processingFailed(const std::string& message);
    // The message itself.
    static ASRError unsupportedPlatform(const std::string& message);
    // "Streaming audio conversion failed: " + the error's description.
    static ASRError streamingConversionFailed(const std::string& errorDescription);
    // "Failed to access audio file at " + path + ": " + the error's description.
    static ASRError fileAccessFailed(const std::filesystem::path& file, const std::string& errorDescription);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The case's own text: the message, or the underlying error's description.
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
