// The cloud streaming recogniser against a web-socket server on 127.0.0.1,
// with keep-alives on virtual time and results delivered through a main
// queue that the test drains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <numbers>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualScheduler.h"
#include "stt/cloud/DeepgramLiveRecognizer.h"
#include "tests/platform/net/websocket/LoopbackWebSocketServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using wrenly_test::LoopbackWebSocketServer;
using wrenly_test::ServerConnection;

namespace {

const std::string keepAlive = R"({"type": "KeepAlive"})";
const std::string closeStream = R"({"type": "CloseStream"})";
// Most servers here never answer the end of the stream; a short wait keeps
// their stops quick.
constexpr platform::Seconds shortFinalWait{0.1};
// A limit beyond the test's patience (the hang bound), for the servers that
// answer: a stop that returns within the patience ended on the service's close.
constexpr platform::Seconds beyondPatience = testsupport::hangLimit + std::chrono::minutes(1);

std::string expectedTarget(const std::string& language, const std::string& endpointing) {
    return "/v1/listen?model=nova-3&language=" + language +
           "&encoding=linear16&sample_rate=16000&channels=1&punctuate=true&smart_format=true&interim_results=true"
           "&endpointing=" +
           endpointing + "&utterance_end_ms=1500&vad_events=true";
}

std::string results(const std::string& transcript, std::optional<bool> isFinal, bool speechFinal = false) {
    std::string text = R"({"type":"Results","channel":{"alternatives":[{"transcript":")" + transcript + R"("}]})";
    if (isFinal) text += std::string(R"(,"is_final":)") + (*isFinal ? "true" : "false");
    if (speechFinal) text += R"(,"speech_final":true)";
    return text + "}";
}

std::vector<std::int16_t> samplesOf(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

class DeepgramLiveRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::installMainScheduler(&scheduler); }
    void TearDown() override {
        recognizer.reset();
        platform::installMainScheduler(nullptr);
    }

    DeepgramLiveRecognizer& make(const std::string& language = "multi", std::string address = {},
                                 platform::Seconds finalWait = shortFinalWait) {
        recognizer = std::make_unique<DeepgramLiveRecognizer>("secret-token", 16000, language, scheduler,
                                                              address.empty() ? server.url() : address, finalWait);
        recognizer->onPartialTranscript = [this](const std::string& text) { partials.push_back(text); };
        recognizer->onError = [this](const std::string& text) { errors.push_back(text); };
        return *recognizer;
    }

