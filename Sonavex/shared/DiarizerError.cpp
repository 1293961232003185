// Texts of the diarizers' errors.
#include "Sonavex/shared/DiarizerError.h"

namespace sonavex {

DiarizerError DiarizerError::processingFailed(const std::string& text) {
    return {Kind::processingFailed, "Processing failed: " + text};
}
DiarizerError DiarizerError::notInitialized() {
    return {Kind::notInitialized, "Diarization system not initialized. Call initialize() first."};
}
DiarizerError DiarizerError::modelDownloadFailed() {
    return {Kind::modelDownloadFailed, "Failed to download required models."};
}
DiarizerError DiarizerError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "Failed to compile CoreML models."};
}
DiarizerError DiarizerError::embeddingExtractionFailed() {
    return {Kind::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."};
}
DiarizerError DiarizerError::invalidAudioData() {
    return {Kind::invalidAudioData, "Invalid audio data provided."};
}
DiarizerError DiarizerError::memoryAllocationFailed() {
    return {Kind::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."};
}
DiarizerError DiarizerError::invalidArrayBounds() {
    return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
}

}  // namespace sonavex
