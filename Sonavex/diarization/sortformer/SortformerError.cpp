#include "Sonavex/diarization/sortformer/SortformerError.h"

namespace sonavex {

SortformerError::SortformerError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

SortformerError SortformerError::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, detail, "Failed to load Sortformer model: " + detail};
}

SortformerError SortformerError::preprocessorFailed(const std::string& detail) {
    return {Kind::preprocessorFailed, detail, "Preprocessor failed: " + detail};
}

SortformerError SortformerError::inferenceFailed(const std::string& detail) {
    return {Kind::inferenceFailed, detail, "Inference failed: " + detail};
}

SortformerError SortformerError::invalidState(const std::string& detail) {
    return {Kind::invalidState, detail, "Invalid state: " + detail};
}

SortformerError SortformerError::configurationError(const std::string& detail) {
    return {Kind::configurationError, detail, "Configuration error: " + detail};
}

SortformerError SortformerError::insufficientChunkLength(const std::string& detail) {
    return {Kind::insufficientChunkLength, detail, "Insufficient chunk length: " + detail};
}

SortformerError SortformerError::insufficientPredsLength(const std::string& detail) {
    return {Kind::insufficientPredsLength, detail, "Insufficient preds length: " + detail};
}

SortformerError SortformerError::notInitialized() {
    return {Kind::notInitialized, {}, "Sortformer diarizer not initialized. Call initialize() first."};
}

SortformerError SortformerError::invalidAudioData() {
    return {Kind::invalidAudioData, {}, "Invalid audio data provided."};
}

}  // namespace sonavex
