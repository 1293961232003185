// The platform live recogniser: its restarts, accumulated transcript and
// overlap removal with a scripted recogniser on virtual time; and with the
// real recogniser, finished phrases for pushed speech, recordings of read
// speech longer than one task, and a stop in the middle of a phrase.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/ManualScheduler.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "stt/LiveRecognizer.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/stt/FakeRecognizer.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using namespace std::chrono_literals;

namespace {

struct Rig {
    platform::ManualScheduler main;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    LiveRecognizer live{"en-IN", main, factoryOf(recognizer)};
    std::vector<std::string> texts;

    Rig() {
        live.setOnPartialTranscript([this](const std::string& text) { texts.push_back(text); });
        live.start();
    }
    std::size_t tasks() const { return recognizer->liveHandlers.size(); }
};

// The real recogniser's text for a whole file, decoded in one task.
std::string batchText(const std::filesystem::path& file) {
    std::promise<std::string> text;
    auto task = platform::PocketSphinxRecognizer::make("en-US")->recognitionTask(
        platform::SpeechURLRecognitionRequest{file, false},
        [&text, done = false](const std::optional<platform::SpeechRecognitionResult>& result,
                              const std::optional<platform::SpeechRecognitionError>& error) mutable {
            if (done || !(error || (result && result->isFinal))) return;
            done = true;
            text.set_value(result ? result->formattedString : std::string());
        });
    return text.get_future().get();
}

// Appends `samples` as the recorder would, in blocks, without waiting.
void feed(LiveRecognizer& live, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, samples.size() - at);
        live.append(platform::AudioPCMBuffer::fromInterleaved({16000, 1}, std::span(samples).subspan(at, count)));
    }
}

// A recogniser whose next task start can be held, as a busy platform holds
// it, and whose tasks finish their open phrase when told the audio has ended.
class HeldRecognizer final : public FakeRecognizer {
public:
    std::string openPhrase;  // what each task still holds when it is finished

    void holdNextStart() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = holding_ = false;
        changed_.notify_all();
    }
    std::unique_ptr<platform::SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request,
        platform::SpeechRecognitionHandler handler) override {
        (void)FakeRecognizer::recognitionTask(std::move(request), handler);
        std::unique_lock lock(mutex_);
        if (hold_) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
        }
        return std::make_unique<FinishingTask>(std::move(handler), openPhrase);
    }

private:
    struct FinishingTask final : platform::SpeechRecognitionTask {
        FinishingTask(platform::SpeechRecognitionHandler handler, std::string phrase)
            : handler(std::move(handler)), phrase(std::move(phrase)) {}
        void cancel() override { cancelled = true; }
        void finish() override {
            if (!cancelled) handler(platform::SpeechRecognitionResult{phrase, true}, std::nullopt);
        }
        platform::SpeechRecognitionHandler handler;
        std::string phrase;
        bool cancelled = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false, holding_ = false;
};

// The texts a real live recogniser hands on, with every one extending the
// one before: finished text is never revised.
struct RealLive {
    platform::ManualScheduler main;
    LiveRecognizer live{"en-IN", main};
    std::vector<std::string> texts;

    RealLive() {
        live.setOnPartialTranscript([this](const std::string& text) {
            if (!texts.empty()) {
                EXPECT_TRUE(text.starts_with(texts.back() + " ")) << texts.back() << " | " << text;
            }
            texts.push_back(text);
        });
        live.start();
    }
};

}  // namespace

TEST(LiveRecognizer, RestartsAfterEachTaskAndAccumulatesTheirTexts) {
    Rig rig;
    ASSERT_TRUE(rig.live.isRunning());
    ASSERT_EQ(rig.tasks(), 1u);
    EXPECT_TRUE(rig.recognizer->liveRequests[0]->shouldReportPartialResults);
    EXPECT_TRUE(rig.recognizer->liveRequests[0]->addsPunctuation);

    rig.recognizer->say(0, "Hello", false);
    rig.recognizer->say(0, "Hello there", true);
    rig.main.runPending();
    EXPECT_EQ(rig.texts, (std::vector<std::string>{"Hello", "Hello there"}));
    rig.main.advance(platform::Seconds(0.19));
    EXPECT_EQ(rig.tasks(), 1u) << "the first restart waits 0.2 s";
    rig.main.advance(platform::Seconds(0.02));
    ASSERT_EQ(rig.tasks(), 2u);
    EXPECT_EQ(rig.recognizer->liveRequests[1], rig.recognizer->liveRequests[0])
        << "one request carries the run, so no audio is lost between tasks";

    rig.recognizer->say(1, "How are you", true);
    rig.main.advance(platform::Seconds(0.1));
    ASSERT_EQ(rig.tasks(), 3u) << "later restarts wait 0.1 s";
    EXPECT_EQ(rig.live.fullTranscript(), "Hello there How are you");

    rig.recognizer->say(2, "I am", false);
    rig.main.runPending();
    EXPECT_EQ(rig.texts.back(), "Hello there How are you I am");
    EXPECT_EQ(rig.live.fullTranscript(), "Hello there How are you I am");

    rig.live.start();  // already running: nothing changes
    EXPECT_EQ(rig.tasks(), 3u);
    EXPECT_EQ(rig.live.fullTranscript(), "Hello there How are you I am");

    rig.recognizer->fail(2, "The connection dropped");  // an error ends a task like a final result
    rig.main.advance(platform::Seconds(0.1));
    EXPECT_EQ(rig.tasks(), 4u);
    EXPECT_EQ(rig.live.fullTranscript(), "Hello there How are you I am");
}

