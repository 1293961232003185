// Puts the on-device batch engine behind the port the application state
// drives; its readiness is mirrored into the port's published flag.
#pragma once

#include <memory>

#include "RiloApp/state/OnDeviceEngine.h"
#include "stt/ParakeetEngine.h"

namespace rilo {

class ParakeetEngineAdapter final : public OnDeviceEngine {
public:
    explicit ParakeetEngineAdapter(std::unique_ptr<ParakeetEngine> engine)
        : engine_(std::move(engine)),
          mirror_(engine_->isLoaded.subscribe([this](const bool& loaded) { isLoaded = loaded; })) {}

    bool setup() override { return engine_->setup(); }
    bool setup(const std::string& version) override { return engine_->setup(version); }
    bool isDownloading() const override { return engine_->isDownloading.get(); }
    std::string downloadProgress() const override { return engine_->downloadProgress.get(); }
    std::string transcribe(std::span<const std::uint8_t> audioData, int sampleRate) override {
        return engine_->transcribe(audioData, sampleRate);
    }

    [[nodiscard]] ParakeetEngine& engine() { return *engine_; }

private:
    std::unique_ptr<ParakeetEngine> engine_;
    platform::Subscription mirror_;
};

}  // namespace rilo
