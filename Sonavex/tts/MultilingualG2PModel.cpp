#include "Sonavex/tts/MultilingualG2PModel.h"

#include <cstdlib>

#include "Sonavex/tts/G2PDecoding.h"
#include "Sonavex/tts/PronunciationText.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/foundation/Utf8.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr const char* encoderFile = "MultilingualG2PEncoder.mlmodelc";
constexpr const char* decoderFile = "MultilingualG2PDecoder.mlmodelc";

MLMultiArray int32Row(const std::vector<std::int32_t>& values) {
    MLMultiArray array({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
    std::int32_t* data = array.data<std::int32_t>();
    for (std::size_t k = 0; k < values.size(); ++k) data[k] = values[k];
    return array;
}

// Space separators and the tab; line breaks are phonemes like any other.
bool isWhitespaceOnly(std::string_view character) {
    for (const char32_t scalar : pronunciation_text::scalars(character)) {
        const bool space = scalar == U'\t' ||
                           platform::text::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
        if (!space) return false;
    }
    return true;
}

}  // namespace

MultilingualG2PError::MultilingualG2PError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    std::string description = "Failed to load multilingual G2P CoreML model: " + detail;
    return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, {}, "Multilingual G2P encoder prediction failed."};
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, {}, "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel::MultilingualG2PModel(std::function<fs::path()> assetFolder)
    : assetFolder_(std::move(assetFolder)) {}

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance([] { return TtsModels::cacheDirectoryURL() / "Models" / "kokoro"; });
    return instance;
}

std::unique_ptr<MultilingualG2PModel> MultilingualG2PModel::makeForAssetFolder(fs::path assetFolder) {
    return std::unique_ptr<MultilingualG2PModel>(
        new MultilingualG2PModel([folder = std::move(assetFolder)] { return folder; }));
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void MultilingualG2PModel::loadLocked() {
    if (encoder_ && decoder_) return;
    const fs::path folder = assetFolder_();
    g2p_decoding::EncoderDecoder models = g2p_decoding::loadEncoderDecoder(
        folder, encoderFile, decoderFile,
        [](const std::string& detail) { throw MultilingualG2PError::modelLoadFailed(detail); });
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::vector<std::int32_t> MultilingualG2PModel::inputIds(std::string_view word, MultilingualG2PLanguage language) {
    const std::string tagged = prefix(language) + std::string(word);
    std::vector<std::int32_t> ids;
    ids.reserve(tagged.size());
    for (const char byte : tagged)
        ids.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + byteOffset);
    return ids;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::charactersFromIds(std::span<const std::int32_t> ids) {
    std::string text;
    text.reserve(ids.size());
    for (const std::int32_t id : ids) {
        const std::int64_t byte = static_cast<std::int64_t>(id) - byteOffset;
        if (byte >= 0 && byte <= 255) text.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
    }
    if (text.empty() || !platform::isValidUTF8(text)) return std::nullopt;
    std::vector<std::string> characters;
    for (const std::string_view character : platform::text::characters(text)) {
        if (!isWhitespaceOnly(character)) characters.emplace_back(character);
    }
    return characters;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        if (std::getenv("CI") == nullptr) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::vector<std::int32_t> ids = inputIds(word, language);
    const MLMultiArray attentionMask = int32Row(std::vector<std::int32_t>(ids.size(), 1));
    MLMultiArray hiddenState;
    try {
        const auto encoded = encoder_->prediction(
            MLDictionaryFeatureProvider{{"input_ids", int32Row(ids)}, {"attention_mask", attentionMask}});
        const MLMultiArray* state = encoded.multiArrayValue("last_hidden_state");
        if (state == nullptr) throw MultilingualG2PError::encoderPredictionFailed();
        hiddenState = *state;
    } catch (const std::exception&) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }

    std::vector<std::int32_t> generated;
    std::vector<std::int32_t> decoderIds{padTokenId};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto steps = static_cast<std::int64_t>(decoderIds.size());
        std::optional<std::int32_t> predicted;
        try {
            const MLDictionaryFeatureProvider inputs{{"decoder_input_ids", int32Row(decoderIds)},
                                                     {"encoder_hidden_states", hiddenState},
                                                     {"encoder_attention_mask", attentionMask}};
            const auto decoded = decoder_->prediction(inputs);
            const MLMultiArray* logits = decoded.multiArrayValue("logits");
            if (logits != nullptr) predicted = g2p_decoding::greedyPrediction(*logits, steps - 1);
        } catch (const std::exception&) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        if (!predicted) throw MultilingualG2PError::decoderPredictionFailed();
        if (*predicted == eosTokenId) break;
        generated.push_back(*predicted);
        decoderIds.push_back(*predicted);
    }
    return charactersFromIds(generated);
}

}  // namespace sonavex
