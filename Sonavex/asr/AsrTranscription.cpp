// The batch recogniser's transcription entry points: files (in memory or
// streamed through a temporary file when long), PCM buffers and sample arrays
// of any length, with progress sessions for long audio and both decoder
// states primed again after every successful transcription.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/ChunkProcessor.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "platform/audio/AudioFile.h"

namespace sonavex {
namespace {

constexpr double kOverlapSeconds = 2.0;
constexpr int kMelContextSamples = ASRConstants::samplesPerEncoderFrame;

// Removes a disk-backed source's temporary file on every way out.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const DiskBackedAudioSampleSource& source) : source_(source) {}
    ~TemporaryFileGuard() { source_.cleanup(); }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

private:
    const DiskBackedAudioSampleSource& source_;
};

// The caller's samples read in place: a long recording is chunked without a
// second copy of it.
class BorrowedSampleSource final : public AudioSampleSource {
public:
    explicit BorrowedSampleSource(std::span<const float> samples) : samples_(samples) {}
    [[nodiscard]] std::int64_t sampleCount() const noexcept override {
        return static_cast<std::int64_t>(samples_.size());
    }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        const CopyRange range = copyRange(sampleCount(), destination.size(), offset, count);
        std::copy_n(samples_.begin() + range.start, range.length, destination.begin());
    }

private:
    std::span<const float> samples_;
};

// Long audio reports its progress in a session of its own: opened before the
// work, finished after it, and failed with the work's error.
template <typename Work>
ASRResult inProgressSession(ProgressEmitter& emitter, bool isLong, Work&& work) {
    if (isLong) (void)emitter.ensureSession();
    try {
        ASRResult result = work();
        if (isLong) emitter.finishSession();
        return result;
    } catch (...) {
        if (isLong) emitter.failSession(std::current_exception());
        throw;
    }
}

}  // namespace

void AsrManager::reportProgress(double fraction) {
    progressEmitter_.report(fraction);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, AudioSource source, std::stop_token stop) {
    if (config_.streamingEnabled) {
        const platform::AudioFile audioFile(file);
        const double rate = audioFile.processingFormat().sampleRate;
        const double estimate =
            std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(audioFile.length()));
        if (std::isfinite(estimate) && estimate > config_.streamingThreshold) {
            return transcribeDiskBacked(file, source, stop);
        }
    }
    const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
    return transcribe(std::span<const float>(samples), source, stop);
}

ASRResult AsrManager::transcribe(const platform::AudioPCMBuffer& buffer, AudioSource source, std::stop_token stop) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::span<const float>(samples), source, stop);
}

ASRResult AsrManager::transcribe(std::span<const float> samples, AudioSource source, std::stop_token stop) {
    const bool isLong = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    return inProgressSession(progressEmitter_, isLong, [&] {
        ASRResult result = transcribeWithState(samples, source, stop);
        primeBothDecoderStates();
        return result;
    });
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, AudioSource /*source*/,
                                           std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    const AudioSourceFactory::MadeSource made = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate);
    const TemporaryFileGuard removeTemporaryFile(made.source);
    const std::int64_t sampleCount = made.source.sampleCount();
    if (sampleCount < config_.sampleRate) throw ASRError::invalidAudioData();

    const bool isLong = sampleCount > ASRConstants::maxModelSamples;
    return inProgressSession(progressEmitter_, isLong, [&] {
        const ChunkProcessor chunker(made.source, sampleCount, kOverlapSeconds, kMelContextSamples);
        ASRResult result = chunker.process(
            *this, start, [this](double fraction) { reportProgress(fraction); }, stop);
        primeBothDecoderStates();
        return result;
    });
}

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, AudioSource source, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    if (sampleCount < config_.sampleRate) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();

    if (sampleCount > ASRConstants::maxModelSamples) {
        const BorrowedSampleSource borrowed(samples);
        const ChunkProcessor chunker(borrowed, sampleCount, kOverlapSeconds, kMelContextSamples);
        return chunker.process(
            *this, start, [this](double fraction) { reportProgress(fraction); }, stop);
    }

    TdtDecoderState state = decoderState(source);
    FrameAlignedAudio aligned = frameAlignedAudio(std::vector<float>(samples.begin(), samples.end()), true);
    aligned.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    InferenceResult inference = executeMLInferenceWithTimings(aligned.samples, aligned.frameAlignedLength, std::nullopt,
                                                              state, 0, true, 0, stop);
    const TdtHypothesis& hypothesis = inference.hypothesis;

    ASRResult result;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    const bool isEmpty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence =
        calculateConfidence(static_cast<int>(hypothesis.ySequence.size()), isEmpty, hypothesis.tokenConfidences);
    result.duration = static_cast<double>(sampleCount) / config_.sampleRate;
    {
        std::lock_guard lock(mutex_);
        stateLocked(source) = std::move(state);
    }
    return result;
}

}  // namespace sonavex
