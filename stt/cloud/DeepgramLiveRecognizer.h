// Live transcription of one side of a meeting through the cloud streaming
// speech service: audio goes out over a web socket as 16-bit PCM and the
// service's final results come back as the growing transcript (its interim
// guesses are revised by later results, so they are not handed on). A stop
// tells the service the audio has ended and waits a short while for the
// results of the last phrase, so that what was said just before the end is
// kept.
// The meeting manager makes one per side when the web service hands out a
// streaming credential.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace platform {
class WebSocket;
}

namespace rilo {

class MonoStreamResampler;

class DeepgramLiveRecognizer {
public:
    // Where the streaming service lives unless the settings say otherwise.
    static constexpr const char* defaultServiceAddress = "wss://api.deepgram.com";
    // How long a stop waits for the service to finish the last phrase and
    // close; the service normally answers well within it.
    static constexpr platform::Seconds defaultFinalResultsLimit{3.0};

    // `apiKey` is the streaming credential (never logged); `sampleRate` the
    // rate the service is told to expect, which every buffer is converted to.
    // Keep-alives run on `scheduler`; results come back through
    // platform::postToMain. `finalResultsLimit` bounds the wait in stop().
    DeepgramLiveRecognizer(std::string apiKey, int sampleRate, std::string language, platform::Scheduler& scheduler,
                           std::string serviceAddress = defaultServiceAddress,
                           platform::Seconds finalResultsLimit = defaultFinalResultsLimit);
    ~DeepgramLiveRecognizer();
    DeepgramLiveRecognizer(const DeepgramLiveRecognizer&) = delete;
    DeepgramLiveRecognizer& operator=(const DeepgramLiveRecognizer&) = delete;

    // Opens the socket and returns at once; nothing happens while running.
    void start();
    // Sends channel 0 of interleaved float samples captured at `bufferSampleRate`
    // (converted to the declared rate first); nothing happens unless running.
    void append(std::span<const float> samples, double bufferSampleRate, int channelCount = 1);
    // Sends the close-stream message, waits up to the final-results limit for
    // the service's last results and its close, then closes the socket with
    // 1000 and returns the final text of the run. When the service does not
    // answer in time or the connection is gone, it returns the text so far.
    // Blocks; returns the current text at once unless running.
    std::string stop();

    [[nodiscard]] bool isRunning() const;
    // The final segments of the current or last run, joined by blanks.
    [[nodiscard]] std::string fullTranscript() const;

    // The final segments so far, joined by blanks, on the main queue.
    std::function<void(const std::string&)> onPartialTranscript;
    // An error text, on the main queue (a refused address: at once, on the caller's thread).
    std::function<void(const std::string&)> onError;

    // The address this recogniser connects to (no credential in it).
    [[nodiscard]] std::string listenURL() const;

private:
    std::string finish(bool awaitFinalResults);
    void handleMessage(const std::string& text);
    void handleClosed(int code);
    void handleFailure(const std::string& description);
    void sendKeepAlive();
    void reportPartial(std::string text);
    void reportError(std::string text);

    const std::string apiKey_;
    const int sampleRate_;
    const std::string language_;
    const std::string serviceAddress_;
    const platform::Seconds finalResultsLimit_;
    platform::Scheduler& scheduler_;

    mutable std::mutex mutex_;
    bool running_ = false;
    // Between the close-stream message and the end of the wait: final
    // results are still taken, and the service's close is no error.
    bool finishing_ = false;
    // The socket reported its close or failure; nothing more will arrive.
    bool socketEnded_ = false;
    std::condition_variable socketEndedChanged_;
    std::unique_ptr<platform::WebSocket> webSocket_;
    std::string accumulatedTranscript_;
    std::size_t accumulatedCharacters_ = 0;  // kept as segments arrive, not recounted
    std::unique_ptr<MonoStreamResampler> resampler_;
    platform::Subscription keepAlive_;
    std::atomic<long> appendCount_{0};

    // Work posted to the main queue checks this before touching the recogniser.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace rilo
