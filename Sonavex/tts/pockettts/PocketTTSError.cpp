#include "Sonavex/tts/pockettts/PocketTTSError.h"

#include <utility>

namespace sonavex {

PocketTTSError::PocketTTSError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

PocketTTSError PocketTTSError::downloadFailed(std::string detail) {
    std::string description = "Download failed: " + detail;
    return {Kind::downloadFailed, std::move(detail), std::move(description)};
}

PocketTTSError PocketTTSError::corruptedModel(std::string detail) {
    std::string description = "Model " + detail + " is corrupted";
    return {Kind::corruptedModel, std::move(detail), std::move(description)};
}

PocketTTSError PocketTTSError::modelNotFound(std::string detail) {
    std::string description = "Model " + detail + " not found";
    return {Kind::modelNotFound, std::move(detail), std::move(description)};
}

PocketTTSError PocketTTSError::processingFailed(std::string detail) {
    std::string description = "Processing failed: " + detail;
    return {Kind::processingFailed, std::move(detail), std::move(description)};
}

}  // namespace sonavex
