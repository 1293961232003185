#include "Sonavex/vad/VadError.h"

namespace sonavex {

VadError VadError::modelProcessingFailed(std::string detail) {
    std::string description = "Model processing failed: " + detail;
    return {Kind::modelProcessingFailed, std::move(detail), std::move(description)};
}

VadError VadError::notInitialized() {
    return {Kind::notInitialized, {}, "VAD system not initialized"};
}

VadError VadError::modelLoadingFailed() {
    return {Kind::modelLoadingFailed, {}, "Failed to load VAD model"};
}

}  // namespace sonavex
