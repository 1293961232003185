// Texts of the recogniser's errors.
#include "Sonavex/asr/ASRError.h"

namespace sonavex {

ASRError ASRError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, message, "ASR processing failed: " + message};
}
ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return {Kind::unsupportedPlatform, message, message};
}
ASRError ASRError::streamingConversionFailed(const std::string& errorDescription) {
    return {Kind::streamingConversionFailed, errorDescription,
            "Streaming audio conversion failed: " + errorDescription};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::string& errorDescription) {
    return {Kind::fileAccessFailed, errorDescription,
            "Failed to access audio file at " + file.string() + ": " + errorDescription};
}
ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, {}, "AsrManager not initialized. Call initialize() first."};
}
ASRError ASRError::invalidAudioData() {
    return {Kind::invalidAudioData, {}, "Invalid audio data provided. Must be at least 1 second of 16kHz audio."};
}
ASRError ASRError::modelLoadFailed() {
    return {Kind::modelLoadFailed, {}, "Failed to load Parakeet CoreML models."};
}
ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, {}, "CoreML model compilation failed after recovery attempts."};
}

}  // namespace sonavex
