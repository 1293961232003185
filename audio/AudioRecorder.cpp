// The recorder's operations: opening the input, converting and accumulating
// each block on the worker thread, levels, and handing the recording out.
#include "audio/AudioRecorder.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "platform/audio/capture/AudioCaptureError.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

constexpr std::string_view category = "AudioRecorder";

void debugLog(std::string_view text) {
    wrenlyDebugLog(category, text);
}

void unifiedLog(platform::LogLevel level, std::string_view text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, level, text);
}

std::string formatRate(double rate) {
    return platform::sampleRateText(rate);
}

std::shared_ptr<platform::AudioFormatConverter> makeConverter(double hardwareRate) {
    return std::make_shared<platform::AudioFormatConverter>(platform::AudioFormat{hardwareRate, 1},
                                                            platform::AudioFormat{AudioRecorder::targetSampleRate, 1});
}

std::string formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

AudioRecorder::AudioRecorder(std::string sourceName) : sourceName_(std::move(sourceName)) {}

AudioRecorder::~AudioRecorder() {
    std::lock_guard operation(operationMutex_);
    // The input stops first so that nothing more is posted while the worker
    // finishes the blocks it already has.
    if (audioEngine_) audioEngine_->stop();
    executor_.drain();
    std::lock_guard state(stateMutex_);
    if (levelContinuation_) levelContinuation_->finish();
}

void AudioRecorder::setBufferCallback(BufferCallback callback) {
    std::lock_guard state(stateMutex_);
    onAudioBuffer_ = std::move(callback);
}

void AudioRecorder::preWarm() {
    std::lock_guard operation(operationMutex_);
    if (isPreWarmed_ || isRecording_) return;
    auto engine = std::make_unique<platform::PulseAudioInput>(sourceName_);
    const auto hardware = engine->sourceFormat();
    try {
        if (!hardware) throw platform::AudioCaptureError(engine->connectionError());
        converter_ = makeConverter(hardware->sampleRate);
        engine->start(hardware->sampleRate, tapBufferSize, nullptr);
        engine->stop();
    } catch (const std::exception& error) {
        unifiedLog(platform::LogLevel::error, formatted("Pre-warm failed: %s", error.what()));
        return;
    }
    audioEngine_ = std::move(engine);
    isPreWarmed_ = true;
    unifiedLog(platform::LogLevel::info,
               formatted("Audio engine pre-warmed (hw=%fHz/%uch)", hardware->sampleRate, hardware->channelCount));
}

std::shared_ptr<LevelStream> AudioRecorder::startRecording() {
    std::lock_guard operation(operationMutex_);
    if (isRecording_) {
        unifiedLog(platform::LogLevel::error, "startRecording called while already recording — returning empty stream");
        return LevelStream::makeFinished();
    }
    {
        std::lock_guard state(stateMutex_);
        accumulatedData_.clear();
        recordingCapped_ = false;
    }

    auto engine = std::make_unique<platform::PulseAudioInput>(sourceName_);
    const auto hardware = engine->sourceFormat();
    const double hardwareRate = hardware ? hardware->sampleRate : 0;
    debugLog("[AudioRecorder] Mic HW format: " + formatRate(hardwareRate) + "Hz, " +
             std::to_string(hardware ? hardware->channelCount : 0) + "ch");

    std::shared_ptr<platform::AudioFormatConverter> converter;
    if (hardware) {
        try {
            converter = makeConverter(hardwareRate);
        } catch (const platform::AudioConversionError&) {
            // Without a converter the blocks are kept at the hardware rate.
        }
    }
    converter_ = converter;

    auto levels = LevelStream::make();
    {
        std::lock_guard state(stateMutex_);
        levelContinuation_ = levels;
    }

    try {
        if (!hardware) throw platform::AudioCaptureError(engine->connectionError());
        // The audio server's thread only hands the block over; the worker does the rest.
        engine->start(hardwareRate, tapBufferSize, [this, converter](platform::AudioPCMBuffer buffer) {
            executor_.post(
                [this, converter, block = std::move(buffer)] { processAudioBuffer(block, converter.get()); });
        });
    } catch (const std::exception& error) {
        debugLog(std::string("[AudioRecorder] Failed to start engine: ") + error.what());
        levels->finish();
        return levels;
    }
    audioEngine_ = std::move(engine);
    isRecording_ = true;
    debugLog("[AudioRecorder] Recording started — mono at " + formatRate(hardwareRate) + "Hz → " +
             formatRate(targetSampleRate) + "Hz");
    return levels;
}

