// The real live recognisers behind the meeting manager's one shape: the cloud
// streaming recogniser, the on-device streaming recogniser and the platform
// live recogniser.
#include "meeting/MeetingLiveRecognizer.h"
#include "stt/LiveRecognizer.h"
#include "stt/StreamingParakeetRecognizer.h"
#include "stt/cloud/DeepgramLiveRecognizer.h"

namespace rilo {

namespace {

class CloudRecognizer final : public MeetingLiveRecognizer {
public:
    CloudRecognizer(const std::string& apiKey, int sampleRate, const std::string& language,
                    platform::Scheduler& scheduler)
        : recognizer_(apiKey, sampleRate, language, scheduler) {}

    void setOnPartialTranscript(TextCallback callback) override {
        recognizer_.onPartialTranscript = std::move(callback);
    }
    void setOnError(TextCallback callback) override { recognizer_.onError = std::move(callback); }
    void start() override { recognizer_.start(); }
    // The microphone's blocks come at the device's own rate; the recogniser
    // converts them to the rate the service was opened for.
    void append(const platform::AudioPCMBuffer& buffer) override {
        recognizer_.append(buffer.samples(), buffer.format().sampleRate, buffer.format().channelCount);
    }
    std::string stop() override { return recognizer_.stop(); }

private:
    DeepgramLiveRecognizer recognizer_;
};

class OnDeviceRecognizer final : public MeetingLiveRecognizer {
public:
    void setup() override { recognizer_.setup(); }
    void setOnPartialTranscript(TextCallback callback) override {
        recognizer_.setOnPartialTranscript(std::move(callback));
    }
    void setOnError(TextCallback callback) override { recognizer_.setOnError(std::move(callback)); }
    void start() override { recognizer_.start(); }
    void append(const platform::AudioPCMBuffer& buffer) override { recognizer_.append(buffer); }
    std::string stop() override { return recognizer_.stop(); }

private:
    StreamingParakeetRecognizer recognizer_;
};

class PlatformRecognizer final : public MeetingLiveRecognizer {
public:
    PlatformRecognizer(const std::string& locale, platform::Scheduler& scheduler) : recognizer_(locale, scheduler) {}

    void setOnPartialTranscript(TextCallback callback) override {
        recognizer_.setOnPartialTranscript(std::move(callback));
    }
    void setOnError(TextCallback callback) override { recognizer_.setOnError(std::move(callback)); }
    void start() override { recognizer_.start(); }
    void append(const platform::AudioPCMBuffer& buffer) override { recognizer_.append(buffer); }
    std::string stop() override {
        recognizer_.stop();
        return recognizer_.fullTranscript();
    }

private:
    LiveRecognizer recognizer_;
};

}  // namespace

MeetingLiveRecognizer::Factory MeetingLiveRecognizer::realRecognizers(platform::Scheduler& mainScheduler) {
    platform::Scheduler* scheduler = &mainScheduler;
    Factory factory;
    factory.makeCloud = [scheduler](const std::string& apiKey, int sampleRate, const std::string& language) {
        return std::make_shared<CloudRecognizer>(apiKey, sampleRate, language, *scheduler);
    };
    factory.makeOnDevice = [] { return std::make_shared<OnDeviceRecognizer>(); };
    factory.makePlatform = [scheduler](const std::string& locale) {
        return std::make_shared<PlatformRecognizer>(locale, *scheduler);
    };
    return factory;
}

}  // namespace rilo
