// Validity and text of audio formats.
#include "platform/audio/AudioFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

bool AudioFormat::isValid() const noexcept {
    return std::isfinite(sampleRate) && sampleRate > 0.0 && channelCount >= 1;
}

std::string AudioFormat::description() const {
    return sampleRateText(sampleRate) + " Hz, " + std::to_string(channelCount) + " ch, float32";
}

std::string sampleRateText(double rate) {
    char text[64];
    if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 1e15) {
        std::snprintf(text, sizeof text, "%.1f", rate);
        return text;
    }
    // The shortest text that reads back to the same value.
    for (int digits = 1; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, rate);
        if (std::strtod(text, nullptr) == rate) return text;
    }
    std::snprintf(text, sizeof text, "%.17g", rate);
    return text;
}

}  // namespace platform