void AudioRecorder::processAudioBuffer(const platform::AudioPCMBuffer& buffer,
                                       platform::AudioFormatConverter* converter) {
    BufferCallback callback;
    {
        std::lock_guard state(stateMutex_);
        callback = onAudioBuffer_;
    }
    if (callback) callback(buffer);

    std::vector<float> converted;
    bool convertedOk = true;
    if (converter != nullptr) {
        try {
            converter->convert(buffer.samples(), converted);
        } catch (const platform::AudioConversionError&) {
            convertedOk = false;  // this block contributes no samples
        }
    }

    float sum = 0;
    float peak = 0;
    for (const float sample : buffer.samples()) {
        sum += std::fabs(sample);
        peak = std::max(peak, std::fabs(sample));
    }
    const float level = buffer.frameLength() == 0 ? 0.0f : sum / static_cast<float>(buffer.frameLength());

    std::size_t byteCount = 0;
    {
        std::lock_guard state(stateMutex_);
        if (converter == nullptr) {
            appendLocked(buffer.samples());
        } else if (convertedOk) {
            appendLocked(converted);
        }
        if (levelContinuation_) levelContinuation_->yield(level);
        byteCount = accumulatedData_.size();
    }
    if ((byteCount / bytesPerSample) % 16000 <= 1023)
        debugLog(formatted("[AudioRecorder] level: avg=%.4f, peak=%.4f, bytes=%zu", static_cast<double>(level),
                           static_cast<double>(peak), byteCount));
}

std::optional<RecordingBytes> AudioRecorder::stopRecording() {
    std::lock_guard operation(operationMutex_);
    if (!isRecording_) return std::nullopt;
    if (audioEngine_) audioEngine_->stop();
    executor_.drain();

    RecordingBytes recording;
    {
        std::lock_guard state(stateMutex_);
        // The converter still holds the last few milliseconds of the recording.
        if (converter_) {
            try {
                std::vector<float> tail;
                converter_->finish(tail);
                appendLocked(tail);
            } catch (const platform::AudioConversionError&) {
            }
        }
        isRecording_ = false;
        if (levelContinuation_) levelContinuation_->finish();
        levelContinuation_.reset();
        recording = std::exchange(accumulatedData_, RecordingBytes{});
    }
    unifiedLog(platform::LogLevel::info,
               formatted("Recording stopped, captured %ld bytes", static_cast<long>(recording.size())));
    return recording;
}

void AudioRecorder::appendBuffer(std::span<const float> samples) {
    std::lock_guard state(stateMutex_);
    appendLocked(samples);
}

void AudioRecorder::appendLocked(std::span<const float> samples) {
    if (appendSamplesUpTo(accumulatedData_, samples, maximumRecordingBytes) == 0 || recordingCapped_) return;
    recordingCapped_ = true;
    debugLog("[AudioRecorder] Recording reached " + std::to_string(maximumRecordingBytes) +
             " bytes (30 minutes); later audio goes to live listeners only and is not kept");
}

double AudioRecorder::recordingDuration() const {
    std::lock_guard state(stateMutex_);
    return durationOf(accumulatedData_);
}

bool AudioRecorder::hasMicrophonePermission() {
    return platform::PulseAudioInput::canOpen(platform::PulseAudioInput::defaultMicrophone);
}

bool AudioRecorder::requestMicrophonePermission() {
    return hasMicrophonePermission();
}

}  // namespace rilo
