#include "Sonavex/tts/pockettts/PocketTtsManager.h"

#include "Sonavex/shared/FileReplacement.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceCloner.h"
#include "platform/foundation/Utf8.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, std::optional<fs::path> directory)
    : modelStore_(std::make_shared<PocketTtsModelStore>(std::move(directory))),
      defaultVoice_(std::move(defaultVoice)) {}

PocketTtsManager::~PocketTtsManager() {
    modelStore_->waitForProducers();
}

bool PocketTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize() {
    // The store serialises its own loading; holding the manager's lock here
    // would stall every synthesis behind a download.
    modelStore_->loadIfNeeded();
    {
        const std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

std::shared_ptr<PocketTtsModelStore> PocketTtsManager::storeForSynthesis(std::string_view text) const {
    {
        const std::lock_guard lock(mutex_);
        if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    }
    if (!platform::isValidUTF8(text)) throw PocketTTSError::processingFailed("Input text is not valid UTF-8");
    // Blank text would still be spoken as a second of the voice's breath.
    if (utf8::trimmed(text, platform::text::isWhiteSpace).empty())
        throw PocketTTSError::processingFailed("Input text is empty");
    return modelStore_;
}

std::string PocketTtsManager::resolveVoice(const std::optional<std::string>& voice) const {
    if (voice) return *voice;
    const std::lock_guard lock(mutex_);
    return defaultVoice_;
}

synth::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                            const std::optional<std::string>& voice, float temperature,
                                                            bool deEss) {
    std::shared_ptr<PocketTtsModelStore> store = storeForSynthesis(text);
    const std::string resolved = resolveVoice(voice);
    return synth::withModelStore(std::move(store),
                                 [&] { return synth::synthesize(text, resolved, temperature, std::nullopt, deEss); });
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss) {
    return synthesizeDetailed(text, voice, temperature, deEss).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss) {
    std::shared_ptr<PocketTtsModelStore> store = storeForSynthesis(text);
    return synth::withModelStore(std::move(store),
                                 [&] { return synth::synthesize(text, voiceData, temperature, std::nullopt, deEss); })
        .audio;
}

synth::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const std::optional<std::string>& voice,
                                                         float temperature) {
    std::shared_ptr<PocketTtsModelStore> store = storeForSynthesis(text);
    const std::string resolved = resolveVoice(voice);
    return synth::withModelStore(std::move(store),
                                 [&] { return synth::synthesizeStreaming(text, resolved, temperature, std::nullopt); });
}

synth::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                         float temperature) {
    std::shared_ptr<PocketTtsModelStore> store = storeForSynthesis(text);
    return synth::withModelStore(
        std::move(store), [&] { return synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt); });
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss) {
    const std::vector<std::uint8_t> audio = synthesize(text, voice, temperature, deEss);
    replaceFileContents(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()), outputURL);
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    const std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    const std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& file) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace sonavex
