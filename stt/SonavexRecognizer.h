// The speech package's transducer recogniser behind the on-device engine's
// loader interface: fetch the version's models into the package's cache when
// missing, load them with the default compute units, and bind them to a
// recogniser whose transcriptions use the system-audio decoder state.
#pragma once

#include "stt/OnDeviceRecognizer.h"

namespace rilo {

class SonavexRecognizerLoader final : public OnDeviceRecognizerLoader {
public:
    // Throws std::invalid_argument for an unknown version text, and the
    // package's download and load errors unchanged.
    [[nodiscard]] std::unique_ptr<OnDeviceTranscriber> load(const std::string& version) override;
};

}  // namespace rilo
