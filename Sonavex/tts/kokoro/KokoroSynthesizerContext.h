// The per-manager resources of the Kokoro engine, bound to the current call
// for the length of one synthesis: the model cache, the lexicon asset manager
// and the user's pronunciation lexicon. The engine's static operations read
// them here, and so do the chunk jobs it hands to worker threads when they
// were wrapped with TaskLocalBindings::bind while the binding lasted.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Sonavex/shared/TaskLocal.h"

namespace sonavex {

class KokoroModelCache;
class LexiconAssetManager;
class TtsCustomLexicon;

namespace KokoroSynthesizer::Context {

// Absent unless a binding below is running around the caller.
[[nodiscard]] std::shared_ptr<KokoroModelCache> modelCache();
[[nodiscard]] std::shared_ptr<LexiconAssetManager> lexiconAssets();
[[nodiscard]] std::shared_ptr<const TtsCustomLexicon> customLexicon();

const TaskLocal<std::shared_ptr<KokoroModelCache>>& modelCacheValue();
const TaskLocal<std::shared_ptr<LexiconAssetManager>>& lexiconAssetsValue();
const TaskLocal<std::shared_ptr<const TtsCustomLexicon>>& customLexiconValue();

}  // namespace KokoroSynthesizer::Context

namespace KokoroSynthesizer {

// Each runs `operation` with the value bound and returns its result; the
// binding ends when the operation returns or throws.
template <class Operation>
decltype(auto) withLexiconAssets(std::shared_ptr<LexiconAssetManager> assets, Operation&& operation) {
    return Context::lexiconAssetsValue().withValue(std::move(assets), std::forward<Operation>(operation));
}

template <class Operation>
decltype(auto) withModelCache(std::shared_ptr<KokoroModelCache> cache, Operation&& operation) {
    return Context::modelCacheValue().withValue(std::move(cache), std::forward<Operation>(operation));
}

// Binding no lexicon (a null pointer) is allowed: it means no user pronunciations.
template <class Operation>
decltype(auto) withCustomLexicon(std::shared_ptr<const TtsCustomLexicon> lexicon, Operation&& operation) {
    return Context::customLexiconValue().withValue(std::move(lexicon), std::forward<Operation>(operation));
}

}  // namespace KokoroSynthesizer

}  // namespace sonavex
