// Texts of the recogniser's errors.
#include "Sonavex/asr/ASRError.h"

namespace sonavex {

ASRError ASRError::processingFailed(std::string message) {
    std::string description = "ASR processing failed: " + message;
    return {Kind::processingFailed, std::move(message), std::move(description)};
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    std::string description = message;
    return {Kind::unsupportedPlatform, std::move(message), std::move(description)};
}

ASRError ASRError::streamingConversionFailed(const std::exception& error) {
    return {Kind::streamingConversionFailed, {}, std::string("Streaming audio conversion failed: ") + error.what()};
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::exception& error) {
    return {Kind::fileAccessFailed, {}, "Failed to access audio file at " + file.string() + ": " + error.what()};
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
