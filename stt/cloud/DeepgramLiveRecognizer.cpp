// The cloud streaming recogniser. Socket events arrive on the network thread,
// audio on the capture thread and start/stop/keep-alives on the main thread,
// so the running flag, the socket and the transcript sit behind one mutex.
// The socket is always destroyed outside that mutex: its destructor waits for
// an event that may itself be waiting for the mutex. A stop waits on that
// mutex's condition for the socket's end, so the network thread can still
// hand in the last final results while the stopping thread waits.
#include "stt/cloud/DeepgramLiveRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/UnicodeText.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/net/websocket/WebSocket.h"
#include "stt/cloud/MonoStreamResampler.h"

namespace rilo {

namespace {

constexpr const char* keepAliveMessage = R"({"type": "KeepAlive"})";
constexpr const char* closeStreamMessage = R"({"type": "CloseStream"})";
constexpr platform::Seconds keepAliveInterval{8.0};
constexpr std::uint16_t normalClosure = 1000;

void log(platform::LogLevel level, const std::string& message) {
    platform::systemLog("ai.getwrenly.wrenly", "DeepgramLive", level, message);
}

std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// 1.0 and above and NaN become the largest value; -1.0 and below -32767, so
// the scale stays symmetric.
std::int16_t pcmValue(float sample) {
    if (!(sample < 1.0f)) return 32767;
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

// One allocation of exactly two bytes per sample; the socket takes it as it is.
std::string littleEndianPCM(std::span<const float> samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<std::uint16_t>(pcmValue(samples[i]));
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

bool flag(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> resultTranscript(const nlohmann::json& message) {
    const auto channel = message.find("channel");
    if (channel == message.end() || !channel->is_object()) return std::nullopt;
    const auto alternatives = channel->find("alternatives");
    if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty()) return std::nullopt;
    const auto& first = alternatives->front();
    if (!first.is_object()) return std::nullopt;
    const auto transcript = first.find("transcript");
    if (transcript == first.end() || !transcript->is_string()) return std::nullopt;
    auto text = transcript->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

DeepgramLiveRecognizer::DeepgramLiveRecognizer(std::string apiKey, int sampleRate, std::string language,
                                               platform::Scheduler& scheduler, std::string serviceAddress,
                                               platform::Seconds finalResultsLimit)
    : apiKey_(std::move(apiKey)),
      sampleRate_(sampleRate),
      language_(std::move(language)),
      serviceAddress_(std::move(serviceAddress)),
      finalResultsLimit_(finalResultsLimit),
      scheduler_(scheduler) {}

DeepgramLiveRecognizer::~DeepgramLiveRecognizer() {
    // Nobody reads the text any more, so there is nothing to wait for.
    (void)finish(false);
    // After the service's close the socket is still held; letting it go here
    // guarantees no socket event runs while the rest of the object goes away.
    std::unique_ptr<platform::WebSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(webSocket_);
    }
    socket.reset();
    alive_.reset();
}

std::string DeepgramLiveRecognizer::listenURL() const {
    std::string base = serviceAddress_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1/listen?model=nova-3&language=" + language_ +
           "&encoding=linear16&sample_rate=" + std::to_string(sampleRate_) +
           "&channels=1&punctuate=true&smart_format=true&interim_results=true&endpointing=" +
           (language_ == "multi" ? "100" : "300") + "&utterance_end_ms=1500&vad_events=true";
}

void DeepgramLiveRecognizer::start() {
    std::optional<std::string> refusal;
    std::unique_ptr<platform::WebSocket> previous;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        if (running_ || finishing_) return;
        previous = std::move(webSocket_);
        accumulatedTranscript_.clear();
        accumulatedCharacters_ = 0;
        socketEnded_ = false;
        resampler_.reset();

        platform::WebSocketRequest request;
        request.url = listenURL();
        request.headers = {{"Authorization", "Token " + apiKey_}};
        request.timeoutSeconds = 60;
        platform::WebSocketEvents events;
        events.opened = [] { log(platform::LogLevel::info, "DeepgramLiveRecognizer: WebSocket opened"); };
        events.message = [this](std::string data, bool) { handleMessage(data); };
        events.closed = [this](int code) { handleClosed(code); };
        events.failed = [this](std::string description) { handleFailure(description); };
        try {
            webSocket_ = std::make_unique<platform::WebSocket>(std::move(request), std::move(events));
            running_ = true;
        } catch (const platform::WebSocketError& error) {
            refusal =
                error.kind() == platform::WebSocketError::Kind::insecureURL ? error.what() : "Invalid Deepgram URL";
        }
    }
    if (refusal) {
        if (onError) onError(*refusal);
        return;
    }

    std::weak_ptr<int> alive = alive_;
    keepAlive_ = scheduler_.every(keepAliveInterval, [this, alive] {
        if (alive.lock()) sendKeepAlive();
    });
    log(platform::LogLevel::info,
        "DeepgramLiveRecognizer: connecting to nova-3 (" + language_ + ", " + std::to_string(sampleRate_) + "Hz)");
}

void DeepgramLiveRecognizer::append(std::span<const float> samples, double bufferSampleRate, int channelCount) {
    if (channelCount < 1 || !std::isfinite(bufferSampleRate) || bufferSampleRate <= 0) return;
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channelCount);

    std::lock_guard lock(mutex_);
    if (!running_ || !webSocket_) return;

    std::vector<float> firstChannel;
    std::span<const float> mono = samples.first(frames);
    if (channelCount > 1) {
        firstChannel.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) firstChannel[i] = samples[i * static_cast<std::size_t>(channelCount)];
        mono = firstChannel;
    }

