// Descriptions of the application's errors; the detail follows its prefix as
// it is, without trimming or quoting.
#include "core/RiloError.h"

#include <utility>

#include "core/DesktopPlaces.h"

namespace rilo {

RiloError::RiloError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

RiloError RiloError::modelLoadFailed(std::string detail) {
    std::string description = "Failed to load model: " + detail;
    return RiloError(Kind::modelLoadFailed, std::move(detail), std::move(description));
}

RiloError RiloError::transcriptionFailed(std::string detail) {
    std::string description = "Transcription failed: " + detail;
    return RiloError(Kind::transcriptionFailed, std::move(detail), std::move(description));
}

RiloError RiloError::polishFailed(std::string detail) {
    std::string description = "Text polishing failed: " + detail;
    return RiloError(Kind::polishFailed, std::move(detail), std::move(description));
}

RiloError RiloError::injectionFailed(std::string detail) {
    std::string description = "Failed to inject text: " + detail;
    return RiloError(Kind::injectionFailed, std::move(detail), std::move(description));
}

RiloError RiloError::storageFailed(std::string detail) {
    std::string description = "Storage error: " + detail;
    return RiloError(Kind::storageFailed, std::move(detail), std::move(description));
}

RiloError RiloError::audioCaptureFailed(std::string detail) {
    std::string description = "Audio capture failed: " + detail;
    return RiloError(Kind::audioCaptureFailed, std::move(detail), std::move(description));
}

RiloError RiloError::modelNotLoaded() {
    return RiloError(Kind::modelNotLoaded, {}, "Model is not loaded. Please wait for initialization.");
}

RiloError RiloError::accessibilityDenied() {
    return RiloError(Kind::accessibilityDenied, {},
                     std::string("Accessibility permission is required. Please enable it in ") +
                         desktop_places::accessibilitySettings + ".");
}

}  // namespace rilo
