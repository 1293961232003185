// The batch recogniser's configuration: input sample rate, decoding settings,
// the encoder width decoding expects and when file input is streamed from
// disk instead of being converted in memory.
#pragma once

#include "Sonavex/asr/TdtConfig.h"

namespace sonavex {

struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig{};
    int encoderHiddenSize = 1024;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;

    bool operator==(const ASRConfig&) const = default;

    [[nodiscard]] static const ASRConfig& defaultConfig() {
        static const ASRConfig instance{};
        return instance;
    }
};

}  // namespace sonavex
