// The recorder and the system-audio capture against the test PulseAudio
// daemon: speech played into "mic_sink" reaches the default source
// "virtual_mic"; speech played into the default sink reaches its monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <source_location>
#include <thread>

#include "audio/AudioRecorder.h"
#include "audio/SystemAudioCapture.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/audio/TestHome.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using namespace std::chrono_literals;

namespace {

const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new testaudio::ScratchHome);
const auto* const liveSources = ::testing::AddGlobalTestEnvironment(new testaudio::LiveSources);

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Waits until `condition` holds; false when it did not. The bound only turns
// a hang into a failure: a loaded machine may take a while to deliver audio.
bool waitUntil(const std::function<bool()>& condition,
               const std::source_location& where = std::source_location::current()) {
    return testsupport::waitUntil(condition, testsupport::hangBound(), 5ms, where);
}

float maxAbs(std::span<const float> samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// Number of 20 ms frames of 16 kHz audio whose mean magnitude is clearly above silence.
std::size_t loudFrames(std::span<const float> samples) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + 320 <= samples.size(); at += 320) {
        float sum = 0;
        for (std::size_t i = at; i < at + 320; ++i) sum += std::fabs(samples[i]);
        if (sum / 320 > 0.01f) ++count;
    }
    return count;
}

// Reads a level stream to its end on a thread of its own.
class LevelReader {
public:
    explicit LevelReader(std::shared_ptr<LevelStream> stream)
        : thread_([this, stream] {
              while (auto level = stream->next()) levels_.push_back(*level);
          }) {}
    std::vector<float> finish() {
        thread_.join();
        return levels_;
    }

private:
    std::vector<float> levels_;
    std::thread thread_;
};

}  // namespace

TEST(AudioRecorder, RecordsTheMicrophoneAt16kHzWithLevelsThatFollowTheSignal) {
    testaudio::ScratchFolder folder;
    const auto speech = testaudio::makeSpeech(folder.path(), "speech", "the quick brown fox jumps over the lazy dog");
    const double spoken = testaudio::readWav(speech).seconds();

    AudioRecorder recorder;
    const auto began = std::chrono::steady_clock::now();
    LevelReader levels(recorder.startRecording());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.isRecording());
    std::this_thread::sleep_for(500ms);
    testaudio::play(speech, "mic_sink");
    std::this_thread::sleep_for(300ms);
    const auto stopping = std::chrono::steady_clock::now();
    const auto recording = recorder.stopRecording();
    const double elapsed = seconds(std::chrono::steady_clock::now() - began);

    ASSERT_TRUE(recording.has_value());
    EXPECT_FALSE(recorder.isRecording());
    const auto samples = samplesOf(*recording);
    const double recorded = static_cast<double>(samples.size()) / 16000;
    // All the time between the start's return and the stop, and no more than
    // both calls took as well: on a loaded machine connecting alone may take
    // longer than the margin.
    EXPECT_GT(recorded, seconds(stopping - started) - 0.3);
    EXPECT_LT(recorded, elapsed + 0.3);
    EXPECT_GT(recorded, spoken + 0.5);
    EXPECT_LT(maxAbs(std::span(samples).first(3200)), 0.01f) << "the first 0.2 s are silence";
    EXPECT_GT(maxAbs(samples), 0.1f) << "the speech was recorded";
    EXPECT_NEAR(static_cast<double>(loudFrames(samples)) * 0.02,
                static_cast<double>(loudFrames(testaudio::readWav(speech).samples)) * 0.02, 0.3);

    const auto levelValues = levels.finish();
    ASSERT_GT(levelValues.size(), 20u);
    EXPECT_LT(levelValues.front(), 0.001f);
    EXPECT_GT(*std::max_element(levelValues.begin(), levelValues.end()), 0.02f);
    EXPECT_LT(levelValues.back(), 0.001f) << "silence after the speech";
    EXPECT_EQ(recorder.recordingDuration(), 0.0) << "the recording was handed out";
}

TEST(AudioRecorder, StopWithoutStartReturnsNothingAndASecondStartLeavesTheFirstRunning) {
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.stopRecording().has_value());

    const auto began = std::chrono::steady_clock::now();
    auto first = recorder.startRecording();
    const auto started = std::chrono::steady_clock::now();
    auto second = recorder.startRecording();
    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(second->next().has_value());
    EXPECT_FALSE(first->isFinished());
    std::this_thread::sleep_for(300ms);
    const auto stopping = std::chrono::steady_clock::now();
    const auto recording = recorder.stopRecording();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(recording.has_value());
    // The time the first recording ran, as measured: a loaded machine may
    // sleep well past 300 ms.
    EXPECT_GT(durationOf(*recording), seconds(stopping - started) - 0.15);
    EXPECT_LT(durationOf(*recording), seconds(stopped - began) + 0.15);
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(recorder.stopRecording().has_value());
}

TEST(AudioRecorder, AnInputThatCannotOpenLeavesTheRecorderIdle) {
    AudioRecorder recorder("wrenly_no_such_source");
    recorder.preWarm();
    EXPECT_FALSE(recorder.isPreWarmed());
    auto levels = recorder.startRecording();
    EXPECT_TRUE(levels->isFinished());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.stopRecording().has_value());
}

