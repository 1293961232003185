// The one error type of the Sortformer diarizer, its models and its memory
// update; what() is the description shown to callers.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class SortformerError : public std::exception {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(const std::string& detail);
    static SortformerError preprocessorFailed(const std::string& detail);
    static SortformerError inferenceFailed(const std::string& detail);
    static SortformerError invalidState(const std::string& detail);
    static SortformerError configurationError(const std::string& detail);
    static SortformerError insufficientChunkLength(const std::string& detail);
    static SortformerError insufficientPredsLength(const std::string& detail);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // Empty for the kinds without one.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    [[nodiscard]] const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    SortformerError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
