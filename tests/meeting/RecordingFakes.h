// Stand-ins for what a meeting recording drives: the streaming token, the
// three kinds of live recogniser, the system-audio capture, the microphone
// recorder and the batch engine. Each records what it was asked and answers
// what the test scripts; the recognisers speak when the test says so.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/RecorderPort.h"
#include "meeting/MeetingLiveRecognizer.h"
#include "meeting/SystemAudioSource.h"
#include "stt/SpeechEngineProtocol.h"

namespace meetingtest {

struct FakeRecognizer final : rilo::MeetingLiveRecognizer {
    std::string kind;  // "cloud", "onDevice" or "platform"
    std::string apiKey;
    int sampleRate = 0;
    std::string language;
    std::string setupError;        // setup() throws it when set
    std::string startError;        // start() reports it through onError when set
    std::string finalText;         // stop() returns it, and reports it before returning when set
    bool reportsFinalText = true;  // false: only returned, as the on-device recogniser does
    bool setUp = false, started = false, stopped = false;
    std::atomic<int> buffers = 0;  // counted on the audio threads
    TextCallback onText, onError;
    std::function<void()> whenStopped;

    void setup() override {
        if (!setupError.empty()) throw std::runtime_error(setupError);
        setUp = true;
    }
    void setOnPartialTranscript(TextCallback callback) override { onText = std::move(callback); }
    void setOnError(TextCallback callback) override { onError = std::move(callback); }
    void start() override {
        started = true;
        if (!startError.empty() && onError) onError(startError);
    }
    void append(const platform::AudioPCMBuffer&) override { ++buffers; }
    std::string stop() override {
        stopped = true;
        if (whenStopped) whenStopped();
        if (!finalText.empty() && reportsFinalText && onText) onText(finalText);
        return finalText;
    }
    void say(const std::string& text) const { onText(text); }
};

// Every recogniser the manager made, in order; `prepare` scripts each new one.
struct RecognizerShop {
    std::vector<std::shared_ptr<FakeRecognizer>> made;
    std::function<void(FakeRecognizer&)> prepare = [](FakeRecognizer&) {};

    rilo::MeetingLiveRecognizer::Factory factory() {
        rilo::MeetingLiveRecognizer::Factory f;
        f.makeCloud = [this](const std::string& key, int rate, const std::string& language) {
            auto r = make("cloud");
            r->apiKey = key;
            r->sampleRate = rate;
            r->language = language;
            return r;
        };
        f.makeOnDevice = [this] { return make("onDevice"); };
        f.makePlatform = [this](const std::string& locale) {
            auto r = make("platform");
            r->language = locale;
            return r;
        };
        return f;
    }
    [[nodiscard]] std::vector<std::shared_ptr<FakeRecognizer>> ofKind(const std::string& kind) const {
        std::vector<std::shared_ptr<FakeRecognizer>> found;
        for (const auto& r : made)
            if (r->kind == kind) found.push_back(r);
        return found;
    }

private:
    std::shared_ptr<FakeRecognizer> make(const std::string& kind) {
        auto r = std::make_shared<FakeRecognizer>();
        r->kind = kind;
        prepare(*r);
        made.push_back(r);
        return r;
    }
};

inline platform::AudioPCMBuffer silentBuffer(double rate) {
    platform::AudioFormat format;
    format.sampleRate = rate;
    std::vector<float> samples(160, 0.0f);
    return platform::AudioPCMBuffer::fromInterleaved(format, samples);
}

struct FakeSystemAudio final : rilo::SystemAudioSource {
    std::optional<std::string> startError;  // startCapture() throws it when set
    std::optional<rilo::RecordingBytes> captured = rilo::RecordingBytes(6400, 0);
    BufferCallback callback;
    std::shared_ptr<rilo::LevelStream> levels;
    bool capturing = false;
    int starts = 0, stops = 0;

    void setOnAudioBuffer(BufferCallback c) override { callback = std::move(c); }
    std::shared_ptr<rilo::LevelStream> startCapture() override {
        ++starts;
        if (startError) throw std::runtime_error(*startError);
        capturing = true;
        levels = rilo::LevelStream::make();
        return levels;
    }
    std::optional<rilo::RecordingBytes> stopCapture() override {
        ++stops;
        callback = nullptr;
        if (!capturing) return std::nullopt;
        capturing = false;
        levels->finish();
        return captured;
    }
    void play() const {
        if (callback) callback(silentBuffer(16000));
    }
};

struct FakeMicrophone final : rilo::RecorderPort {
    bool recording = false;
    bool startFails = false;
    std::optional<rilo::RecordingBytes> recorded = rilo::RecordingBytes(3200, 0);
    BufferCallback callback;
    std::shared_ptr<rilo::LevelStream> levels;
    int starts = 0, stops = 0;

    std::shared_ptr<rilo::LevelStream> startRecording() override {
        ++starts;
        if (startFails || recording) return rilo::LevelStream::makeFinished();
        recording = true;
        levels = rilo::LevelStream::make();
        return levels;
    }
    std::optional<rilo::RecordingBytes> stopRecording() override {
        ++stops;
        if (!recording) return std::nullopt;
        recording = false;
        if (levels) levels->finish();
        return recorded;
    }
    bool isRecording() const override { return recording; }
    void setBufferCallback(BufferCallback c) override { callback = std::move(c); }
    void preWarm() override {}
    bool hasMicrophonePermission() override { return true; }
    bool requestMicrophonePermission() override { return true; }
    void speak() const {
        if (callback) callback(silentBuffer(48000));
    }
};

struct FakeEngine final : rilo::SpeechEngineProtocol {
    std::optional<std::string> answer = "Hello there. How are you?";  // throws when empty
    std::vector<std::size_t> transcribed;                             // byte counts asked for
    int lastRate = 0;
    std::function<void()> whileTranscribing;  // runs inside each transcription

    bool setup() override { return true; }
    std::string transcribe(std::span<const std::uint8_t> audio, int rate) override {
        transcribed.push_back(audio.size());
        lastRate = rate;
        if (whileTranscribing) whileTranscribing();
        if (!answer) throw std::runtime_error("recogniser failed");
        return *answer;
    }
};

}  // namespace meetingtest