    // Drains the main queue until `condition` holds; false when it did not
    // within the hang bound.
    bool settle(const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + testsupport::hangBound();
        while (std::chrono::steady_clock::now() < limit) {
            scheduler.runPending();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::vector<std::string> serverTexts(std::size_t connection = 0) {
        std::vector<std::string> texts;
        const auto all = server.connections();
        for (const auto& m : all.at(connection).messages)
            if (!m.binary) texts.push_back(m.data);
        return texts;
    }
    std::string serverAudio(std::size_t connection = 0) {
        std::string audio;
        const auto all = server.connections();
        for (const auto& m : all.at(connection).messages)
            if (m.binary) audio += m.data;
        return audio;
    }
    std::size_t serverMessageCount() {
        const auto all = server.connections();
        return all.empty() ? 0 : all.back().messages.size();
    }

    LoopbackWebSocketServer server;
    platform::ManualScheduler scheduler;
    std::unique_ptr<DeepgramLiveRecognizer> recognizer;
    std::vector<std::string> partials;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(DeepgramLiveRecognizerTest, OpensOneSocketWithTheExactQueryAndTokenHeader) {
    struct Case {
        const char* language;
        const char* endpointing;
    };
    for (const Case& c : {Case{"multi", "100"}, Case{"Multi", "300"}, Case{"en", "300"}}) {
        LoopbackWebSocketServer ownServer;
        DeepgramLiveRecognizer live("secret-token", 16000, c.language, scheduler, ownServer.url() + "/",
                                    shortFinalWait);
        live.start();
        live.start();  // already running: no second socket
        ASSERT_TRUE(ownServer.waitForConnection()) << c.language;
        const auto connection = ownServer.connections().at(0);
        EXPECT_EQ(connection.target, expectedTarget(c.language, c.endpointing));
        EXPECT_EQ(connection.headers.at("authorization"), "Token secret-token");
        EXPECT_TRUE(live.isRunning());
        live.stop();
        ASSERT_TRUE(ownServer.waitFor([](const auto& all) { return all.at(0).closeCode.has_value(); }));
        EXPECT_EQ(ownServer.connections().size(), 1u);
    }
    EXPECT_EQ(DeepgramLiveRecognizer("k", 16000, "multi", scheduler).listenURL(),
              std::string("wss://api.deepgram.com") + expectedTarget("multi", "100"));
}

TEST_F(DeepgramLiveRecognizerTest, KeepsAliveEveryEightSecondsAndStopsWithCloseStreamAnd1000) {
    auto& live = make();
    live.start();
    ASSERT_TRUE(server.waitForConnection());
    scheduler.advance(platform::Seconds(7.9));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(serverMessageCount(), 0u);
    scheduler.advance(platform::Seconds(0.1));
    ASSERT_TRUE(server.waitFor([](const auto& all) { return all.at(0).messages.size() == 1; }));
    EXPECT_EQ(serverTexts(), std::vector<std::string>{keepAlive});
    scheduler.advance(platform::Seconds(8));
    ASSERT_TRUE(server.waitFor([](const auto& all) { return all.at(0).messages.size() == 2; }));

    live.stop();
    EXPECT_FALSE(live.isRunning());
    ASSERT_TRUE(server.waitFor([](const auto& all) { return all.at(0).closeCode == 1000; }));
    EXPECT_EQ(serverTexts(), (std::vector<std::string>{keepAlive, keepAlive, closeStream}));
    live.stop();  // nothing more happens
    scheduler.advance(platform::Seconds(20));
    EXPECT_TRUE(settle([] { return true; }));
    EXPECT_EQ(serverTexts().size(), 3u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DeepgramLiveRecognizerTest, SendsChannelZeroAsSymmetricSixteenBitPCM) {
    auto& live = make();
    live.append(std::vector<float>{0.25f}, 16000);  // not running: dropped
    live.start();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    live.append(std::vector<float>{1.5f, 1.0f, 0.5f, -1.0f, -2.0f, nan, 0.0f, -0.5f}, 16000);
    std::vector<float> stereo(2 * 1024);
    for (std::size_t i = 0; i < 1024; ++i) {
        stereo[2 * i] = 0.25f;
        stereo[2 * i + 1] = -0.75f;
    }
    live.append(stereo, 16000, 2);
    live.append({}, 16000);  // nothing to send: no empty message
    ASSERT_TRUE(server.waitFor([](const auto& all) { return !all.empty() && all.at(0).messages.size() == 2; }));
    const auto messages = server.connections().at(0).messages;
    EXPECT_TRUE(messages[0].binary);
    EXPECT_EQ(samplesOf(messages[0].data),
              (std::vector<std::int16_t>{32767, 32767, 16383, -32767, -32767, 32767, 0, -16383}));
    ASSERT_EQ(messages[1].data.size(), 2048u);
    for (auto sample : samplesOf(messages[1].data)) ASSERT_EQ(sample, 8191);
    live.stop();
}

TEST_F(DeepgramLiveRecognizerTest, ResamplesCaptureRateBuffersToTheDeclaredRate) {
    auto& live = make();
    live.start();
    // One second of a 440 Hz tone at 48 kHz, in 10 ms buffers as a sound card delivers it.
    constexpr int captureRate = 48000;
    for (int block = 0; block < 100; ++block) {
        std::vector<float> buffer(480);
        for (int i = 0; i < 480; ++i)
            buffer[static_cast<std::size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * (block * 480 + i) / captureRate));
        live.append(buffer, captureRate);
    }
    live.stop();
    ASSERT_TRUE(server.waitFor([](const auto& all) { return !all.empty() && all.at(0).closeCode.has_value(); }));
    const auto samples = samplesOf(serverAudio());
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 2.0);
    // The tone survives: its peak stays at half scale and its zero crossings at 880 per second.
    int crossings = 0;
    std::int16_t peak = 0;
    for (std::size_t i = 200; i + 200 < samples.size(); ++i) {
        peak = std::max<std::int16_t>(peak, samples[i]);
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, 16383, 400);
    EXPECT_NEAR(crossings, 880 * (samples.size() - 400) / 16000.0, 4);
    EXPECT_EQ(serverTexts().back(), closeStream);
}

TEST_F(DeepgramLiveRecognizerTest, ReportsOnlyFinalResultsInOrder) {
    auto& live = make();
    live.start();
    ASSERT_TRUE(server.waitForConnection());
    server.sendText(R"({"type":"Metadata"})");
    server.sendText("not json");
    server.sendText("[1,2]");
    server.sendText(R"({"type":"SpeechStarted"})");
    server.sendText(results("hel", std::nullopt));  // no is_final: interim
    server.sendText(results("Hello there.", true, true));
    server.sendText(results("", true));  // empty: nothing reported
    server.sendText(R"({"type":"Results","channel":{"alternatives":[]},"is_final":true})");
    server.sendBinary(results("How are", false));
    server.sendText(results("How are you?", true));
    server.sendBinary("\xff\xfe not text");
    server.sendText(results("Fine", false));
    server.sendText(results("Fine thanks", true));
    // Interim guesses are revised by later results, so none is handed on:
    // every text extends the one before it.
    ASSERT_TRUE(settle([&] { return partials.size() == 3; })) << ::testing::PrintToString(partials);
    const std::string whole = "Hello there. How are you? Fine thanks";
    EXPECT_EQ(partials, (std::vector<std::string>{"Hello there.", "Hello there. How are you?", whole}));
    EXPECT_EQ(live.fullTranscript(), whole);
    live.stop();
    EXPECT_EQ(live.fullTranscript(), whole);
    EXPECT_TRUE(errors.empty());

    // A new run starts from an empty transcript on a fresh socket.
    live.start();
    ASSERT_TRUE(server.waitForConnection(2));
    EXPECT_EQ(live.fullTranscript(), "");
    server.sendText(results("Again", true));
    ASSERT_TRUE(settle([&] { return partials.size() == 4; }));
    EXPECT_EQ(partials.back(), "Again");
}

TEST_F(DeepgramLiveRecognizerTest, ReportsTheServicesCloseExactlyOnce) {
    auto& live = make();
    live.start();
    ASSERT_TRUE(server.waitForConnection());
    server.closeConnection(1011);
    ASSERT_TRUE(settle([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"Deepgram connection closed"});
    EXPECT_FALSE(live.isRunning());
    // Keep-alives end with the run, and a later stop is a no-op.
    scheduler.advance(platform::Seconds(16));
    live.stop();
    EXPECT_TRUE(settle([] { return true; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scheduler.runPending();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(serverTexts().empty());
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(DeepgramLiveRecognizerTest, RefusesBadAddressesAtOnceAndReportsConnectionFailures) {
    auto& invalid = make("multi", "wss://bad host");
    invalid.start();
    EXPECT_EQ(errors, std::vector<std::string>{"Invalid Deepgram URL"});  // at once, no queue drained
    EXPECT_FALSE(invalid.isRunning());

    errors.clear();
    auto& insecure = make("multi", "ws://stream.example.com");
    insecure.start();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("loopback"), std::string::npos) << errors[0];
    EXPECT_FALSE(insecure.isRunning());

    errors.clear();
    // A port held without listening: one that a server of this test had used and closed could
    // meanwhile go to a server of a test running beside it, which would then answer.
    const testsupport::ClosedPort closed;
    auto& unreachable = make("multi", "ws://127.0.0.1:" + std::to_string(closed.port()));
    unreachable.start();
    ASSERT_TRUE(settle([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0], "Deepgram connection closed");
    EXPECT_TRUE(unreachable.isRunning());  // only stop() ends the run
    unreachable.stop();
    EXPECT_FALSE(unreachable.isRunning());
}

TEST_F(DeepgramLiveRecognizerTest, StopWaitsForTheLastPhraseWithinItsLimit) {
    struct Case {
        const char* name;
        platform::Seconds finalWait;
        // What the server does once it has read the end of the stream.
        std::function<void(LoopbackWebSocketServer&)> answer;
        const char* expected;
    };
    const Case cases[] = {
        {"finalises and closes", beyondPatience,
         [](LoopbackWebSocketServer& s) {
             s.sendText(results("see you tomorrow", false));
             s.sendText(results("See you tomorrow.", true, true));
             s.sendText(R"({"type":"Metadata","request_id":"r"})");
             s.closeConnection(1000);
         },
         "Hello there. See you tomorrow."},
        {"never answers", platform::Seconds(0.3), [](LoopbackWebSocketServer&) {}, "Hello there."},
        {"drops the connection", beyondPatience, [](LoopbackWebSocketServer& s) { s.dropConnection(); },
         "Hello there."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackWebSocketServer ownServer;
        partials.clear();
        errors.clear();
        auto& live = make("multi", ownServer.url(), c.finalWait);
        live.start();
        ASSERT_TRUE(ownServer.waitForConnection());
        ownServer.sendText(results("Hello there.", true));
        ownServer.sendText(results("see you", false));  // the phrase still open when the meeting stops
        ASSERT_TRUE(settle([&] { return partials.size() == 1; }));

        auto stopped = std::async(std::launch::async, [&live] { return live.stop(); });
        ASSERT_TRUE(ownServer.waitFor([](const auto& all) {
            return !all.at(0).messages.empty() && all.at(0).messages.back().data == closeStream;
        }));
        c.answer(ownServer);
        ASSERT_EQ(stopped.wait_for(testsupport::hangBound()), std::future_status::ready) << "the stop did not return";
        EXPECT_EQ(stopped.get(), c.expected);
        EXPECT_EQ(live.fullTranscript(), c.expected);
        EXPECT_FALSE(live.isRunning());
        // The end the stop asked for is no error, and a second stop adds nothing.
        EXPECT_EQ(live.stop(), c.expected);
        EXPECT_TRUE(settle([] { return true; }));
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
}
