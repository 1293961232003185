// The one error type of the LS-EEND diarizer family: model files, metadata,
// matrices, features, inference and streaming. Every case carries a detail
// text that follows its fixed prefix directly in what().
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class LSEENDError : public std::exception {
public:
    enum class Kind {
        invalidMetadata,
        invalidMatrixShape,
        unsupportedAudio,
        modelPredictionFailed,
        missingFeature,
        invalidPath,
        modelLoadFailed
    };

    // "Invalid LS-EEND metadata: " + detail.
    static LSEENDError invalidMetadata(const std::string& detail);
    // "Invalid LS-EEND matrix shape: " + detail.
    static LSEENDError invalidMatrixShape(const std::string& detail);
    // "Unsupported LS-EEND audio input: " + detail.
    static LSEENDError unsupportedAudio(const std::string& detail);
    // "LS-EEND CoreML prediction failed: " + detail.
    static LSEENDError modelPredictionFailed(const std::string& detail);
    // "Missing CoreML feature: " + detail.
    static LSEENDError missingFeature(const std::string& detail);
    // "Invalid LS-EEND path: " + detail.
    static LSEENDError invalidPath(const std::string& detail);
    // "Failed to load LS-EEND model: " + detail.
    static LSEENDError modelLoadFailed(const std::string& detail);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LSEENDError(Kind kind, const char* prefix, const std::string& detail)
        : kind_(kind), detail_(detail), description_(prefix + detail) {}
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
