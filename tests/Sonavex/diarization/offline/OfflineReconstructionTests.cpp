// Rebuilding timed segments from clustered windows: the frame grid and its
// overlap-add, speaker counts and cluster choice, joining, trimming and the
// speaker database.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Sonavex/diarization/offline/OfflineReconstruction.h"
#include "tests/Sonavex/shared/LogCapture.h"

namespace {

using sonavex::OfflineDiarizerConfig;
using sonavex::OfflineReconstruction;
using sonavex::SegmentationOutput;
using sonavex::TimedSpeakerSegment;
using Labels = std::vector<std::vector<std::int64_t>>;
using Centroids = std::vector<std::vector<double>>;

// A segment as the tests compare it: who, from when to when, how good.
struct Span {
    std::string speakerId;
    float start;
    float end;
    float quality;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Span& span) {
    return out << span.speakerId << " " << span.start << "-" << span.end << " q" << span.quality;
}

std::vector<Span> spans(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Span> result;
    for (const auto& segment : segments)
        result.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds, segment.qualityScore});
    return result;
}

TimedSpeakerSegment segment(const std::string& speakerId, float start, float end, float quality = 1.0f) {
    return TimedSpeakerSegment(speakerId, {}, start, end, quality);
}

// `windows` windows of `frames` frames by `slots` local speakers, all silent,
// starting at the given offsets.
SegmentationOutput silentWindows(std::vector<double> offsets, std::int64_t frames, std::int64_t slots,
                                 double frameDuration) {
    SegmentationOutput segmentation;
    segmentation.numChunks = static_cast<std::int64_t>(offsets.size());
    segmentation.numFrames = frames;
    segmentation.numSpeakers = slots;
    segmentation.frameDuration = frameDuration;
    segmentation.speakerWeights.assign(
        offsets.size(), std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                                        std::vector<float>(static_cast<std::size_t>(slots), 0.0f)));
    segmentation.chunkOffsets = std::move(offsets);
    return segmentation;
}

void activate(SegmentationOutput& segmentation, std::size_t window, std::size_t slot, std::size_t fromFrame,
              std::size_t toFrame, float activity = 1.0f) {
    for (std::size_t frame = fromFrame; frame < toFrame; ++frame)
        segmentation.speakerWeights[window][frame][slot] = activity;
}

OfflineDiarizerConfig keepEverything() {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0;
    config.segmentation.minDurationOn = 0;
    config.postProcessing.exclusiveSegments = false;
    return config;
}

}  // namespace

TEST(OfflineReconstruction, DegenerateSegmentationGivesNothingAndSaysNothing) {
    struct Case {
        const char* name;
        std::int64_t chunks;
        std::int64_t frames;
        double frameDuration;
    };
    const Case cases[] = {{"no windows", 0, 20, 0.5},
                          {"no frames", 1, 0, 0.5},
                          {"zero frame duration", 1, 20, 0.0},
                          {"negative frame duration", 1, 20, -0.5},
                          {"NaN frame duration", 1, 20, std::nan("")}};
    for (const Case& c : cases) {
        SegmentationOutput segmentation = silentWindows({0}, 20, 1, 0.5);
        activate(segmentation, 0, 0, 0, 10);
        segmentation.numChunks = c.chunks;
        segmentation.numFrames = c.frames;
        segmentation.frameDuration = c.frameDuration;
        LogCapture log("OfflineReconstruction");
        EXPECT_TRUE(OfflineReconstruction(OfflineDiarizerConfig()).buildSegments(segmentation, {{0}}, {{1.0}}).empty())
            << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

TEST(OfflineReconstruction, OneWindowGivesOneSegmentOfItsActiveFrames) {
    SegmentationOutput segmentation = silentWindows({0}, 20, 1, 0.5);
    activate(segmentation, 0, 0, 0, 10);
    const Centroids centroids = {{0.25, -1.5, 3.0}};
    LogCapture log("OfflineReconstruction");
    const auto segments = OfflineReconstruction(OfflineDiarizerConfig()).buildSegments(segmentation, {{0}}, centroids);

    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 5.0f, 1.0f}}));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.25f, -1.5f, 3.0f}));
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{"OfflineReconstruction", AppLogger::Level::debug,
                                                           "Speaker-count histogram 0:10, 1:10"}}));
}

