// Live audio for a recognition task: each appended buffer is reduced once to
// 16 kHz mono 16-bit samples and queued until the task takes it.
#include "platform/speech/SpeechRecognitionRequest.h"

#include <algorithm>
#include <cmath>

namespace platform {

void appendPcm16(std::span<const float> samples, std::vector<std::int16_t>& out) {
    out.reserve(out.size() + samples.size());
    for (const float sample : samples) {
        const float clamped = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
        out.push_back(static_cast<std::int16_t>(std::lround(clamped * 32767.0f)));
    }
}

namespace {

constexpr AudioFormat recognizerFormat{16000.0, 1};

}  // namespace

void SpeechAudioBufferRecognitionRequest::append(const AudioPCMBuffer& buffer) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (buffer.format() == recognizerFormat) {
            appendPcm16(buffer.samples(), pending_);
        } else {
            // One converter per input format, kept across buffers so that each
            // buffer passes through the filter once and the output stays continuous.
            if (!converter_ || converter_->inputFormat() != buffer.format())
                converter_ = std::make_unique<AudioFormatConverter>(buffer.format(), recognizerFormat);
            converted_.clear();
            converter_->convert(buffer.samples(), converted_);
            appendPcm16(converted_, pending_);
        }
    }
    changed_.notify_all();
}

void SpeechAudioBufferRecognitionRequest::endAudio() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (converter_) {
            converted_.clear();
            converter_->finish(converted_);
            appendPcm16(converted_, pending_);
        }
        ended_ = true;
    }
    changed_.notify_all();
}

bool SpeechAudioBufferRecognitionRequest::takeAudio(std::vector<std::int16_t>& samples, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return !pending_.empty() || ended_; });
    samples.clear();
    samples.swap(pending_);
    return !(ended_ && samples.empty());
}

std::size_t SpeechAudioBufferRecognitionRequest::pendingSamples() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void SpeechAudioBufferRecognitionRequest::putBack(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.begin(), samples.begin(), samples.end());
    }
    changed_.notify_all();
}

void SpeechAudioBufferRecognitionRequest::keepNormalisation(std::vector<float> normalisation) {
    std::lock_guard lock(mutex_);
    normalisation_ = std::move(normalisation);
}

std::vector<float> SpeechAudioBufferRecognitionRequest::normalisation() {
    std::lock_guard lock(mutex_);
    return normalisation_;
}

}  // namespace platform