TEST(AudioRecorder, HandsRawBlocksToTheCallbackUntilItIsCleared) {
    EXPECT_TRUE(AudioRecorder::hasMicrophonePermission());
    AudioRecorder recorder;
    recorder.preWarm();
    EXPECT_TRUE(recorder.isPreWarmed());

    const double hardwareRate =
        platform::PulseAudioInput(platform::PulseAudioInput::defaultMicrophone).sourceFormat()->sampleRate;
    std::atomic<int> blocks{0};
    std::atomic<bool> wrongShape{false};
    recorder.setBufferCallback([&](const platform::AudioPCMBuffer& buffer) {
        ++blocks;
        if (buffer.format().sampleRate != hardwareRate || buffer.frameLength() > AudioRecorder::tapBufferSize)
            wrongShape = true;
    });
    auto levels = recorder.startRecording();
    EXPECT_TRUE(waitUntil([&] { return blocks.load() > 3; }));
    recorder.setBufferCallback(nullptr);
    // A block the worker had begun may still call the callback it took; its
    // level comes after that call, and every block after it finds none.
    (void)levels->drain();
    EXPECT_TRUE(waitUntil([&] { return !levels->drain().empty(); }));
    const int forwarded = blocks.load();
    std::size_t levelsSince = 0;
    EXPECT_TRUE(waitUntil([&] {
        levelsSince += levels->drain().size();
        return levelsSince > 3;
    })) << "levels go on without the callback";
    EXPECT_EQ(blocks.load(), forwarded);
    ASSERT_TRUE(recorder.stopRecording().has_value());
    EXPECT_FALSE(wrongShape.load());
}

TEST(AudioRecorder, ConvertsEachBlockOnceSoASecondAt48kHzGives16000Samples) {
    AudioRecorder recorder;
    platform::AudioFormatConverter converter({48000, 1}, {16000, 1});
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440 * i / 48000);
    for (std::size_t at = 0; at < tone.size(); at += 1024) {
        const std::size_t end = std::min(tone.size(), at + 1024);
        recorder.processAudioBuffer(
            platform::AudioPCMBuffer::fromInterleaved({48000, 1}, std::span(tone).subspan(at, end - at)), &converter);
    }
    std::vector<float> tail;
    converter.finish(tail);
    recorder.appendBuffer(tail);
    EXPECT_NEAR(recorder.recordingDuration(), 1.0, 0.001);
}

TEST(SystemAudioCapture, ReducesBlocksTo16kHzByPickingSamples) {
    struct Case {
        double rate;
        std::size_t floats;
        std::size_t expected;
        double step;
    };
    for (const Case& c : {Case{48000, 480, 160, 3.0}, Case{44100, 441, 160, 2.75625}, Case{16000, 5, 5, 1.0}}) {
        SystemAudioCapture capture;
        std::vector<float> input(c.floats);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i);
        std::vector<float> delivered;
        capture.setOnAudioBuffer([&](const platform::AudioPCMBuffer& buffer) {
            EXPECT_EQ(buffer.format().sampleRate, 16000);
            delivered.assign(buffer.samples().begin(), buffer.samples().end());
        });
        capture.processSampleBuffer(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size() * 4),
                                    c.rate);
        ASSERT_EQ(delivered.size(), c.expected) << c.rate;
        for (std::size_t i = 0; i < delivered.size(); ++i)
            EXPECT_EQ(delivered[i], static_cast<float>(static_cast<std::size_t>(static_cast<double>(i) * c.step)))
                << c.rate << " sample " << i;
        EXPECT_DOUBLE_EQ(capture.captureDuration(), static_cast<double>(c.expected) / 16000);
    }

    SystemAudioCapture capture;
    bool called = false;
    capture.setOnAudioBuffer([&](const platform::AudioPCMBuffer&) { called = true; });
    const std::uint8_t half[2] = {1, 2};
    capture.processSampleBuffer(half, 48000);
    EXPECT_FALSE(called);
    EXPECT_EQ(capture.captureDuration(), 0.0);
}

// A meeting goes on for hours; what each side keeps for the transcription at
// stop ends at 30 minutes, while the live listeners still get every block.
TEST(RecordingCap, EachSideKeepsThirtyMinutesAndPassesTheRestOnLive) {
    const std::vector<float> minute(16000 * 60, 0.25f);
    AudioRecorder recorder;
    SystemAudioCapture capture;
    std::size_t delivered = 0;
    capture.setOnAudioBuffer([&](const platform::AudioPCMBuffer& buffer) { delivered += buffer.samples().size(); });
    for (int i = 0; i < 31; ++i) {
        recorder.appendBuffer(minute);
        capture.processSampleBuffer(std::span(reinterpret_cast<const std::uint8_t*>(minute.data()), minute.size() * 4),
                                    16000);
    }
    EXPECT_DOUBLE_EQ(recorder.recordingDuration(), 1800.0);
    EXPECT_DOUBLE_EQ(capture.captureDuration(), 1800.0);
    EXPECT_EQ(delivered, 31 * minute.size());
}

