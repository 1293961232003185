// The decoding configuration of the version-2 and fused model sets, whose
// blank token is 1024: decoding with it is decoding with a TdtDecoderV3 made
// from the rewritten configuration.
#pragma once

#include "Sonavex/asr/ASRConfig.h"

namespace sonavex {

class TdtDecoderV2 {
public:
    explicit TdtDecoderV2(const ASRConfig& config) : config_(rewritten(config)) {}

    [[nodiscard]] const ASRConfig& config() const noexcept { return config_; }

private:
    static ASRConfig rewritten(const ASRConfig& config) {
        if (config.tdtConfig.blankId == 1024) return config;
        ASRConfig result;
        result.sampleRate = config.sampleRate;
        result.encoderHiddenSize = config.encoderHiddenSize;
        result.tdtConfig = config.tdtConfig;
        result.tdtConfig.blankId = 1024;
        return result;
    }

    ASRConfig config_;
};

}  // namespace sonavex
