// Long audio in overlapping windows: the window geometry, progress, the
// merge of tokens seen by two windows, and the result of the whole.
#include <gtest/gtest.h>

#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/ChunkProcessor.h"
#include "Sonavex/shared/ArrayAudioSampleSource.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"

using namespace sonavex;
using asrtest::loadFixtureSet;
using asrtest::scriptedSamples;
using Token = ChunkProcessor::ChunkToken;

namespace {

// Remembers every read.
class RecordingSource final : public AudioSampleSource {
public:
    explicit RecordingSource(std::vector<float> samples) : inner_(std::move(samples)) {}
    std::int64_t sampleCount() const noexcept override { return inner_.sampleCount(); }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        reads.emplace_back(offset, count);
        inner_.copySamples(destination, offset, count);
    }
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads;

private:
    ArrayAudioSampleSource inner_;
};

AsrManager& v3Manager() {
    static const std::unique_ptr<AsrManager> manager = [] {
        auto made = std::make_unique<AsrManager>();
        made->initialize(loadFixtureSet(AsrModelVersion::v3));
        return made;
    }();
    return *manager;
}

std::vector<int> tokensOf(const std::vector<Token>& tokens) {
    std::vector<int> ids;
    for (const Token& token : tokens) ids.push_back(token.token);
    return ids;
}

std::vector<Token> tokensAt(std::initializer_list<std::pair<int, int>> tokenAndFrame) {
    std::vector<Token> tokens;
    for (const auto& [token, frame] : tokenAndFrame) tokens.push_back({token, frame, 1.0f, 1});
    return tokens;
}

}  // namespace

TEST(ChunkProcessor, GeometryWithTheRecognisersValues) {
    const ArrayAudioSampleSource empty({});
    const ChunkProcessor chunker(empty, 0);
    EXPECT_EQ(chunker.alignedChunkSamples(), 238080);
    EXPECT_EQ(chunker.overlapSamples(), 32000 / 1280 * 1280);
    EXPECT_EQ(chunker.strideSamples(), 206080);
    EXPECT_EQ(ChunkProcessor(empty, 0, 30.0).overlapSamples(), 119040);
    EXPECT_EQ(ChunkProcessor(empty, 0, 1.99).overlapSamples(), 30720);
}

TEST(ChunkProcessor, WindowsProgressAndMergedTokensOf600000Samples) {
    // Frame 170 lies in the overlap of windows one and two, frame 185 only
    // reaches past the end of window one, frame 330 is in windows two and three.
    const std::vector<float> samples = scriptedSamples(600000, {{10, {1, 1, 0.9f}},
                                                                {170, {2, 1, 0.8f}},
                                                                {175, {3, 1, 0.8f}},
                                                                {185, {4, 1, 0.7f}},
                                                                {300, {5, 1, 0.6f}},
                                                                {330, {6, 1, 0.5f}},
                                                                {335, {7, 1, 0.5f}},
                                                                {460, {8, 2, 0.4f}}});
    const RecordingSource source(samples);
    std::vector<double> progress;
    const ChunkProcessor chunker(source, 600000);
    const ASRResult result =
        chunker.process(v3Manager(), std::chrono::steady_clock::now(), [&](double p) { progress.push_back(p); });

    EXPECT_EQ(source.reads, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                {0, 238080}, {204800, 444160 - 204800}, {410880, 600000 - 410880}}));
    EXPECT_EQ(progress, (std::vector<double>{238080.0 / 600000, 444160.0 / 600000}));

    EXPECT_EQ(result.text, "w1 w2 w3 w4 w5 w6 w7 w8");
    ASSERT_TRUE(result.tokenTimings);
    std::vector<double> starts;
    for (const TokenTiming& timing : *result.tokenTimings) starts.push_back(timing.startTime);
    const std::vector<int> frames{10, 170, 175, 185, 300, 330, 335, 460};
    ASSERT_EQ(starts.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(starts[i], frames[i] * 0.08, 1e-9) << i;
    EXPECT_NEAR(result.tokenTimings->back().endTime, 462 * 0.08, 1e-9);
    EXPECT_NEAR(result.confidence, (0.9 + 0.8 + 0.8 + 0.7 + 0.6 + 0.5 + 0.5 + 0.4) / 8, 1e-4);
    EXPECT_DOUBLE_EQ(result.duration, 37.5);
}

TEST(ChunkProcessor, JustOverOneWindowTakesTwo) {
    const RecordingSource source(std::vector<float>(240001));
    const ASRResult result = ChunkProcessor(source, 240001).process(v3Manager(), std::chrono::steady_clock::now());
    EXPECT_EQ(source.reads,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 238080}, {204800, 240001 - 204800}}));
    EXPECT_EQ(result.text, "");
}

TEST(ChunkProcessor, CancelledBetweenWindows) {
    const ArrayAudioSampleSource source(std::vector<float>(600000));
    std::stop_source stop;
    EXPECT_THROW(
        (void)ChunkProcessor(source, 600000)
            .process(
                v3Manager(), std::chrono::steady_clock::now(), [&](double) { stop.request_stop(); }, stop.get_token()),
        platform::CancellationError);
}

TEST(ChunkProcessor, MergesNeighbouringChunks) {
    const ArrayAudioSampleSource empty({});
    const ChunkProcessor chunker(empty, 0);
    struct Case {
        const char* name;
        std::vector<Token> left;
        std::vector<Token> right;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"apart", tokensAt({{1, 0}, {2, 5}}), tokensAt({{3, 6}, {4, 9}}), {1, 2, 3, 4}},
        {"one each, cut in the middle", tokensAt({{1, 0}, {2, 10}}), tokensAt({{3, 10}, {4, 40}}), {1, 2, 4}},
        {"contiguous run",
         tokensAt({{7, 100}, {8, 101}, {9, 102}, {10, 103}}),
         tokensAt({{8, 101}, {9, 102}, {10, 103}, {11, 104}}),
         {7, 8, 9, 10, 11}},
        // Runs of one only: the common subsequence 1, 3 is used and the
        // longer gap between them (the later chunk's) wins.
        {"subsequence",
         tokensAt({{1, 100}, {2, 101}, {3, 102}, {4, 103}, {5, 104}}),
         tokensAt({{1, 100}, {6, 101}, {7, 101}, {3, 102}, {8, 104}}),
         {1, 6, 7, 3, 8}},
        // Gaps of equal length between the pairs 1 and 3: the earlier chunk's wins.
        {"subsequence, tied gaps",
         tokensAt({{1, 100}, {2, 101}, {3, 102}, {4, 103}, {5, 104}}),
         tokensAt({{1, 100}, {6, 101}, {3, 102}, {8, 104}}),
         {1, 2, 3, 8}},
        {"empty", {}, tokensAt({{3, 1}}), {3}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokensOf(chunker.mergeChunks(c.left, c.right)), c.expected) << c.name;
}
