// The diarizers' errors. The speech package's shared memory helpers raise two
// of them (allocation and view bounds), so the type lives with them; what()
// is the text callers show or log.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class DiarizerError : public std::exception {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds
    };

    // "Processing failed: " + text.
    static DiarizerError processingFailed(const std::string& text);
    static DiarizerError notInitialized();
    static DiarizerError modelDownloadFailed();
    static DiarizerError modelCompilationFailed();
    static DiarizerError embeddingExtractionFailed();
    static DiarizerError invalidAudioData();
    static DiarizerError memoryAllocationFailed();
    static DiarizerError invalidArrayBounds();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DiarizerError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

}  // namespace sonavex
