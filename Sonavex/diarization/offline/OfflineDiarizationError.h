// The offline diarizer's one error type: every refusal of its configuration,
// a model it could not load, a stage that failed, an export that could not be
// written and a recording without speech. what() is the text callers show.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class OfflineDiarizationError : public std::exception {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected
    };

    // "Model not loaded: " + detail.
    static OfflineDiarizationError modelNotLoaded(const std::string& detail);
    // "Invalid configuration: " + detail.
    static OfflineDiarizationError invalidConfiguration(const std::string& detail);
    // "Invalid batch size: " + detail.
    static OfflineDiarizationError invalidBatchSize(const std::string& detail);
    // "Processing failed: " + detail.
    static OfflineDiarizationError processingFailed(const std::string& detail);
    // "Failed to export data: " + detail.
    static OfflineDiarizationError exportFailed(const std::string& detail);
    // "No speech detected in audio".
    static OfflineDiarizationError noSpeechDetected();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The detail the case carries; empty for noSpeechDetected.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    OfflineDiarizationError(Kind kind, std::string detail, std::string description)
        : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
