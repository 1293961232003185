// Turns one English word into phoneme symbols with a small encoder-decoder
// network, for the words no lexicon or rule of the Kokoro engine covers. The
// word's characters become grapheme ids, the encoder runs once, and the
// decoder is run greedily over the whole prefix until it predicts the end id
// or 64 ids have been produced; the ids map to phonemes through
// "g2p_vocab.json". The models and the vocabulary lie in the Kokoro asset
// folder and are only read here, never downloaded. One instance per process;
// its operations run one at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class G2PModelError : public std::exception {
public:
    enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load G2P g2p_vocab.json: " + detail.
    static G2PModelError vocabLoadFailed(std::string detail);
    // "Failed to load G2P CoreML model: " + detail.
    static G2PModelError modelLoadFailed(std::string detail);
    // "G2P encoder prediction failed."
    static G2PModelError encoderPredictionFailed();
    // "G2P decoder prediction failed."
    static G2PModelError decoderPredictionFailed();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    G2PModelError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

class G2PModel {
public:
    using Error = G2PModelError;

    static constexpr int maximumDecodeSteps = 64;

    // The vocabulary file's content. Graphemes are single characters in
    // composed form.
    struct Vocabulary {
        std::unordered_map<std::string, std::int32_t> graphemeToId;
        std::unordered_map<std::int32_t, std::string> idToPhoneme;
        std::optional<std::int32_t> bosTokenId;
        std::optional<std::int32_t> eosTokenId;
        std::optional<std::int32_t> unkTokenId;
    };

    // The process's instance, reading from the Kokoro asset folder below the
    // synthesis cache root.
    static G2PModel& shared();
    // An instance of its own reading from `assetFolder`, for tests and benchmarks.
    [[nodiscard]] static std::unique_ptr<G2PModel> makeForAssetFolder(std::filesystem::path assetFolder);

    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // Loads the vocabulary and both models unless they are loaded. Throws
    // G2PModelError, platform::FileError or nlohmann::json::exception for the
    // vocabulary, platform::MLError for a model, and the cache root's error.
    void loadIfNeeded();

    // The word's phonemes; nothing when it gives none. A failed load ends in
    // nothing when the environment holds "CI", else its error is thrown; a
    // failed prediction throws G2PModelError.
    [[nodiscard]] std::optional<std::vector<std::string>> phonemize(std::string_view word);

    // Reads the vocabulary document. Throws vocabLoadFailed("invalid JSON
    // structure") for a document of the wrong shape or an id outside 32 bits.
    [[nodiscard]] static Vocabulary parseVocabulary(const nlohmann::json& document);
    // bos, the grapheme id of each character (unk for an unknown one), eos.
    [[nodiscard]] static std::vector<std::int32_t> inputIds(
        std::string_view word, const std::unordered_map<std::string, std::int32_t>& graphemeToId, std::int32_t bos,
        std::int32_t eos, std::int32_t unk);

private:
    explicit G2PModel(std::function<std::filesystem::path()> assetFolder);

    void loadLocked();
    std::optional<std::vector<std::string>> phonemizeLocked(std::string_view word);

    std::function<std::filesystem::path()> assetFolder_;
    std::mutex mutex_;
    AppLogger logger_{"com.sonavex.tts", "G2PModel"};
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::optional<platform::MLModel> encoder_;
    std::optional<platform::MLModel> decoder_;
};

}  // namespace sonavex
