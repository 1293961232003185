#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "Sonavex/diarization/Diarizer.h"
#include "Sonavex/diarization/DiarizerSegment.h"
#include "Sonavex/diarization/DiarizerSpeaker.h"

using sonavex::DiarizerSegment;
using sonavex::DiarizerSpeaker;

static_assert(std::is_abstract_v<sonavex::Diarizer>);

namespace {

DiarizerSegment segment(std::int64_t start, std::int64_t end, bool finalized = false, std::int64_t slot = 0,
                        float confidence = 0.9F) {
    return {slot, start, end, finalized, 0.08F, confidence};
}

std::vector<std::int64_t> lengths(const std::vector<DiarizerSegment>& segments) {
    std::vector<std::int64_t> result;
    for (const auto& s : segments) result.push_back(s.length());
    return result;
}

}  // namespace

TEST(DiarizerSegment, EqualityAndOrderUseFramesAndSlotOnly) {
    EXPECT_EQ(segment(1, 4, false, 0, 0.2F), segment(1, 4, true, 0, 0.9F));
    EXPECT_NE(segment(1, 4).id(), segment(1, 4).id());
    EXPECT_NE(segment(1, 4, false, 0), segment(1, 4, false, 1));

    std::vector<DiarizerSegment> list{segment(2, 3, false, 0), segment(1, 5, false, 1), segment(1, 5, false, 0),
                                      segment(1, 4, false, 3)};
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<DiarizerSegment>{segment(1, 4, false, 3), segment(1, 5, false, 0),
                                                  segment(1, 5, false, 1), segment(2, 3, false, 0)}));
    EXPECT_TRUE(segment(1, 5) <= segment(1, 5, true));
    EXPECT_TRUE(segment(2, 3) > segment(1, 9));
}

TEST(DiarizerSegment, TimesRoundToFramesAndBack) {
    const auto fromTimes = DiarizerSegment::fromTimes(0, 0.2F, 1.0F, false, 0.08F, 0.9F);
    EXPECT_EQ(fromTimes.startFrame, 3);
    EXPECT_EQ(fromTimes.endFrame, 13);
    EXPECT_NEAR(fromTimes.startTime(), 0.24F, 1e-6F);
    EXPECT_NEAR(fromTimes.duration(), 0.8F, 1e-6F);
    EXPECT_EQ(DiarizerSegment(2, 0, 1, false, 0.08F, 0).speakerLabel(), "Speaker 2");
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 0.2F, 1.0F, false, 0.0F, 0.9F), std::invalid_argument);
}

TEST(DiarizerSegment, TouchingSegmentsOverlapAndAbsorbSpansBoth) {
    auto a = segment(2, 5);
    EXPECT_TRUE(a.overlaps(segment(5, 8)));
    EXPECT_FALSE(a.overlaps(segment(6, 8)));
    a.absorb(segment(4, 9));
    EXPECT_EQ(a, segment(2, 9));
    a.extendEnd(7);
    a.extendStart(3);
    EXPECT_EQ(a, segment(2, 9));
}

TEST(DiarizerSpeaker, PopLastPrefersTentativeSegments) {
    DiarizerSpeaker speaker(platform::Uuid(), 0);
    speaker.append(segment(0, 2, true));
    speaker.append(segment(3, 5, false));
    EXPECT_EQ(speaker.popLast(), segment(3, 5));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1U);
    EXPECT_EQ(speaker.popLast(), segment(0, 2));
    EXPECT_EQ(speaker.popLast(), std::nullopt);
    EXPECT_EQ(speaker.popLastFinalized(), std::nullopt);
}

TEST(DiarizerSpeaker, FinalizeDropsShortTentativeSegmentsOnly) {
    DiarizerSpeaker speaker(platform::Uuid(), 0);
    speaker.append(segment(0, 1, true));
    for (auto length : {0, 1, 2, 3, 5}) speaker.appendTentative(segment(10, 10 + length));
    speaker.finalize(3);
    EXPECT_EQ(lengths(speaker.finalizedSegments()), (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
    for (const auto& s : speaker.finalizedSegments()) EXPECT_TRUE(s.isFinalized);

    auto popped = speaker.popLastFinalized();
    ASSERT_TRUE(popped);
    speaker.append(*popped);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 3U);

    speaker.appendTentative(segment(20, 20));
    speaker.finalize(std::nullopt);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 4U);
}

TEST(DiarizerSpeaker, DescriptionAndSpeechTotals) {
    DiarizerSpeaker speaker(platform::Uuid(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.setName("Ada");
    EXPECT_EQ(speaker.description(), "Ada");
    speaker.setName(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");

    speaker.append(segment(0, 10, true));
    speaker.append(segment(20, 25, true));
    speaker.append(segment(30, 32, false));
    EXPECT_NEAR(speaker.speechDuration(), 1.36F, 1e-5F);
    EXPECT_EQ(speaker.numSpeechFrames(), 17);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 15);
    EXPECT_EQ(speaker.lastSegment(), segment(30, 32));
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.index(), 2);
}
