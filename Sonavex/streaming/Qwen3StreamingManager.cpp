#include "Sonavex/streaming/Qwen3StreamingManager.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

namespace {

constexpr double samplesPerSecond = 16000.0;
constexpr std::int64_t maxNewTokens = 512;

const AppLogger& logger() {
    static const AppLogger instance("Sonavex", "Qwen3StreamingManager");
    return instance;
}

double secondsOf(std::size_t samples) {
    return static_cast<double>(samples) / samplesPerSecond;
}

std::int64_t sampleLimit(double seconds) {
    return static_cast<std::int64_t>(seconds * samplesPerSecond);
}

// finish() transcribes the buffer without cutting it: the newest
// maxAudioSeconds plus up to one sample short of a chunk, which has not yet
// triggered a transcription. Its prompt must leave the decoder's cache room
// for at least one generated token, or every finish() would fail until reset().
bool fitsDecoderCache(const Qwen3StreamingConfig& config) {
    auto pending = static_cast<std::int64_t>(std::ceil(config.chunkSeconds * samplesPerSecond));
    while (pending > 0 && static_cast<double>(pending) / samplesPerSecond >= config.chunkSeconds) --pending;
    const std::int64_t kept = sampleLimit(config.maxAudioSeconds);
    if (pending > std::numeric_limits<std::int64_t>::max() - kept) return false;
    return Qwen3AsrManager::promptLength(kept + pending, config.language) < Qwen3AsrConfig::maxCacheSeqLen;
}

// Durations become sample counts, so each must be a finite, non-negative
// number of seconds whose sample count fits a signed 64-bit integer.
const Qwen3StreamingConfig& checked(const Qwen3StreamingConfig& config) {
    const auto check = [](double seconds, const char* name) {
        if (!std::isfinite(seconds) || seconds < 0)
            throw std::invalid_argument(std::string(name) + " must be a finite, non-negative number of seconds");
        if (seconds * samplesPerSecond >= 9223372036854775808.0)
            throw std::invalid_argument(std::string(name) + " is too long to count in samples");
    };
    check(config.minAudioSeconds, "minAudioSeconds");
    check(config.chunkSeconds, "chunkSeconds");
    check(config.maxAudioSeconds, "maxAudioSeconds");
    if (!fitsDecoderCache(config))
        throw std::invalid_argument("maxAudioSeconds plus chunkSeconds is more audio than the recogniser's " +
                                    std::to_string(Qwen3AsrConfig::maxCacheSeqLen) + "-token cache holds");
    return config;
}

// The first `count` characters, never cutting a UTF-8 sequence in two.
std::string leadingCharacters(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

Qwen3StreamingManager::Qwen3StreamingManager(std::shared_ptr<Qwen3AsrManager> asrManager, Qwen3StreamingConfig config)
    : asrManager_(std::move(asrManager)), config_(checked(config)) {
    if (!asrManager_) throw std::invalid_argument("Qwen3StreamingManager needs a recogniser");
}

void Qwen3StreamingManager::configure(const Qwen3StreamingConfig& config) {
    checked(config);
    std::lock_guard lock(state_);
    config_ = config;
}

void Qwen3StreamingManager::reset() {
    std::lock_guard lock(state_);
    audioBuffer_.clear();
    lastTranscript_.clear();
    samplesSinceLastTranscribe_ = 0;
}

std::string Qwen3StreamingManager::transcribe(std::vector<float> audio, const Qwen3StreamingConfig& config) const {
    std::optional<std::string> language;
    if (config.language) language = std::string(Qwen3AsrConfig::englishName(*config.language));
    return asrManager_->transcribe(std::span<const float>(audio), language, maxNewTokens);
}

std::optional<Qwen3StreamingResult> Qwen3StreamingManager::addAudio(std::span<const float> samples) {
    std::vector<float> snapshot;
    Qwen3StreamingConfig config;
    {
        std::lock_guard lock(state_);
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        samplesSinceLastTranscribe_ += static_cast<std::int64_t>(samples.size());
        if (secondsOf(audioBuffer_.size()) < config_.minAudioSeconds ||
            static_cast<double>(samplesSinceLastTranscribe_) / samplesPerSecond < config_.chunkSeconds)
            return std::nullopt;
        const std::int64_t limit = sampleLimit(config_.maxAudioSeconds);
        if (static_cast<std::int64_t>(audioBuffer_.size()) > limit) {
            const auto removed = static_cast<std::int64_t>(audioBuffer_.size()) - limit;
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + removed);
            char maximum[64];
            std::snprintf(maximum, sizeof maximum, "%f", config_.maxAudioSeconds);
            logger().debug("Trimmed " + std::to_string(removed) + " samples to stay under " + maximum + "s limit");
        }
        snapshot = audioBuffer_;
        config = config_;
    }
    std::string transcript = transcribe(std::move(snapshot), config);

    std::lock_guard lock(state_);
    lastTranscript_ = transcript;
    samplesSinceLastTranscribe_ = 0;
    const double duration = secondsOf(audioBuffer_.size());
    logger().debug("Streaming update: " + oneDecimal(duration) + "s audio -> \"" + leadingCharacters(transcript, 50) +
                   "...\"");
    return Qwen3StreamingResult{std::move(transcript), duration, false};
}

Qwen3StreamingResult Qwen3StreamingManager::finish() {
    std::vector<float> snapshot;
    Qwen3StreamingConfig config;
    std::size_t count = 0;
    bool transcribeAgain = false;
    {
        std::lock_guard lock(state_);
        count = audioBuffer_.size();
        transcribeAgain = samplesSinceLastTranscribe_ >= 1 &&
                          static_cast<std::int64_t>(count) >= sampleLimit(config_.minAudioSeconds);
        if (transcribeAgain) {
            snapshot = audioBuffer_;
            config = config_;
        }
    }
    std::optional<std::string> fresh;
    if (transcribeAgain) fresh = transcribe(std::move(snapshot), config);

    std::lock_guard lock(state_);
    if (fresh) lastTranscript_ = std::move(*fresh);
    logger().info("Streaming finished: " + oneDecimal(secondsOf(count)) + "s audio");
    std::string finalText = std::move(lastTranscript_);
    audioBuffer_.clear();
    lastTranscript_.clear();
    samplesSinceLastTranscribe_ = 0;
    return {std::move(finalText), secondsOf(count), true};
}

std::string Qwen3StreamingManager::currentTranscript() const {
    std::lock_guard lock(state_);
    return lastTranscript_;
}

double Qwen3StreamingManager::currentAudioDuration() const {
    std::lock_guard lock(state_);
    return secondsOf(audioBuffer_.size());
}

Qwen3StreamingConfig Qwen3StreamingManager::config() const {
    std::lock_guard lock(state_);
    return config_;
}

}  // namespace sonavex