TEST(OfflineReconstruction, JoinsOneSpeakersPiecesAcrossGapsUpToTheThreshold) {
    // Frames of 1/16 s keep every time exact: the first piece ends at 2 s,
    // the second starts 1 or 2 frames later and ends at 4 s.
    struct Case {
        std::size_t secondStartFrame;
        double minDurationOff;
        std::size_t expectedSegments;
    };
    const Case cases[] = {{33, 0.0, 1}, {34, 0.0, 2}, {34, 0.5, 1}};
    for (const Case& c : cases) {
        SegmentationOutput segmentation = silentWindows({0}, 160, 1, 0.0625);
        activate(segmentation, 0, 0, 0, 32);
        activate(segmentation, 0, 0, c.secondStartFrame, 64);
        OfflineDiarizerConfig config;
        config.segmentation.minDurationOff = c.minDurationOff;
        const auto segments = OfflineReconstruction(config).buildSegments(segmentation, {{0}}, {{1.0}});
        ASSERT_EQ(segments.size(), c.expectedSegments) << "second piece at frame " << c.secondStartFrame;
        EXPECT_EQ(segments.front().startTimeSeconds, 0.0f);
        EXPECT_EQ(segments.back().endTimeSeconds, 4.0f);
    }
}

TEST(OfflineReconstruction, AnotherSpeakerStartingBetweenTwoPiecesPreventsTheirJoin) {
    const OfflineReconstruction reconstruction(OfflineDiarizerConfig{});
    const auto merged =
        reconstruction.mergeSegments({segment("S1", 4.05f, 8), segment("S1", 0, 4), segment("S2", 3, 6)}, 0.1);
    EXPECT_EQ(spans(merged), (std::vector<Span>{{"S1", 0, 4, 1}, {"S2", 3, 6, 1}, {"S1", 4.05f, 8, 1}}));

    // Joined pieces weigh their qualities by duration; an overlap joins too.
    const auto joined = reconstruction.mergeSegments({segment("S1", 0, 3, 1.0f), segment("S1", 2, 4, 0.4f)}, 0.1);
    EXPECT_EQ(spans(joined), (std::vector<Span>{{"S1", 0, 4, (3 * 1.0f + 2 * 0.4f) / 5}}));
}

TEST(OfflineReconstruction, DropsShortSegmentsAndTrimsOverlapsWhenExclusive) {
    OfflineDiarizerConfig exclusive;
    OfflineDiarizerConfig overlapping;
    overlapping.postProcessing.exclusiveSegments = false;
    struct Case {
        const char* name;
        OfflineDiarizerConfig config;
        std::vector<TimedSpeakerSegment> input;
        std::vector<Span> expected;
    };
    const Case cases[] = {
        {"short piece", exclusive, {segment("S1", 0, 0.9f)}, {}},
        {"short piece kept", keepEverything(), {segment("S1", 0, 0.9f)}, {{"S1", 0, 0.9f, 1}}},
        {"trimmed head",
         exclusive,
         {segment("S2", 3, 6, 0.9f), segment("S1", 0, 4)},
         {{"S1", 0, 4, 1}, {"S2", 4, 6, 0.9f * (2.0f / 3.0f)}}},
        {"too little left", exclusive, {segment("S1", 0, 4), segment("S2", 3, 4.5f)}, {{"S1", 0, 4, 1}}},
        {"inside the one before", exclusive, {segment("S1", 0, 8), segment("S2", 3, 6)}, {{"S1", 0, 8, 1}}},
        {"not exclusive", overlapping, {segment("S1", 0, 4), segment("S2", 3, 6)}, {{"S1", 0, 4, 1}, {"S2", 3, 6, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(OfflineReconstruction(c.config).sanitize(c.input)), c.expected) << c.name;
}

TEST(OfflineReconstruction, OverlappingWindowsAverageTheirClusterActivity) {
    // Window 0's frame 1 and window 1's frame 0 land on grid frame 1.
    SegmentationOutput segmentation = silentWindows({0, 1}, 2, 1, 1.0);
    activate(segmentation, 0, 0, 1, 2, 0.9f);
    activate(segmentation, 1, 0, 0, 1, 0.3f);
    const auto segments = OfflineReconstruction(OfflineDiarizerConfig()).buildSegments(segmentation, {{0}, {0}}, {{1}});
    EXPECT_EQ(spans(segments),
              (std::vector<Span>{{"S1", 1, 2, static_cast<float>((double{0.9f} + double{0.3f}) / 2)}}));
}

TEST(OfflineReconstruction, SpeakerCountsRoundHalvesToEven) {
    // Four slots and four clusters; one frame each with activity sums 0.5,
    // 1.5, 2.5 and 3.5.
    SegmentationOutput segmentation = silentWindows({0}, 4, 4, 1.0);
    segmentation.speakerWeights[0] = {{0.5f, 0, 0, 0}, {1, 0.5f, 0, 0}, {1, 1, 0.5f, 0}, {1, 1, 1, 0.5f}};
    LogCapture log("OfflineReconstruction");
    (void)OfflineReconstruction(keepEverything())
        .buildSegments(segmentation, {{0, 1, 2, 3}}, {{1, 0}, {0, 1}, {1, 1}, {1, -1}});
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "Speaker-count histogram 0:1, 2:2, 4:1"));
}

TEST(OfflineReconstruction, SlotsOutsideTheClustersCountAsSpeakersButFeedNoCluster) {
    // Slot 1 talks as loudly as slot 0 but its label is no cluster: the count
    // of 2 takes cluster 0 and then the lowest other one, with a score of 0.
    for (const std::int64_t outside : {std::int64_t{-2}, std::int64_t{3}}) {
        SegmentationOutput segmentation = silentWindows({0}, 4, 2, 1.0);
        activate(segmentation, 0, 0, 0, 4);
        activate(segmentation, 0, 1, 0, 4);
        const auto segments = OfflineReconstruction(keepEverything())
                                  .buildSegments(segmentation, {{0, outside}}, {{1, 0}, {0, 1}, {1, 1}});
        EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0, 4, 1}, {"S2", 0, 4, 0}})) << "label " << outside;
    }
}

