// The shape of a local text polisher: a model that is loaded once and then
// cleans dictated text for the application it is meant for.
#pragma once

#include <string>
#include <vector>

#include "core/AppContext.h"
#include "core/VoiceShortcut.h"

namespace rilo {

class PolishEngineProtocol {
public:
    virtual ~PolishEngineProtocol() = default;
    [[nodiscard]] virtual bool isLoaded() const = 0;
    virtual void loadModel(const std::string& path) = 0;
    [[nodiscard]] virtual std::string polish(const std::string& text, const AppContext& context,
                                             const std::vector<std::string>& customWords,
                                             const std::vector<VoiceShortcut>& shortcuts) = 0;
    virtual void unloadModel() = 0;
};

}  // namespace rilo
