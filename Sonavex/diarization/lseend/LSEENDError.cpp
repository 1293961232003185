// Prefixes of the LS-EEND errors.
#include "Sonavex/diarization/lseend/LSEENDError.h"

namespace sonavex {

LSEENDError LSEENDError::invalidMetadata(const std::string& detail) {
    return {Kind::invalidMetadata, "Invalid LS-EEND metadata: ", detail};
}
LSEENDError LSEENDError::invalidMatrixShape(const std::string& detail) {
    return {Kind::invalidMatrixShape, "Invalid LS-EEND matrix shape: ", detail};
}
LSEENDError LSEENDError::unsupportedAudio(const std::string& detail) {
    return {Kind::unsupportedAudio, "Unsupported LS-EEND audio input: ", detail};
}
LSEENDError LSEENDError::modelPredictionFailed(const std::string& detail) {
    return {Kind::modelPredictionFailed, "LS-EEND CoreML prediction failed: ", detail};
}
LSEENDError LSEENDError::missingFeature(const std::string& detail) {
    return {Kind::missingFeature, "Missing CoreML feature: ", detail};
}
LSEENDError LSEENDError::invalidPath(const std::string& detail) {
    return {Kind::invalidPath, "Invalid LS-EEND path: ", detail};
}
LSEENDError LSEENDError::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, "Failed to load LS-EEND model: ", detail};
}

}  // namespace sonavex
