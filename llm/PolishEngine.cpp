// The pass-through local polisher.
#include "llm/PolishEngine.h"

namespace rilo {

void PolishEngine::loadModel(const std::string&) {}

std::string PolishEngine::polish(const std::string& text, const AppContext&, const std::vector<std::string>&,
                                 const std::vector<VoiceShortcut>&) {
    return text;
}

void PolishEngine::unloadModel() {}

}  // namespace rilo
