#include "Sonavex/diarization/offline/OfflineDiarizationError.h"

namespace sonavex {

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(const std::string& detail) {
    return {Kind::modelNotLoaded, detail, "Model not loaded: " + detail};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(const std::string& detail) {
    return {Kind::invalidConfiguration, detail, "Invalid configuration: " + detail};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(const std::string& detail) {
    return {Kind::invalidBatchSize, detail, "Invalid batch size: " + detail};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(const std::string& detail) {
    return {Kind::processingFailed, detail, "Processing failed: " + detail};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(const std::string& detail) {
    return {Kind::exportFailed, detail, "Failed to export data: " + detail};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, {}, "No speech detected in audio"};
}

}  // namespace sonavex