TEST(OfflineReconstruction, WindowsWithoutLabelsOrCentroidsStillYieldSpeakerOne) {
    // No centroids: one cluster slot, named "S1", with an empty embedding.
    SegmentationOutput segmentation = silentWindows({0, 10}, 20, 1, 0.5);
    activate(segmentation, 0, 0, 0, 10);
    activate(segmentation, 1, 0, 0, 4);
    const auto segments = OfflineReconstruction(OfflineDiarizerConfig()).buildSegments(segmentation, {{0}}, {});
    // Window 1 has no row of labels: it counts a speaker but feeds no cluster,
    // so its frames are chosen with a score of 0.
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0, 5, 1}, {"S1", 10, 12, 0}}));
    for (const auto& piece : segments) EXPECT_TRUE(piece.embedding.empty());
}

TEST(OfflineReconstruction, InputThatIsNotFiniteGivesNothingWithAnErrorLine) {
    struct Case {
        const char* name;
        void (*spoil)(SegmentationOutput&);
    };
    const Case cases[] = {
        {"NaN activity", [](SegmentationOutput& s) { s.speakerWeights[0][3][0] = std::nanf(""); }},
        {"infinite activity", [](SegmentationOutput& s) { s.speakerWeights[0][3][0] = HUGE_VALF; }},
        {"infinite offset", [](SegmentationOutput& s) { s.chunkOffsets[0] = -HUGE_VAL; }},
        {"NaN offset", [](SegmentationOutput& s) { s.chunkOffsets[0] = std::nan(""); }},
        {"infinite frame duration", [](SegmentationOutput& s) { s.frameDuration = HUGE_VAL; }},
        {"grid too long", [](SegmentationOutput& s) { s.chunkOffsets[0] = 1e300; }},
        {"windows far past the offsets",
         [](SegmentationOutput& s) { s.numChunks = std::numeric_limits<std::int64_t>::max(); }},
    };
    for (const Case& c : cases) {
        SegmentationOutput segmentation = silentWindows({0}, 20, 1, 0.5);
        activate(segmentation, 0, 0, 0, 10);
        c.spoil(segmentation);
        LogCapture log("OfflineReconstruction");
        EXPECT_TRUE(OfflineReconstruction(OfflineDiarizerConfig()).buildSegments(segmentation, {{0}}, {{1}}).empty())
            << c.name;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, AppLogger::Level::error) << c.name;
        EXPECT_TRUE(lines[0].message.starts_with("Cannot rebuild segments: ")) << lines[0].message;
    }
}

TEST(OfflineReconstruction, SpeakerDatabaseHoldsEachSpeakersCentroid) {
    SegmentationOutput segmentation = silentWindows({0}, 40, 2, 0.5);
    activate(segmentation, 0, 0, 0, 6);
    activate(segmentation, 0, 1, 8, 14);
    activate(segmentation, 0, 0, 16, 24);
    const Centroids centroids = {{0.1, 0.2}, {1.0 / 3.0, -7.0}};
    const OfflineReconstruction reconstruction(OfflineDiarizerConfig{});
    const auto segments = reconstruction.buildSegments(segmentation, {{0, 1}}, centroids);
    ASSERT_EQ(spans(segments), (std::vector<Span>{{"S1", 0, 3, 1}, {"S2", 4, 7, 1}, {"S1", 8, 12, 1}}));

    const auto database = reconstruction.buildSpeakerDatabase(segments);
    EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {0.1f, 0.2f}},
                                                                   {"S2", {static_cast<float>(1.0 / 3.0), -7.0f}}}));
    EXPECT_TRUE(reconstruction.buildSpeakerDatabase({}).empty());
}
