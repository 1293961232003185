// The error of PocketTts synthesis: every failure of the engine, its model
// store and its voice cloning reaches the caller as one of these four cases;
// what() is the text the caller shows.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class PocketTTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: " + detail.
    static PocketTTSError downloadFailed(std::string detail);
    // "Model " + detail + " is corrupted".
    static PocketTTSError corruptedModel(std::string detail);
    // "Model " + detail + " not found".
    static PocketTTSError modelNotFound(std::string detail);
    // "Processing failed: " + detail.
    static PocketTTSError processingFailed(std::string detail);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    PocketTTSError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