    std::vector<float> converted;
    if (sampleRate_ > 0 && bufferSampleRate != sampleRate_) {
        std::vector<float> tail;
        if (resampler_ && resampler_->inputRate() != bufferSampleRate) {
            tail = resampler_->flush();
            resampler_.reset();
        }
        if (!resampler_) resampler_ = std::make_unique<MonoStreamResampler>(bufferSampleRate, sampleRate_);
        converted = resampler_->process(mono);
        if (!tail.empty()) converted.insert(converted.begin(), tail.begin(), tail.end());
        mono = converted;
    }
    // An empty binary message would read as the end of the stream.
    if (mono.empty()) return;

    webSocket_->sendBinary(littleEndianPCM(mono), [](std::optional<std::string> error) {
        if (error) log(platform::LogLevel::error, "DeepgramLiveRecognizer: send error: " + *error);
    });
    const long count = ++appendCount_;
    if (count % 100 == 1)
        log(platform::LogLevel::info, "DeepgramLiveRecognizer: sent chunk #" + std::to_string(count) + ", " +
                                          std::to_string(mono.size()) + " frames");
}

std::string DeepgramLiveRecognizer::stop() {
    return finish(true);
}

std::string DeepgramLiveRecognizer::finish(bool awaitFinalResults) {
    std::unique_ptr<platform::WebSocket> socket;
    platform::Subscription keepAlive;
    std::vector<float> tail;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return accumulatedTranscript_;
        running_ = false;
        keepAlive = std::move(keepAlive_);
        socket = std::move(webSocket_);
        if (resampler_) tail = resampler_->flush();
        resampler_.reset();
        finishing_ = awaitFinalResults && socket && !socketEnded_;
    }
    keepAlive.cancel();
    if (socket) {
        // The audio the resampler still held belongs before the end of the stream.
        if (!tail.empty()) socket->sendBinary(littleEndianPCM(tail));
        socket->sendText(closeStreamMessage);
    }
    std::string transcript;
    {
        std::unique_lock lock(mutex_);
        // The service answers the end of the stream with the results of the
        // phrase it still held and then closes; a silent service costs no
        // more than the limit, and what is final already stays.
        if (finishing_) socketEndedChanged_.wait_for(lock, finalResultsLimit_, [this] { return socketEnded_; });
        finishing_ = false;
        transcript = accumulatedTranscript_;
    }
    if (socket) {
        socket->close(normalClosure);
        socket.reset();
    }
    log(platform::LogLevel::info, "DeepgramLiveRecognizer: stopped, transcript=" +
                                      std::to_string(unicode_text::characterCount(transcript)) + " chars");
    return transcript;
}

