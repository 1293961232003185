#include "Sonavex/tts/G2PModel.h"

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavex/tts/G2PDecoding.h"
#include "Sonavex/tts/PronunciationText.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr const char* vocabularyFile = "g2p_vocab.json";
constexpr const char* encoderFile = "G2PEncoder.mlmodelc";
constexpr const char* decoderFile = "G2PDecoder.mlmodelc";
constexpr float maskedAttention = -1.0e4F;

G2PModelError invalidStructure() {
    return G2PModelError::vocabLoadFailed("invalid JSON structure");
}

bool isInteger(const nlohmann::json& value) {
    return value.is_number_integer();
}

// An integer value as a 32-bit id; ids beyond 32 bits make the vocabulary unusable.
std::int32_t idValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw invalidStructure();
        return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        throw invalidStructure();
    }
    return static_cast<std::int32_t>(number);
}

// A key of "id_to_phoneme": an optional sign, then ASCII digits only. Nothing
// for a key of another form; a number beyond 32 bits fails the vocabulary.
std::optional<std::int32_t> idKey(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (!tooLarge) magnitude = magnitude * 10 + (c - '0');
        if (magnitude > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) tooLarge = true;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (tooLarge || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw invalidStructure();
    }
    return static_cast<std::int32_t>(value);
}

MLMultiArray int32Row(const std::vector<std::int32_t>& values) {
    MLMultiArray array({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
    std::int32_t* data = array.data<std::int32_t>();
    for (std::size_t k = 0; k < values.size(); ++k) data[k] = values[k];
    return array;
}

MLMultiArray causalMask(std::int64_t steps) {
    MLMultiArray mask({1, steps, steps}, MLMultiArrayDataType::float32);
    float* data = mask.data<float>();
    for (std::int64_t row = 0; row < steps; ++row) {
        for (std::int64_t column = row + 1; column < steps; ++column) data[row * steps + column] = maskedAttention;
    }
    return mask;
}

}  // namespace

G2PModelError::G2PModelError(Kind kind, std::string detail, std::string description)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

G2PModelError G2PModelError::vocabLoadFailed(std::string detail) {
    std::string description = std::string("Failed to load G2P ") + vocabularyFile + ": " + detail;
    return {Kind::vocabLoadFailed, std::move(detail), std::move(description)};
}

G2PModelError G2PModelError::modelLoadFailed(std::string detail) {
    std::string description = "Failed to load G2P CoreML model: " + detail;
    return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}

G2PModelError G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, {}, "G2P encoder prediction failed."};
}

G2PModelError G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, {}, "G2P decoder prediction failed."};
}

G2PModel::G2PModel(std::function<fs::path()> assetFolder) : assetFolder_(std::move(assetFolder)) {}

G2PModel& G2PModel::shared() {
    static G2PModel instance([] { return TtsModels::cacheDirectoryURL() / "Models" / "kokoro"; });
    return instance;
}

std::unique_ptr<G2PModel> G2PModel::makeForAssetFolder(fs::path assetFolder) {
    return std::unique_ptr<G2PModel>(new G2PModel([folder = std::move(assetFolder)] { return folder; }));
}

G2PModel::Vocabulary G2PModel::parseVocabulary(const nlohmann::json& document) {
    if (!document.is_object()) throw invalidStructure();
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object()) throw invalidStructure();
    if (phonemes == document.end() || !phonemes->is_object()) throw invalidStructure();
    for (const auto& value : *graphemes) {
        if (!isInteger(value)) throw invalidStructure();
    }
    for (const auto& value : *phonemes) {
        if (!value.is_string()) throw invalidStructure();
    }

    Vocabulary vocabulary;
    for (const auto& [key, value] : graphemes->items()) {
        const std::int32_t id = idValue(value);
        if (platform::text::characters(key).size() != 1) continue;
        vocabulary.graphemeToId.insert_or_assign(pronunciation_text::composed(key), id);
    }
    for (const auto& [key, value] : phonemes->items()) {
        if (const auto id = idKey(key)) vocabulary.idToPhoneme.insert_or_assign(*id, value.get<std::string>());
    }
    const auto special = [&](const char* name) -> std::optional<std::int32_t> {
        const auto found = document.find(name);
        if (found == document.end() || !isInteger(*found)) return std::nullopt;
        return idValue(*found);
    };
    vocabulary.bosTokenId = special("bos_token_id");
    vocabulary.eosTokenId = special("eos_token_id");
    vocabulary.unkTokenId = special("unk_token_id");
    return vocabulary;
}

