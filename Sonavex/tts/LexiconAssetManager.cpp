#include "Sonavex/tts/LexiconAssetManager.h"

#include <exception>
#include <string>

#include "Sonavex/tts/TtsResourceDownloader.h"

namespace sonavex {

void LexiconAssetManager::ensureLexiconCache() noexcept {
    std::lock_guard lock(mutex_);
    try {
        (void)TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to download lexicon cache: ") + error.what());
    } catch (...) {
        logger_.warning("Failed to download lexicon cache: unknown error");
    }
}

}  // namespace sonavex
