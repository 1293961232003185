// Turns one word of one of nine languages into phoneme characters with a
// byte-level encoder-decoder network: the word, after its language tag, goes
// in as UTF-8 bytes shifted by 3, the decoder runs greedily over the whole
// prefix until it predicts the end id or 128 ids have been produced, and the
// ids shifted back are read as UTF-8 text cut into characters. The models lie
// in the Kokoro asset folder and are only read here. One instance per
// process; its operations run one at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/MultilingualG2PLanguage.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class MultilingualG2PError : public std::exception {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load multilingual G2P CoreML model: " + detail.
    static MultilingualG2PError modelLoadFailed(std::string detail);
    // "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    // "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MultilingualG2PError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

class MultilingualG2PModel {
public:
    using Error = MultilingualG2PError;

    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    // The process's instance, reading from the Kokoro asset folder below the
    // synthesis cache root.
    static MultilingualG2PModel& shared();
    // An instance of its own reading from `assetFolder`, for tests and benchmarks.
    [[nodiscard]] static std::unique_ptr<MultilingualG2PModel> makeForAssetFolder(std::filesystem::path assetFolder);

    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    // Loads both models unless they are loaded. Throws MultilingualG2PError
    // for a missing model, platform::MLError for one that does not load, and
    // the cache root's error.
    void ensureModelsAvailable();
    void loadIfNeeded() { ensureModelsAvailable(); }

    // The word's phoneme characters, whitespace left out (an empty list for a
    // pronunciation of spaces only); nothing when the decoder gives no text or
    // no UTF-8. A failed load ends in nothing when the environment holds
    // "CI", else its error is thrown; a failed prediction throws.
    [[nodiscard]] std::optional<std::vector<std::string>> phonemize(std::string_view word,
                                                                    MultilingualG2PLanguage language);

    // The tagged word's UTF-8 bytes, each plus byteOffset.
    [[nodiscard]] static std::vector<std::int32_t> inputIds(std::string_view word, MultilingualG2PLanguage language);
    // Generated ids back to bytes (ids that are no shifted byte are dropped),
    // read as UTF-8 and cut into characters without whitespace.
    [[nodiscard]] static std::optional<std::vector<std::string>> charactersFromIds(std::span<const std::int32_t> ids);

private:
    explicit MultilingualG2PModel(std::function<std::filesystem::path()> assetFolder);

    void loadLocked();

    std::function<std::filesystem::path()> assetFolder_;
    std::mutex mutex_;
    AppLogger logger_{"com.sonavex.tts", "MultilingualG2PModel"};
    std::optional<platform::MLModel> encoder_;
    std::optional<platform::MLModel> decoder_;
};

}  // namespace sonavex
