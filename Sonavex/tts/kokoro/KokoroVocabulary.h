// The Kokoro model's phoneme vocabulary: phoneme symbol to token id, read
// once per process from "vocab_index.json" in the Kokoro cache folder and
// fetched from the model hub when that file is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class KokoroVocabulary {
public:
    using Map = std::unordered_map<std::string, std::int32_t>;

    [[nodiscard]] static KokoroVocabulary& shared();

    // The whole map; the first successful call reads (and when needed
    // fetches) the file, later calls never touch disk or network. A failed
    // load leaves nothing behind, so the next call tries again.
    [[nodiscard]] Map getVocabulary();

private:
    KokoroVocabulary();
    void loadVocabulary();
    void downloadVocabularyFile(const std::filesystem::path& cacheRoot);

    std::mutex mutex_;
    AppLogger logger_;
    Map vocabulary_;
    bool isLoaded_ = false;
};

}  // namespace sonavex
