#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"

namespace sonavex::PocketTtsSynthesizer::Context {

const TaskLocal<std::shared_ptr<PocketTtsModelStore>>& modelStoreValue() {
    static const TaskLocal<std::shared_ptr<PocketTtsModelStore>> value;
    return value;
}

std::shared_ptr<PocketTtsModelStore> modelStore() {
    return modelStoreValue().get().value_or(nullptr);
}

}  // namespace sonavex::PocketTtsSynthesizer::Context
