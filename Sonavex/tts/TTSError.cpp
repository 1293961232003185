#include "Sonavex/tts/TTSError.h"

namespace sonavex {

TTSError::TTSError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

TTSError TTSError::downloadFailed(std::string detail) {
    std::string description = "Download failed: " + detail;
    return TTSError(Kind::downloadFailed, std::move(detail), std::move(description));
}

TTSError TTSError::corruptedModel(std::string detail) {
    std::string description = "Model " + detail + " is corrupted";
    return TTSError(Kind::corruptedModel, std::move(detail), std::move(description));
}

TTSError TTSError::modelNotFound(std::string detail) {
    std::string description = "Model " + detail + " not found";
    return TTSError(Kind::modelNotFound, std::move(detail), std::move(description));
}

TTSError TTSError::processingFailed(std::string detail) {
    std::string description = "Processing failed: " + detail;
    return TTSError(Kind::processingFailed, std::move(detail), std::move(description));
}

}  // namespace sonavex
