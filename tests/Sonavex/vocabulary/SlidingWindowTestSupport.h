// Helpers of the sliding-window tests: a batch recogniser that records the
// windows it is given and answers with scripted results, audio whose sample
// values are their own stream positions, and a capture of logged lines.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/Sonavex/shared/LogCapture.h"
#include "Sonavex/vocabulary/SlidingWindowBatchRecognizer.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/foundation/CancellationError.h"

namespace swtest {

struct RecordedWindow {
    std::int64_t start = 0;  // the first sample's value, which is its stream position
    std::int64_t length = 0;
    bool isLastChunk = false;
    [[nodiscard]] std::int64_t end() const { return start + length; }
    bool operator==(const RecordedWindow&) const = default;
};

// What one window answers; windows beyond the script answer with no tokens.
struct ScriptedWindow {
    std::vector<int> tokens;
    float confidence = 0.95f;
    bool fails = false;
};

struct Recording {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedWindow> windows;
    std::deque<ScriptedWindow> script;
    int decoderStateInitializations = 0;
    // While set, a decode waits here until its stop is requested.
    bool holdUntilStopped = false;
    bool decodeEntered = false;
    // While set, a decode waits here until it is cleared.
    bool holdUntilReleased = false;
    // What a window without text is rated.
    float emptyWindowConfidence = 0.1f;

    std::vector<RecordedWindow> snapshot() {
        std::lock_guard lock(mutex);
        return windows;
    }
};

class RecordingRecognizer final : public sonavex::SlidingWindowBatchRecognizer {
public:
    explicit RecordingRecognizer(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

    void initialize(const sonavex::AsrModels&) override {}
    void initializeDecoderState(sonavex::AudioSource) override {
        std::lock_guard lock(recording_->mutex);
        ++recording_->decoderStateInitializations;
    }
    sonavex::AsrManager::ChunkResult transcribeChunk(std::span<const float> samples, sonavex::AudioSource,
                                                     const std::vector<int>&, bool isLastChunk,
                                                     std::stop_token stop) override {
        std::unique_lock lock(recording_->mutex);
        recording_->windows.push_back(
            {static_cast<std::int64_t>(samples.front()), static_cast<std::int64_t>(samples.size()), isLastChunk});
        recording_->decodeEntered = true;
        recording_->changed.notify_all();
        recording_->changed.wait(lock, [&] { return !recording_->holdUntilReleased; });
        if (recording_->holdUntilStopped) {
            std::condition_variable_any wake;
            wake.wait(lock, stop, [] { return false; });
            throw platform::CancellationError();
        }
        ScriptedWindow answer;
        if (!recording_->script.empty()) {
            answer = recording_->script.front();
            recording_->script.pop_front();
        }
        if (answer.fails) throw std::runtime_error("window refused");
        confidence_ = answer.confidence;
        emptyConfidence_ = recording_->emptyWindowConfidence;
        sonavex::AsrManager::ChunkResult result;
        result.tokens = answer.tokens;
        for (std::size_t i = 0; i < answer.tokens.size(); ++i) {
            result.timestamps.push_back(static_cast<int>(i));
            result.confidences.push_back(answer.confidence);
        }
        return result;
    }
    // Pieces without separators, so that a whole-sequence conversion differs
    // from window texts joined by spaces.
    std::string convertTokensToText(std::span<const int> tokens) const override {
        std::string text;
        for (int token : tokens) text += "w" + std::to_string(token);
        return text;
    }
    std::vector<sonavex::TokenTiming> createTokenTimings(std::span<const int> tokens, std::span<const int> frames,
                                                         std::span<const float> confidences) const override {
        std::vector<sonavex::TokenTiming> timings;
        for (std::size_t i = 0; i < tokens.size(); ++i)
            timings.push_back({" w" + std::to_string(tokens[i]), tokens[i], frames[i] * 0.08, frames[i] * 0.08 + 0.08,
                               confidences[i]});
        return timings;
    }
    float calculateConfidence(int, bool isEmpty, std::span<const float>) const override {
        return isEmpty ? emptyConfidence_ : confidence_;
    }

private:
    std::shared_ptr<Recording> recording_;
    float confidence_ = 0.95f;
    float emptyConfidence_ = 0.1f;
};

inline sonavex::SlidingWindowBatchRecognizerFactory recordingFactory(std::shared_ptr<Recording> recording) {
    return [recording](const sonavex::ASRConfig&) { return std::make_unique<RecordingRecognizer>(recording); };
}

// 16 kHz mono samples [from, from + count) whose values are their positions.
inline platform::AudioPCMBuffer positions(std::int64_t from, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(from + i);
    return platform::AudioPCMBuffer::fromInterleaved({16000.0, 1}, samples);
}

// Lines logged under one category while it lives.
using LogCapture = ::LogCapture;

}  // namespace swtest
