#include "Sonavex/tts/kokoro/KokoroTtsManager.h"

#include <string>

#include "Sonavex/shared/FileReplacement.h"
#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/TtsResourceDownloader.h"
#include "Sonavex/tts/TtsTextPreprocessor.h"
#include "Sonavex/tts/kokoro/KokoroChunker.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroVoiceEmbedding.h"
#include "platform/foundation/Utf8.h"

namespace sonavex {

namespace fs = std::filesystem;

KokoroTtsManager::KokoroTtsManager(std::string_view defaultVoice, std::int64_t defaultSpeakerId,
                                   std::optional<fs::path> directory, std::shared_ptr<KokoroModelCache> modelCache,
                                   std::optional<TtsCustomLexicon> customLexicon)
    : logger_("KokoroTtsManager"),
      lexiconAssets_(std::make_shared<LexiconAssetManager>()),
      directory_(std::move(directory)),
      defaultVoice_(normalizeVoice(defaultVoice)),
      defaultSpeakerId_(defaultSpeakerId),
      customLexicon_(std::move(customLexicon)) {
    if (directory_)
        modelCache_ = std::make_shared<KokoroModelCache>(directory_);
    else
        modelCache_ = modelCache ? std::move(modelCache) : std::make_shared<KokoroModelCache>();
}

bool KokoroTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

std::optional<TtsCustomLexicon> KokoroTtsManager::currentCustomLexicon() const {
    std::lock_guard lock(mutex_);
    return customLexicon_;
}

std::string KokoroTtsManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::int64_t KokoroTtsManager::defaultSpeakerId() const {
    std::lock_guard lock(mutex_);
    return defaultSpeakerId_;
}

std::string KokoroTtsManager::normalizeVoice(std::string_view voice) {
    const std::string_view trimmedVoice = KokoroChunker::trimmed(voice);
    return trimmedVoice.empty() ? std::string(TtsConstants::recommendedVoice) : std::string(trimmedVoice);
}

std::string KokoroTtsManager::resolveVoice(const std::optional<std::string>& voice, std::int64_t speakerId) const {
    if (voice) {
        const std::string_view trimmedVoice = KokoroChunker::trimmed(*voice);
        if (!trimmedVoice.empty()) return std::string(trimmedVoice);
    }
    {
        std::lock_guard lock(mutex_);
        if (speakerId == defaultSpeakerId_) return defaultVoice_;
    }
    // The magnitude in unsigned arithmetic: the most negative id then reads
    // as 2^63, one past its neighbour's, without overflowing.
    const std::uint64_t magnitude =
        speakerId < 0 ? 0 - static_cast<std::uint64_t>(speakerId) : static_cast<std::uint64_t>(speakerId);
    const auto& voices = TtsConstants::availableVoices;
    return std::string(voices[magnitude % voices.size()]);
}

void KokoroTtsManager::ensureVoice(const std::string& voice) {
    {
        std::lock_guard lock(mutex_);
        if (ensuredVoices_.contains(voice)) return;
    }
    KokoroSynthesizer::validateVoiceName(voice);
    TtsResourceDownloader::ensureVoiceEmbedding(voice);
    std::lock_guard lock(mutex_);
    ensuredVoices_.insert(voice);
}

void KokoroTtsManager::ensureAssets() {
    {
        std::lock_guard lock(mutex_);
        if (assetsReady_) return;
    }
    lexiconAssets_->ensureLexiconCache();
    std::lock_guard lock(mutex_);
    assetsReady_ = true;
}

void KokoroTtsManager::preloadVoiceEmbeddings(const std::optional<VoiceSet>& voices) {
    VoiceSet wanted = voices.value_or(VoiceSet{});
    wanted.insert(defaultVoice());
    for (const auto& voice : wanted) ensureVoice(normalizeVoice(voice));
}

void KokoroTtsManager::initialize(const TtsModels& models, const std::optional<VoiceSet>& preloadVoices) {
    {
        std::lock_guard lock(mutex_);
        ttsModels_ = models;
    }
    modelCache_->registerPreloadedModels(models);
    ensureAssets();
    preloadVoiceEmbeddings(preloadVoices);
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    std::set<Variant> variants;
    for (const auto& [variant, model] : models.kokoroModels()) variants.insert(variant);
    modelCache_->loadModelsIfNeeded(variants);
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("KokoroTtsManager initialized with provided models");
}

void KokoroTtsManager::initialize(const std::optional<VoiceSet>& preloadVoices) {
    const TtsModels models = TtsModels::download(std::nullopt, TtsConstants::defaultRepository, directory_);
    initialize(models, preloadVoices);
}

KokoroSynthesizer::SynthesisResult KokoroTtsManager::synthesizeDetailed(const std::string& text,
                                                                        const std::optional<std::string>& voice,
                                                                        float voiceSpeed, std::int64_t speakerId,
                                                                        std::optional<Variant> variantPreference,
                                                                        bool deEss) {
    if (!isAvailable()) throw TTSError::modelNotFound("Kokoro model not initialized");
    ensureAssets();
    if (!platform::isValidUTF8(text)) throw TTSError::processingFailed("Input text is not valid UTF-8");
    const TtsPreprocessingResult preprocessed = TtsTextPreprocessor::preprocessDetailed(text);
    const std::string cleaned = KokoroSynthesizer::sanitizeInput(preprocessed.text);
    const std::string resolved = resolveVoice(voice, speakerId);
    KokoroSynthesizer::validateVoiceName(resolved);
    ensureVoice(resolved);

    std::shared_ptr<const TtsCustomLexicon> lexicon;
    if (auto current = currentCustomLexicon()) lexicon = std::make_shared<const TtsCustomLexicon>(std::move(*current));
    return KokoroSynthesizer::withLexiconAssets(lexiconAssets_, [&] {
        return KokoroSynthesizer::withModelCache(modelCache_, [&] {
            return KokoroSynthesizer::withCustomLexicon(lexicon, [&] {
                return KokoroSynthesizer::synthesizeDetailed(cleaned, resolved, voiceSpeed, variantPreference,
                                                             preprocessed.phoneticOverrides, deEss);
            });
        });
    });
}

std::vector<std::uint8_t> KokoroTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float voiceSpeed, std::int64_t speakerId,
                                                       std::optional<Variant> variantPreference, bool deEss) {
    return synthesizeDetailed(text, voice, voiceSpeed, speakerId, variantPreference, deEss).audio;
}

void KokoroTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL,
                                        const std::optional<std::string>& voice, float voiceSpeed,
                                        std::int64_t speakerId, std::optional<Variant> variantPreference, bool deEss) {
    const auto audio = synthesizeDetailed(text, voice, voiceSpeed, speakerId, variantPreference, deEss).audio;
    replaceFileContents(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()), outputURL);
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void KokoroTtsManager::setDefaultVoice(std::string_view voice, std::int64_t speakerId) {
    const std::string normalized = normalizeVoice(voice);
    ensureVoice(normalized);
    std::lock_guard lock(mutex_);
    defaultVoice_ = normalized;
    defaultSpeakerId_ = speakerId;
}

void KokoroTtsManager::setCustomLexicon(std::optional<TtsCustomLexicon> lexicon) {
    std::lock_guard lock(mutex_);
    customLexicon_ = std::move(lexicon);
}

void KokoroTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    ttsModels_.reset();
    isInitialized_ = false;
    assetsReady_ = false;
    ensuredVoices_.clear();
}

}  // namespace sonavex
