// The PocketSphinx recogniser with Debian's model, on espeak-ng speech.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/speech/PocketSphinxRecognizer.h"
#include "tests/audio/SpeechAudio.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Collects what a task reports and waits for its end.
class Outcome {
public:
    SpeechRecognitionHandler handler() {
        return [this](const std::optional<SpeechRecognitionResult>& result,
                      const std::optional<SpeechRecognitionError>& error) {
            std::lock_guard lock(mutex_);
            if (result && !result->isFinal) partials.push_back(result->formattedString);
            if (result && result->isFinal) finalText = result->formattedString;
            if (error) errorCode = error->code();
            if ((result && result->isFinal) || error) {
                done = true;
                changed_.notify_all();
            }
        };
    }
    bool wait(std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done; });
    }

    std::vector<std::string> partials;
    std::optional<std::string> finalText;
    std::optional<long> errorCode;
    bool done = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

std::shared_ptr<SpeechRecognizer> english() {
    auto recognizer = PocketSphinxRecognizer::make("en-US");
    EXPECT_TRUE(recognizer && recognizer->isAvailable());
    return recognizer;
}

}  // namespace

TEST(PocketSphinxRecognizer, EveryEnglishLocaleUsesTheModelAndOthersHaveNone) {
    for (const char* locale : {"en-US", "en-GB", "en-IN", "en", "EN_us"})
        EXPECT_TRUE(PocketSphinxRecognizer::make(locale)) << locale;
    for (const char* locale : {"fr-FR", "es-ES", "zh-CN", "eng", "e", "", "en-"})
        EXPECT_FALSE(PocketSphinxRecognizer::make(locale)) << locale;

    const auto installed = PocketSphinxRecognizer::make("en-IN");
    EXPECT_EQ(installed->authorizationStatus(), SpeechAuthorizationStatus::authorized);
    const auto missing = PocketSphinxRecognizer::make("en-US", "/nonexistent/model");
    EXPECT_FALSE(missing->isAvailable());
    std::optional<SpeechAuthorizationStatus> answer;
    missing->requestAuthorization([&](SpeechAuthorizationStatus status) { answer = status; });
    EXPECT_EQ(answer, SpeechAuthorizationStatus::denied);
}

TEST(PocketSphinxRecognizer, TranscribesRecordedSpeechAtAnyRate) {
    testaudio::ScratchFolder folder;
    const auto recognizer = english();
    for (const int rate : {16000, 44100}) {
        const auto speech = testaudio::makeSpeech(folder.path(), "file" + std::to_string(rate),
                                                  "the weather today is sunny and warm", rate);
        Outcome outcome;
        auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{speech, false}, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(outcome.finalText) << rate;
        EXPECT_FALSE(outcome.finalText->empty());
        EXPECT_TRUE(outcome.partials.empty()) << "partial results were not asked for";
    }
}

TEST(PocketSphinxRecognizer, ReportsNoSpeechForSilenceAndUnreadableAudio) {
    testaudio::ScratchFolder folder;
    const auto recognizer = english();
    const auto silence = testaudio::makeTone(folder.path(), "silence", 1.5, 0);
    const auto garbage = folder.path() / "garbage.wav";
    std::ofstream(garbage) << "not audio at all";
    struct Case {
        std::filesystem::path file;
        long code;
    };
    for (const Case& c : {Case{silence, SpeechRecognitionError::noSpeechDetected},
                          Case{garbage, SpeechRecognitionError::audioUnreadable},
                          Case{folder.path() / "missing.wav", SpeechRecognitionError::audioUnreadable}}) {
        Outcome outcome;
        auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{c.file}, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.finalText) << c.file;
        EXPECT_EQ(outcome.errorCode, c.code) << c.file;
    }
}

TEST(PocketSphinxRecognizer, LiveAudioGivesFinishedPhrasesThenAFinalText) {
    // Two phrases with a pause between them, at a rate the request converts.
    testaudio::ScratchFolder folder;
    const auto first = testaudio::makeSpeech(folder.path(), "first", "please send the quarterly report", 44100);
    const auto pause = testaudio::makeTone(folder.path(), "pause", 1.0, 0, 44100);
    const auto second = testaudio::makeSpeech(folder.path(), "second", "to the finance team before friday", 44100);
    const auto both = folder.path() / "both.wav";
    testaudio::run({"sox", first.string(), pause.string(), second.string(), both.string()});
    const auto speech = testaudio::readWav(both);
    const auto recognizer = english();
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome outcome;
    auto task = recognizer->recognitionTask(request, outcome.handler());
    for (std::size_t at = 0; at < speech.samples.size(); at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, speech.samples.size() - at);
        request->append(AudioPCMBuffer::fromInterleaved({44100, 1}, std::span(speech.samples).subspan(at, count)));
    }
    request->endAudio();
    ASSERT_TRUE(outcome.wait());

    // A partial result holds the phrases closed at a pause, never a guess at
    // the open one, so each extends the one before and the final extends them.
    ASSERT_FALSE(outcome.partials.empty());
    for (std::size_t i = 1; i < outcome.partials.size(); ++i)
        EXPECT_TRUE(outcome.partials[i].starts_with(outcome.partials[i - 1] + " ")) << outcome.partials[i];
    ASSERT_TRUE(outcome.finalText);
    const std::string& last = outcome.partials.back();
    EXPECT_TRUE(*outcome.finalText == last || outcome.finalText->starts_with(last + " "))
        << last << " | " << *outcome.finalText;
    EXPECT_GT(std::count(outcome.finalText->begin(), outcome.finalText->end(), ' '), 4) << *outcome.finalText;
}

TEST(PocketSphinxRecognizer, ACancelledTaskReportsNothingMore) {
    const auto recognizer = english();
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome outcome;
    auto task = recognizer->recognitionTask(request, outcome.handler());
    task->cancel();
    request->append(AudioPCMBuffer::fromInterleaved({16000, 1}, std::vector<float>(16000, 0.1f)));
    request->endAudio();
    task.reset();
    EXPECT_FALSE(outcome.done);

    // Cancelled while waiting for audio that never ends: the task stops
    // waiting, reports nothing, and can be destroyed.
    auto open = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome unanswered;
    auto waiting = recognizer->recognitionTask(open, unanswered.handler());
    open->append(AudioPCMBuffer::fromInterleaved({16000, 1}, std::vector<float>(4000, 0.0f)));
    std::this_thread::sleep_for(100ms);
    waiting->cancel();
    waiting.reset();
    EXPECT_FALSE(unanswered.done);
}
