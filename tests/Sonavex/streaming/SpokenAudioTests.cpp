// Real speech, as a microphone hands it over, gives the scripted models words:
// what the meeting recording's on-device side relies on in its own tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sonavex/streaming/StreamingEouAsrManager.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"
#include "tests/audio/SpeechAudio.h"

TEST(StreamingEouSpeech, SpokenSentencesInMicrophoneBuffersGiveTextAndAnEndOfUtterance) {
    testaudio::ScratchFolder folder;
    const auto speech = testaudio::readWav(
        testaudio::makeSpeech(folder.path(), "sentence", "The meeting starts now. Please share your screen.", 48000));
    ASSERT_EQ(speech.sampleRate, 48000);
    std::vector<float> audio = speech.samples;
    audio.resize(audio.size() + 2 * 48000, 0.0f);  // two seconds of quiet after the speaker stops

    sonavex::StreamingEouAsrManager manager;
    manager.loadModels(streamingtest::eouModelFolder());
    std::vector<std::string> partials, endsOfUtterance;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager.setEouCallback([&](const std::string& text) { endsOfUtterance.push_back(text); });
    for (std::size_t start = 0; start < audio.size(); start += 1024) {
        const std::size_t frames = std::min<std::size_t>(1024, audio.size() - start);
        const auto buffer = platform::AudioPCMBuffer::fromInterleaved(platform::AudioFormat{48000.0, 1},
                                                                      std::span(audio).subspan(start, frames));
        EXPECT_EQ(manager.process(buffer), "");
    }
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(endsOfUtterance, std::vector<std::string>{partials.back()});
    EXPECT_EQ(manager.finish(), partials.back());
}