TEST(LiveRecognizer, KeepsARestartedTasksTextWholeEvenWhenItRepeatsThePreviousEnd) {
    // The next task hears only audio that no task heard before it, so words
    // that repeat the previous end were spoken again and stay.
    Rig rig;
    rig.recognizer->say(0, "So we agreed on the budget", true);
    rig.main.advance(platform::Seconds(0.2));
    rig.recognizer->say(1, "On the budget for next year", false);
    rig.main.runPending();
    EXPECT_EQ(rig.texts.back(), "So we agreed on the budget On the budget for next year");
}

TEST(LiveRecognizer, AnEmptyFinalChangesNoTextAndStillRestarts) {
    Rig rig;
    rig.recognizer->say(0, "", true);
    rig.main.advance(platform::Seconds(0.2));
    EXPECT_TRUE(rig.texts.empty());
    EXPECT_EQ(rig.tasks(), 2u);
    EXPECT_EQ(rig.live.fullTranscript(), "");
}

TEST(LiveRecognizer, StopKeepsTheTextAndCancelsAPendingRestart) {
    Rig rig;
    rig.recognizer->say(0, "first words", true);
    rig.live.stop();
    rig.main.advance(platform::Seconds(1));
    EXPECT_FALSE(rig.live.isRunning());
    EXPECT_EQ(rig.tasks(), 1u);
    EXPECT_EQ(rig.live.fullTranscript(), "first words");
    std::vector<std::int16_t> samples;
    EXPECT_FALSE(rig.recognizer->liveRequests[0]->takeAudio(samples, {})) << "the audio was ended";
    rig.live.append(platform::AudioPCMBuffer::fromInterleaved({16000, 1}, std::vector<float>(160)));  // dropped

    rig.live.start();
    EXPECT_EQ(rig.tasks(), 2u);
    EXPECT_EQ(rig.live.fullTranscript(), "") << "a new start clears the texts";
}

TEST(LiveRecognizer, AStopThatMeetsARestartFinishesTheTaskTheRestartIsMaking) {
    // The restart runs on the scheduler's thread and the stop on a worker:
    // the stop waits for the restart, then finishes the task it made, so the
    // open phrase arrives once and nothing arrives after the stop.
    platform::ManualScheduler main;
    auto recognizer = std::make_shared<HeldRecognizer>();
    LiveRecognizer live("en-IN", main, factoryOf(recognizer));
    std::vector<std::string> texts;
    live.setOnPartialTranscript([&](const std::string& text) { texts.push_back(text); });
    live.start();
    recognizer->say(0, "first words", true);
    main.runPending();
    recognizer->openPhrase = "second words";

    recognizer->holdNextStart();
    std::thread restarting([&] { main.advance(platform::Seconds(LiveRecognizer::firstRestartDelay)); });
    recognizer->waitUntilHeld();
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        live.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "the stop went ahead while the restart was making its task";
    recognizer->release();
    restarting.join();
    stopping.join();

    main.runPending();
    EXPECT_EQ(texts, (std::vector<std::string>{"first words", "first words second words"}));
    EXPECT_EQ(live.fullTranscript(), "first words second words");
    main.advance(platform::Seconds(1));
    EXPECT_EQ(texts.size(), 2u) << "nothing arrives after the stop";
    EXPECT_EQ(recognizer->liveHandlers.size(), 2u) << "no task starts after the stop";
}

TEST(LiveRecognizer, StartWithoutAnAvailableRecognizerReportsTheError) {
    platform::ManualScheduler main;
    auto unavailable = std::make_shared<FakeRecognizer>();
    unavailable->available = false;
    for (const auto& [language, recognizer] :
         {std::pair{"fr-FR", std::make_shared<FakeRecognizer>()}, std::pair{"en-IN", unavailable}}) {
        LiveRecognizer live(language, main, factoryOf(recognizer));
        std::vector<std::string> errors;
        live.setOnError([&](const std::string& message) { errors.push_back(message); });
        live.start();
        EXPECT_FALSE(live.isRunning());
        EXPECT_EQ(errors,
                  (std::vector<std::string>{
                      "SFSpeechRecognizer not available — check that the pocketsphinx-en-us package is installed"}));
        EXPECT_TRUE(recognizer->liveHandlers.empty());
    }
}

