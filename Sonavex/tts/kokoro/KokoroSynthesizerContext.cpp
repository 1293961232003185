#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"

namespace sonavex::KokoroSynthesizer::Context {

namespace {
template <class T>
T boundOrNull(const TaskLocal<T>& value) {
    return value.get().value_or(T{});
}
}  // namespace

const TaskLocal<std::shared_ptr<KokoroModelCache>>& modelCacheValue() {
    static const TaskLocal<std::shared_ptr<KokoroModelCache>> value;
    return value;
}

const TaskLocal<std::shared_ptr<LexiconAssetManager>>& lexiconAssetsValue() {
    static const TaskLocal<std::shared_ptr<LexiconAssetManager>> value;
    return value;
}

const TaskLocal<std::shared_ptr<const TtsCustomLexicon>>& customLexiconValue() {
    static const TaskLocal<std::shared_ptr<const TtsCustomLexicon>> value;
    return value;
}

std::shared_ptr<KokoroModelCache> modelCache() {
    return boundOrNull(modelCacheValue());
}

std::shared_ptr<LexiconAssetManager> lexiconAssets() {
    return boundOrNull(lexiconAssetsValue());
}

std::shared_ptr<const TtsCustomLexicon> customLexicon() {
    return boundOrNull(customLexiconValue());
}

}  // namespace sonavex::KokoroSynthesizer::Context
