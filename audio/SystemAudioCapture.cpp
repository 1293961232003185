// System-audio capture: the monitor stream, the plain 16 kHz pick of each
// block, the lock-guarded samples and what remains when the server ends it.
#include "audio/SystemAudioCapture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

constexpr std::string_view category = "SystemAudio";

void unifiedLog(platform::LogLevel level, const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, level, text);
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::string sourceName) : sourceName_(std::move(sourceName)) {}

SystemAudioCapture::~SystemAudioCapture() {
    std::lock_guard operation(operationMutex_);
    if (stream_) stream_->stop();
}

std::shared_ptr<LevelStream> SystemAudioCapture::startCapture() {
    std::lock_guard operation(operationMutex_);
    if (isCapturing_) return LevelStream::makeFinished();
    {
        std::lock_guard guard(lock_);
        accumulatedData_.clear();
        captureCapped_ = false;
    }

    auto stream = std::make_unique<platform::PulseAudioInput>(sourceName_);
    if (!stream->sourceFormat()) {
        unifiedLog(platform::LogLevel::error,
                   "SCShareableContent failed (likely no permission): " + stream->connectionError());
        throw SystemAudioError::permissionDenied();
    }

    auto levels = LevelStream::make();
    {
        std::lock_guard guard(lock_);
        levelContinuation_ = levels;
    }
    stream->start(
        captureSampleRate, framesPerBlock,
        [this](platform::AudioPCMBuffer block) {
            const auto samples = block.samples();
            processSampleBuffer(std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()),
                                block.format().sampleRate);
        },
        [this](const std::string& reason) { streamDidStop(reason); },
        // Never follow a moved stream: it could land on the microphone.
        false);

    stream_ = std::move(stream);
    isCapturing_ = true;
    unifiedLog(platform::LogLevel::info, "System audio capture started (48kHz → 16kHz downsampling)");
    return levels;
}

void SystemAudioCapture::processSampleBuffer(std::span<const std::uint8_t> bytes, double sampleRate) {
    if (!(sampleRate > 0) || bytes.empty()) return;
    const std::size_t n = bytes.size() / sizeof(float);
    std::vector<float> input(n);
    if (n > 0) std::memcpy(input.data(), bytes.data(), n * sizeof(float));

    float sum = 0;
    for (const float sample : input) sum += std::fabs(sample);
    const float level = sum / static_cast<float>(n == 0 ? 1 : n);

    const double ratio = targetSampleRate / sampleRate;
    const auto m = static_cast<std::size_t>(ratio * static_cast<double>(n));
    std::vector<float> output(m);
    // A plain pick of every (rate / 16000)-th sample, without a filter.
    for (std::size_t i = 0; i < m; ++i)
        output[i] = input[std::min(n - 1, static_cast<std::size_t>(static_cast<double>(i) / ratio))];

    BufferCallback callback;
    bool capped = false;
    {
        std::lock_guard guard(lock_);
        if (levelContinuation_) levelContinuation_->yield(level);
        if (m == 0) return;
        if (appendSamplesUpTo(accumulatedData_, output, maximumRecordingBytes) > 0 && !captureCapped_)
            capped = captureCapped_ = true;
        callback = onAudioBuffer_;
    }
    if (capped)
        wrenlyDebugLog(category, "[SystemAudioCapture] Capture reached " + std::to_string(maximumRecordingBytes) +
                                     " bytes (30 minutes); later audio goes to live listeners only "
                                     "and is not kept");
    if (callback)
        callback(platform::AudioPCMBuffer::fromInterleaved(platform::AudioFormat{targetSampleRate, 1}, output));
}

std::optional<RecordingBytes> SystemAudioCapture::stopCapture() {
    std::lock_guard operation(operationMutex_);
    // Nothing was started, or the last capture was already handed out. A
    // stream the server ended on its own still has its samples to give.
    if (!isCapturing_ && !stream_) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        onAudioBuffer_ = nullptr;
    }
    if (stream_) stream_->stop();
    stream_.reset();
    isCapturing_ = false;

    RecordingBytes recording;
    {
        std::lock_guard guard(lock_);
        if (levelContinuation_) levelContinuation_->finish();
        levelContinuation_.reset();
        recording = std::exchange(accumulatedData_, RecordingBytes{});
    }
    char text[96];
    std::snprintf(text, sizeof text, "System audio capture stopped, captured %ld bytes",
                  static_cast<long>(recording.size()));
    unifiedLog(platform::LogLevel::info, text);
    return recording;
}

void SystemAudioCapture::streamDidStop(const std::string& error) {
    unifiedLog(platform::LogLevel::error, "Stream stopped with error: " + error);
    isCapturing_ = false;
    std::lock_guard guard(lock_);
    if (levelContinuation_) levelContinuation_->finish();
}

void SystemAudioCapture::setOnAudioBuffer(BufferCallback callback) {
    std::lock_guard guard(lock_);
    onAudioBuffer_ = std::move(callback);
}

bool SystemAudioCapture::hasOnAudioBuffer() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(onAudioBuffer_);
}

double SystemAudioCapture::captureDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(accumulatedData_);
}

bool SystemAudioCapture::hasPermission() {
    return platform::PulseAudioInput::canOpen(platform::PulseAudioInput::systemAudio);
}

void SystemAudioCapture::requestPermission() {}

}  // namespace rilo