TEST(LiveRecognizer, ReportsGrowingPartialsForPushedSpeech) {
    testaudio::ScratchFolder folder;
    const auto speech = testaudio::readWav(testaudio::makeSpeech(
        folder.path(), "meeting", "let us review the action items from last week and assign new owners", 16000));
    platform::ManualScheduler main;
    LiveRecognizer live("en-IN", main);
    std::vector<std::string> texts;
    live.setOnPartialTranscript([&](const std::string& text) { texts.push_back(text); });
    live.start();
    ASSERT_TRUE(live.isRunning());

    // Pushed in real time, as the recorder would deliver it, with the pause
    // after the last word that closes the phrase.
    auto samples = speech.samples;
    samples.resize(samples.size() + 2 * 16000, 0.0f);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, samples.size() - at);
        live.append(platform::AudioPCMBuffer::fromInterleaved({16000, 1}, std::span(samples).subspan(at, count)));
        std::this_thread::sleep_until(started + std::chrono::microseconds((at + count) * 1000000 / 16000));
        main.runPending();
    }
    // The closed phrase is handed on before any stop, however late a loaded
    // machine decodes it.
    (void)testsupport::waitUntil(
        [&] {
            main.runPending();
            return !texts.empty();
        },
        testsupport::decodingBound(static_cast<double>(samples.size()) / 16000), 50ms);
    ASSERT_FALSE(texts.empty()) << "no finished phrase before the stop";
    live.stop();
    main.runPending();

    // Only finished phrases are handed on, so every text extends the one
    // before it, and the stop delivers the last one.
    ASSERT_FALSE(texts.empty());
    for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_TRUE(texts[i].starts_with(texts[i - 1] + " ")) << texts[i];
    const auto wordsIn = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    };
    EXPECT_GE(wordsIn(texts.back()), 5u) << texts.back();
    EXPECT_EQ(live.fullTranscript(), texts.back());
}

TEST(LiveRecognizer, HearsEveryWordOfAStreamLongerThanOneTask) {
    // Read speech with a short pause after each recording, past 60 s.
    testaudio::ScratchFolder folder;
    const auto stream = testaudio::readSpeechInTurn(folder.path(), "stream", {"numbers", "something"}, 9);
    const auto audio = testaudio::readWav(stream);
    ASSERT_GT(audio.seconds(), platform::PocketSphinxRecognizer::maximumTaskSeconds + 5);

    // The recorder keeps delivering after the last word: the pause that
    // closes the last phrase, without an end of the audio.
    auto fed = audio.samples;
    fed.resize(fed.size() + 2 * 16000, 0.0f);
    const std::string expected = batchText(stream);
    RealLive real;
    feed(real.live, fed);
    // The first task ends at the first pause after its limit; its successor
    // starts on the main thread's clock and takes up the audio after it, so
    // every word arrives before any stop, however late a loaded machine
    // decodes them. Texts only grow, so one that does not begin the expected
    // text already shows a word lost or changed.
    const auto heard = [&] {
        return !real.texts.empty() && (real.texts.back() == expected || !expected.starts_with(real.texts.back()));
    };
    const auto bound =
        std::chrono::steady_clock::now() + testsupport::decodingBound(static_cast<double>(fed.size()) / 16000);
    while (!heard() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(100ms);
        real.main.advance(platform::Seconds(0.25));
    }
    ASSERT_FALSE(real.texts.empty());
    EXPECT_EQ(real.texts.back(), expected) << "the words after the first task's end did not arrive before the stop";
    real.live.stop();
    real.main.runPending();
    EXPECT_EQ(real.live.fullTranscript(), expected);
    EXPECT_EQ(real.texts.back(), real.live.fullTranscript());
}

TEST(LiveRecognizer, AStopInTheMiddleOfAPhraseDeliversThatPhrase) {
    testaudio::ScratchFolder folder;
    auto speech = testaudio::readWav(testaudio::readSpeech(folder.path(), "something"));
    speech.samples.resize(speech.samples.size() * 3 / 4);  // cut off mid-phrase, no pause after it
    RealLive real;
    feed(real.live, speech.samples);
    real.live.stop();
    real.main.runPending();
    ASSERT_FALSE(real.texts.empty()) << "the open phrase is finished, not dropped";
    EXPECT_EQ(real.texts.back(), real.live.fullTranscript());
    EXPECT_GE(std::count(real.texts.back().begin(), real.texts.back().end(), ' '), 2) << real.texts.back();
}
