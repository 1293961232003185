// The public entry of the Kokoro synthesiser: initialised once (models,
// lexicon, vocabulary, voice files), then asked to speak texts as 24 kHz
// mono 16-bit WAV bytes, a detailed result or a WAV file on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/tts/TtsCustomLexicon.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroSynthesis.h"

namespace sonavex {

class KokoroModelCache;
class LexiconAssetManager;

class KokoroTtsManager {
public:
    using Variant = ModelNames::TTS::Variant;
    using VoiceSet = std::set<std::string>;

    // A given directory means a cache of its own; `modelCache` is then dropped.
    explicit KokoroTtsManager(std::string_view defaultVoice = "af_heart", std::int64_t defaultSpeakerId = 0,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              std::shared_ptr<KokoroModelCache> modelCache = nullptr,
                              std::optional<TtsCustomLexicon> customLexicon = std::nullopt);

    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] std::optional<TtsCustomLexicon> currentCustomLexicon() const;
    [[nodiscard]] std::string defaultVoice() const;
    [[nodiscard]] std::int64_t defaultSpeakerId() const;

    void initialize(const TtsModels& models, const std::optional<VoiceSet>& preloadVoices = std::nullopt);
    void initialize(const std::optional<VoiceSet>& preloadVoices = std::nullopt);

    [[nodiscard]] std::vector<std::uint8_t> synthesize(const std::string& text,
                                                       const std::optional<std::string>& voice = std::nullopt,
                                                       float voiceSpeed = 1.0f, std::int64_t speakerId = 0,
                                                       std::optional<Variant> variantPreference = std::nullopt,
                                                       bool deEss = true);
    [[nodiscard]] KokoroSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt, float voiceSpeed = 1.0f,
        std::int64_t speakerId = 0, std::optional<Variant> variantPreference = std::nullopt, bool deEss = true);
    // The file is replaced only once the audio is ready; a failing call leaves
    // an existing file as it was.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt, float voiceSpeed = 1.0f,
                          std::int64_t speakerId = 0, std::optional<Variant> variantPreference = std::nullopt,
                          bool deEss = true);

    void setDefaultVoice(std::string_view voice, std::int64_t speakerId);
    void setCustomLexicon(std::optional<TtsCustomLexicon> lexicon);
    void cleanup();

    // Trimmed; blank becomes "af_heart".
    [[nodiscard]] static std::string normalizeVoice(std::string_view voice);
    [[nodiscard]] std::string resolveVoice(const std::optional<std::string>& voice, std::int64_t speakerId) const;

private:
    void preloadVoiceEmbeddings(const std::optional<VoiceSet>& voices);
    void ensureVoice(const std::string& voice);
    void ensureAssets();

    AppLogger logger_;
    std::shared_ptr<KokoroModelCache> modelCache_;
    std::shared_ptr<LexiconAssetManager> lexiconAssets_;
    std::optional<std::filesystem::path> directory_;

    // Never held across a download or a synthesis.
    mutable std::mutex mutex_;
    std::optional<TtsModels> ttsModels_;
    bool isInitialized_ = false;
    bool assetsReady_ = false;
    std::string defaultVoice_;
    std::int64_t defaultSpeakerId_ = 0;
    VoiceSet ensuredVoices_;
    std::optional<TtsCustomLexicon> customLexicon_;
};

}  // namespace sonavex
