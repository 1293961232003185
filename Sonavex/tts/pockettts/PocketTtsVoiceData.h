// A voice prompt: the conditioning frames the backbone is prefilled with
// before a chunk's text, whether built in or cloned from a recording.
#pragma once

#include <vector>

namespace sonavex {

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength frames of 1024 values, frame after frame
    int promptLength = 0;            // between 1 and 250
    bool operator==(const PocketTtsVoiceData&) const = default;
};

}  // namespace sonavex