TEST(SystemAudioCapture, CapturesWhatIsPlayedIntoTheDefaultSink) {
    EXPECT_TRUE(SystemAudioCapture::hasPermission());
    testaudio::ScratchFolder folder;
    const auto speech = testaudio::makeSpeech(folder.path(), "them", "thank you all for joining the meeting today");
    const auto source = testaudio::readWav(speech);

    SystemAudioCapture capture;
    std::atomic<std::size_t> forwarded{0};
    capture.setOnAudioBuffer([&](const platform::AudioPCMBuffer& buffer) { forwarded += buffer.frameLength(); });
    LevelReader levels(capture.startCapture());
    ASSERT_TRUE(capture.isCapturing());
    std::this_thread::sleep_for(300ms);
    testaudio::play(speech);
    std::this_thread::sleep_for(300ms);
    const auto recording = capture.stopCapture();

    ASSERT_TRUE(recording.has_value());
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(capture.hasOnAudioBuffer());
    const auto samples = samplesOf(*recording);
    EXPECT_GT(static_cast<double>(samples.size()) / 16000, source.seconds() + 0.4);
    EXPECT_GE(forwarded.load() + 2048, samples.size());
    EXPECT_NEAR(static_cast<double>(loudFrames(samples)) * 0.02, static_cast<double>(loudFrames(source.samples)) * 0.02,
                0.3);
    const auto levelValues = levels.finish();
    EXPECT_GT(*std::max_element(levelValues.begin(), levelValues.end()), 0.02f);
}

TEST(SystemAudioCapture, StopWhenIdleReturnsNothingAndASecondStartLeavesTheFirstRunning) {
    SystemAudioCapture capture;
    EXPECT_FALSE(capture.stopCapture().has_value());
    auto first = capture.startCapture();
    auto second = capture.startCapture();
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(waitUntil([&] { return capture.captureDuration() > 0; })) << "the first capture records";
    const auto recording = capture.stopCapture();
    ASSERT_TRUE(recording.has_value());
    EXPECT_GT(recording->size(), 0u);
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(capture.stopCapture().has_value());
}

TEST(SystemAudioCapture, KeepsWhatWasCapturedWhenTheServerEndsTheStream) {
    const std::string module =
        testaudio::output({"pactl", "load-module", "module-null-sink", "sink_name=wrenly_ending_sink"});
    // A live stream on the new sink's monitor first, as for the test's other sources.
    platform::PulseAudioInput keeper("wrenly_ending_sink.monitor");
    std::atomic<bool> live{false};
    keeper.start(keeper.sourceFormat()->sampleRate, 256, [&](platform::AudioPCMBuffer) { live = true; });
    EXPECT_TRUE(waitUntil([&] { return live.load(); })) << "the new sink's monitor never delivered";
    SystemAudioCapture capture("wrenly_ending_sink.monitor");
    const auto began = std::chrono::steady_clock::now();
    auto levels = capture.startCapture();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    const auto unloading = std::chrono::steady_clock::now();
    testaudio::run({"pactl", "unload-module", module.substr(0, module.find_first_of("\r\n"))});
    const auto unloaded = std::chrono::steady_clock::now();

    EXPECT_TRUE(waitUntil([&] { return !capture.isCapturing(); }));
    EXPECT_TRUE(levels->isFinished());
    const auto recording = capture.stopCapture();
    ASSERT_TRUE(recording.has_value());
    // The time the stream ran, as measured: on a loaded machine the sleep and
    // the unloading may both take well past their usual length.
    EXPECT_GT(durationOf(*recording), seconds(unloading - started) - 0.2);
    EXPECT_LT(durationOf(*recording), seconds(unloaded - began) + 0.2);
    EXPECT_FALSE(capture.stopCapture().has_value());
}

TEST(SystemAudioCapture, AnUnreachableMonitorIsAPermissionDenial) {
    SystemAudioCapture capture("wrenly_no_such_sink.monitor");
    try {
        (void)capture.startCapture();
        FAIL() << "expected a permission denial";
    } catch (const SystemAudioError& error) {
        EXPECT_EQ(error.kind(), SystemAudioError::Kind::permissionDenied);
        EXPECT_STREQ(error.what(),
                     "Screen Recording permission required. Enable recording of the sound output in Settings > "
                     "Sound.");
    }
    EXPECT_FALSE(capture.isCapturing());
}

TEST(AudioPermissions, WithoutAnAudioServerNothingMayBeRecorded) {
    ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:/nonexistent/wrenly-test-socket");
    EXPECT_FALSE(AudioRecorder::hasMicrophonePermission());
    EXPECT_FALSE(AudioRecorder::requestMicrophonePermission());
    EXPECT_FALSE(SystemAudioCapture::hasPermission());

    AudioRecorder recorder;
    EXPECT_TRUE(recorder.startRecording()->isFinished());
    EXPECT_FALSE(recorder.isRecording());
    SystemAudioCapture capture;
    EXPECT_THROW((void)capture.startCapture(), SystemAudioError);
    EXPECT_FALSE(capture.stopCapture().has_value());
}
