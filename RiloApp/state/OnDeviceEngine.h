// The on-device batch engine as the application state drives it: a batch
// engine whose models are set up for a version on demand (downloading them on
// first use) and which says while it is downloading. ParakeetEngineAdapter
// puts the real engine behind it; tests hand in a fake.
#pragma once

#include <string>

#include "stt/SpeechEngineProtocol.h"

namespace rilo {

class OnDeviceEngine : public SpeechEngineProtocol {
public:
    static constexpr const char* defaultVersion = "v3";

    using SpeechEngineProtocol::setup;
    // True when the engine is ready; never throws.
    virtual bool setup(const std::string& version) = 0;
    [[nodiscard]] virtual bool isDownloading() const = 0;
    // The set-up's status text (downloading, ready, or why it failed); empty
    // before any set-up. Safe to read from any thread.
    [[nodiscard]] virtual std::string downloadProgress() const { return {}; }
};

}  // namespace rilo
