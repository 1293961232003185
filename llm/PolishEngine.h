// The local polisher: there is no on-device polishing model yet, so it never
// loads and hands every text back exactly as it came.
#pragma once

#include "llm/PolishEngineProtocol.h"
#include "platform/foundation/Published.h"

namespace rilo {

class PolishEngine final : public PolishEngineProtocol {
public:
    // Observed by views; stays false.
    platform::Published<bool> loaded{false};

    [[nodiscard]] bool isLoaded() const override { return loaded.get(); }
    void loadModel(const std::string& path) override;
    [[nodiscard]] std::string polish(const std::string& text, const AppContext& context,
                                     const std::vector<std::string>& customWords,
                                     const std::vector<VoiceShortcut>& shortcuts) override;
    void unloadModel() override;
};

}  // namespace rilo
