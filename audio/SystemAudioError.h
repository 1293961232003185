// Why the system audio (the "Them" side of a meeting) could not be captured.
#pragma once

#include <exception>
#include <string>

#include "core/DesktopPlaces.h"

namespace rilo {

class SystemAudioError : public std::exception {
public:
    enum class Kind { captureConfigFailed, noDisplay, permissionDenied };

    static SystemAudioError captureConfigFailed(const std::string& message) {
        return {Kind::captureConfigFailed, "Audio capture configuration failed: " + message};
    }
    static SystemAudioError noDisplay() { return {Kind::noDisplay, "No display found for audio capture."}; }
    static SystemAudioError permissionDenied() {
        return {Kind::permissionDenied,
                std::string("Screen Recording permission required. Enable recording of the sound output in ") +
                    desktop_places::soundSettings + "."};
    }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    SystemAudioError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

}  // namespace rilo
