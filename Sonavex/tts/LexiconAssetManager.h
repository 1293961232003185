// Fetches the Kokoro lexicon cache for the synthesis manager that owns it,
// one call at a time, and turns a failed download into a warning: synthesis
// carries on without the lexicon cache.
#pragma once

#include <mutex>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class LexiconAssetManager {
public:
    explicit LexiconAssetManager(AppLogger logger = AppLogger("com.sonavex.tts", "LexiconAssetManager"))
        : logger_(std::move(logger)) {}

    // Makes sure "us_lexicon_cache.json" is in the synthesis cache; never fails.
    void ensureLexiconCache() noexcept;

private:
    std::mutex mutex_;
    AppLogger logger_;
};

}  // namespace sonavex