bool DeepgramLiveRecognizer::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string DeepgramLiveRecognizer::fullTranscript() const {
    std::lock_guard lock(mutex_);
    return accumulatedTranscript_;
}

void DeepgramLiveRecognizer::sendKeepAlive() {
    platform::Subscription finished;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            // The service closed the run: this loop ends here, on the scheduler's thread.
            finished = std::move(keepAlive_);
        } else if (webSocket_) {
            webSocket_->sendText(keepAliveMessage);
        }
    }
}

void DeepgramLiveRecognizer::handleMessage(const std::string& text) {
    const auto message = platform::parseJsonOrDiscarded(text);
    if (message.is_discarded() || !message.is_object()) return;
    const auto typeField = message.find("type");
    const std::string type =
        typeField != message.end() && typeField->is_string() ? typeField->get<std::string>() : std::string();

    if (type == "Results") {
        const auto transcript = resultTranscript(message);
        // An interim segment is a guess that later results revise; only final
        // segments join the transcript that is handed on.
        if (!transcript || !flag(message, "is_final")) return;
        std::string report;
        std::size_t accumulatedCharacters = 0;
        {
            std::lock_guard lock(mutex_);
            if (!running_ && !finishing_) return;
            if (!accumulatedTranscript_.empty()) {
                accumulatedTranscript_ += ' ';
                ++accumulatedCharacters_;
            }
            accumulatedTranscript_ += *transcript;
            accumulatedCharacters_ += unicode_text::characterCount(*transcript);
            log(platform::LogLevel::info, "DeepgramLiveRecognizer: FINAL: " + firstCharacters(*transcript, 80));
            report = accumulatedTranscript_;
            accumulatedCharacters = accumulatedCharacters_;
        }
        reportPartial(std::move(report));
        if (flag(message, "speech_final"))
            log(platform::LogLevel::info,
                "DeepgramLiveRecognizer: speech_final at " + std::to_string(accumulatedCharacters) + " chars");
    } else if (type == "Metadata") {
        const auto id = message.find("request_id");
        const std::string requestId = id != message.end() && id->is_string() ? id->get<std::string>() : "?";
        log(platform::LogLevel::info, "DeepgramLiveRecognizer: connected (request_id=" + requestId + ")");
    }
}

void DeepgramLiveRecognizer::handleClosed(int code) {
    log(platform::LogLevel::info, "DeepgramLiveRecognizer: WebSocket closed (" + std::to_string(code) + ")");
    {
        std::lock_guard lock(mutex_);
        socketEnded_ = true;
        socketEndedChanged_.notify_all();
        if (!running_) return;  // after a stop the service's close is expected
        running_ = false;
    }
    reportError("Deepgram connection closed");
}

void DeepgramLiveRecognizer::handleFailure(const std::string& description) {
    {
        std::lock_guard lock(mutex_);
        socketEnded_ = true;
        socketEndedChanged_.notify_all();
        if (!running_) return;
    }
    log(platform::LogLevel::error, "DeepgramLiveRecognizer: receive error: " + description);
    reportError(description);
}

void DeepgramLiveRecognizer::reportPartial(std::string text) {
    std::weak_ptr<int> alive = alive_;
    platform::postToMain([this, alive, text = std::move(text)] {
        if (alive.lock() && onPartialTranscript) onPartialTranscript(text);
    });
}

void DeepgramLiveRecognizer::reportError(std::string text) {
    std::weak_ptr<int> alive = alive_;
    platform::postToMain([this, alive, text = std::move(text)] {
        if (alive.lock() && onError) onError(text);
    });
}

}  // namespace rilo
