// The error type of speech synthesis: model downloads and loads, the Kokoro
// engine and the resource downloads all fail with it; what() is the text the
// caller shows.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class TTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: " + detail.
    static TTSError downloadFailed(std::string detail);
    // "Model " + detail + " is corrupted".
    static TTSError corruptedModel(std::string detail);
    // "Model " + detail + " not found".
    static TTSError modelNotFound(std::string detail);
    // "Processing failed: " + detail.
    static TTSError processingFailed(std::string detail);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TTSError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