std::vector<std::int32_t> G2PModel::inputIds(std::string_view word,
                                             const std::unordered_map<std::string, std::int32_t>& graphemeToId,
                                             std::int32_t bos, std::int32_t eos, std::int32_t unk) {
    std::vector<std::int32_t> ids{bos};
    for (const std::string_view character : platform::text::characters(word)) {
        const auto found = graphemeToId.find(pronunciation_text::composed(character));
        ids.push_back(found == graphemeToId.end() ? unk : found->second);
    }
    ids.push_back(eos);
    return ids;
}

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void G2PModel::loadLocked() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = assetFolder_();

    const fs::path vocabularyPath = folder / vocabularyFile;
    if (!fs::exists(vocabularyPath)) {
        throw G2PModelError::vocabLoadFailed(std::string(vocabularyFile) + " not found at " + vocabularyPath.string());
    }
    const nlohmann::json document = platform::parseJson(platform::readWholeFile(vocabularyPath));
    Vocabulary vocabulary = parseVocabulary(document);
    graphemeToId_ = std::move(vocabulary.graphemeToId);
    idToPhoneme_ = std::move(vocabulary.idToPhoneme);
    if (vocabulary.bosTokenId) bosTokenId_ = *vocabulary.bosTokenId;
    if (vocabulary.eosTokenId) eosTokenId_ = *vocabulary.eosTokenId;
    if (vocabulary.unkTokenId) unkTokenId_ = *vocabulary.unkTokenId;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    g2p_decoding::EncoderDecoder models = g2p_decoding::loadEncoderDecoder(
        folder, encoderFile, decoderFile,
        [](const std::string& detail) { throw G2PModelError::modelLoadFailed(detail); });
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        if (std::getenv("CI") == nullptr) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    return phonemizeLocked(word);
}

std::optional<std::vector<std::string>> G2PModel::phonemizeLocked(std::string_view word) {
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    const std::vector<std::int32_t> ids = inputIds(word, *graphemeToId_, bosTokenId_, eosTokenId_, unkTokenId_);
    MLMultiArray hiddenStates;
    try {
        const auto encoded = encoder_->prediction(MLDictionaryFeatureProvider{{"input_ids", int32Row(ids)}});
        const MLMultiArray* states = encoded.multiArrayValue("encoder_hidden_states");
        if (states == nullptr) throw G2PModelError::encoderPredictionFailed();
        hiddenStates = *states;
    } catch (const std::exception&) {
        throw G2PModelError::encoderPredictionFailed();
    }

    std::vector<std::int32_t> decoderIds{bosTokenId_};
    for (int step = 0; step < maximumDecodeSteps; ++step) {
        const auto steps = static_cast<std::int64_t>(decoderIds.size());
        std::vector<std::int32_t> positions(decoderIds.size());
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int32_t>(k + 2);

        std::optional<std::int32_t> predicted;
        try {
            const MLDictionaryFeatureProvider inputs{{"decoder_input_ids", int32Row(decoderIds)},
                                                     {"encoder_hidden_states", hiddenStates},
                                                     {"position_ids", int32Row(positions)},
                                                     {"causal_mask", causalMask(steps)}};
            const auto decoded = decoder_->prediction(inputs);
            const MLMultiArray* logits = decoded.multiArrayValue("logits");
            if (logits != nullptr) predicted = g2p_decoding::greedyPrediction(*logits, steps - 1);
        } catch (const std::exception&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        if (!predicted) throw G2PModelError::decoderPredictionFailed();
        if (*predicted == eosTokenId_) break;
        decoderIds.push_back(*predicted);
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t id : decoderIds) {
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        const auto found = idToPhoneme_->find(id);
        if (found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace sonavex
