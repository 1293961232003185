// The on-device live recogniser over the real end-of-utterance recogniser,
// whose scripted fixture models it fetches from a local hub on set-up.
#include <gtest/gtest.h>

#include <thread>

#include "Sonavex/streaming/StreamingEouAsrManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualScheduler.h"
#include "stt/StreamingParakeetRecognizer.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/WaitUntil.h"

using hubtest::ScopedEnvironment;
using rilo::StreamingParakeetRecognizer;
using namespace streamingtest;

namespace {

const std::string notInitialized = "Parakeet EOU not initialized \u2014 call setup() first";

struct Rig {
    Rig() {
        hub.addFolder(sonavex::remotePath(sonavex::Repo::parakeetEou320), "320ms", eouModelFolder());
        platform::installMainScheduler(&main);
        recognizer.setOnPartialTranscript([this](const std::string& text) {
            partials.push_back(text);
            partialThreads.push_back(std::this_thread::get_id());
        });
        recognizer.setOnError([this](const std::string& text) { errors.push_back(text); });
    }
    ~Rig() { platform::installMainScheduler(nullptr); }

    testsupport::LocalHub hub;
    hubtest::ScratchFolder scratch;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    platform::ManualScheduler main;
    StreamingParakeetRecognizer recognizer;
    std::vector<std::string> partials;
    std::vector<std::thread::id> partialThreads;
    std::vector<std::string> errors;
};

// Words in an order that a reordered stream would change, then silence.
std::vector<float> spokenWords() {
    const std::vector<Segment> segments{Segment::spoken(3), Segment::spoken(1), Segment::spoken(4),
                                        Segment::spoken(1), Segment::spoken(5), Segment::spoken(2),
                                        Segment::spoken(6), Segment::spoken(0), Segment::silence()};
    return scriptedAudio(segments);
}

// What the streaming recogniser says for the audio given whole.
std::string transcriptInOneBuffer(const std::vector<float>& audio) {
    sonavex::StreamingEouAsrManager manager;
    manager.loadModels(eouModelFolder());
    (void)manager.process(buffer16k(audio));
    return manager.finish();
}

}  // namespace

TEST(StreamingParakeetRecognizer, StartWithoutSetupIsRefusedOnceAndBuffersDoNothing) {
    Rig rig;
    EXPECT_EQ(rig.recognizer.stop(), "");
    rig.recognizer.start();
    EXPECT_EQ(rig.errors, std::vector<std::string>{notInitialized});
    EXPECT_FALSE(rig.recognizer.isRunning());
    rig.recognizer.append(buffer16k(spokenWords()));
    EXPECT_EQ(rig.recognizer.stop(), "");
    rig.main.runPending();
    EXPECT_TRUE(rig.partials.empty());
    EXPECT_EQ(rig.errors.size(), 1u);
}

TEST(StreamingParakeetRecognizer, AFailedSetupThrowsAndLeavesItNotSetUp) {
    Rig rig;
    const std::string repository = sonavex::remotePath(sonavex::Repo::parakeetEou320);
    rig.hub.addFault(testsupport::LocalHub::listingPath(repository, "320ms"), testsupport::HubFault::withStatus(404));
    rig.hub.addFault(testsupport::LocalHub::listingPath(repository), testsupport::HubFault::withStatus(404));
    EXPECT_ANY_THROW(rig.recognizer.setup());
    EXPECT_FALSE(rig.recognizer.isSetUp());
    rig.recognizer.start();
    EXPECT_EQ(rig.errors, std::vector<std::string>{notInitialized});
}

TEST(StreamingParakeetRecognizer, BuffersFromAnotherThreadAreDecodedInOrderBeforeStopReturns) {
    Rig rig;
    const std::vector<float> audio = spokenWords();
    const std::string expected = transcriptInOneBuffer(audio);
    ASSERT_EQ(expected, "w19 w17 w20 w17 w21 w18 w22 w16");

    rig.recognizer.setup();
    ASSERT_TRUE(rig.recognizer.isSetUp());
    // Ignored before start: it would put w23 in front.
    rig.recognizer.append(buffer16k(scriptedAudio(std::vector<Segment>(2, Segment::spoken(7)))));
    rig.recognizer.start();
    ASSERT_TRUE(rig.recognizer.isRunning());

    std::thread audioThread([&] {
        const std::size_t perBuffer = audio.size() / 200;
        for (std::size_t i = 0; i < 200; ++i) {
            const std::size_t end = i == 199 ? audio.size() : (i + 1) * perBuffer;
            rig.recognizer.append(buffer16k(std::span<const float>(audio).subspan(i * perBuffer, end - i * perBuffer)));
        }
    });
    audioThread.join();

    EXPECT_EQ(rig.recognizer.stop(), expected);
    EXPECT_FALSE(rig.recognizer.isRunning());
    EXPECT_EQ(rig.recognizer.fullTranscript(), expected);
    rig.recognizer.append(buffer16k(scriptedAudio(std::vector<Segment>(2, Segment::spoken(7)))));
    EXPECT_EQ(rig.recognizer.stop(), expected) << "a second stop finds the recogniser reset";

    EXPECT_TRUE(rig.partials.empty()) << "texts wait for the main thread";
    rig.main.runPending();
    ASSERT_FALSE(rig.partials.empty());
    for (std::size_t i = 0; i < rig.partials.size(); ++i) {
        EXPECT_EQ(rig.partialThreads[i], std::this_thread::get_id());
        EXPECT_EQ(expected.rfind(rig.partials[i], 0), 0u) << rig.partials[i] << " is not a head of the text";
        if (i > 0) {
            EXPECT_GE(rig.partials[i].size(), rig.partials[i - 1].size());
        }
    }
    EXPECT_TRUE(rig.errors.empty());

    // The next run starts from an empty text on the reset recogniser.
    rig.recognizer.start();
    EXPECT_EQ(rig.recognizer.fullTranscript(), "");
    rig.recognizer.append(buffer16k(audio));
    EXPECT_EQ(rig.recognizer.stop(), expected);
}

TEST(StreamingParakeetRecognizer, EveryRunHandsOnWholeWordsAndItsOwnEndOfUtterance) {
    Rig rig;
    std::vector<float> audio = spokenWords();
    audio.resize(audio.size() + 2 * 16000, 0.0f);  // two seconds of silence confirm the end
    const std::string expected = transcriptInOneBuffer(audio);
    rig.recognizer.setup();
    // The second run must find the caches and the end-of-utterance state of
    // the first reset by its stop: its text is its own, and its last word
    // comes with its own end of utterance, not only with the stop.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        rig.partials.clear();
        rig.recognizer.start();
        rig.recognizer.append(buffer16k(audio));
        // A loaded machine decodes late: the wait ends on the whole text, or
        // on a text that does not begin it, as texts only grow.
        (void)testsupport::waitUntil(
            [&] {
                rig.main.runPending();
                return !rig.partials.empty() &&
                       (rig.partials.back() == expected || !expected.starts_with(rig.partials.back()));
            },
            testsupport::hangBound(), std::chrono::milliseconds(20));
        ASSERT_FALSE(rig.partials.empty());
        EXPECT_EQ(rig.partials.back(), expected);
        // A partial text never ends in a word that may still grow.
        for (std::size_t i = 1; i < rig.partials.size(); ++i)
            EXPECT_TRUE(rig.partials[i].starts_with(rig.partials[i - 1] + " ")) << rig.partials[i];
        EXPECT_EQ(rig.recognizer.stop(), expected);
    }
}
