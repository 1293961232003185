// Signpost intervals: what they write, and that a second end is marked
// instead of ending the interval again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Signposter.h"

using namespace platform;

namespace {

struct WrittenLine {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

}  // namespace

TEST(Signposter, BeginsAndEndsIntervalsAtDebugLevelAndMarksASecondEnd) {
    std::vector<WrittenLine> lines;
    const Signposter signposter(
        "com.sonavex.diarization", std::string(Signposter::pointsOfInterest),
        [&](std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message) {
            lines.push_back({std::string(subsystem), std::string(category), level, std::string(message)});
        });

    const SignpostInterval outer = signposter.beginInterval("KMeans Clustering");
    const SignpostInterval inner = signposter.beginInterval("VBx Clustering Algorithm");
    EXPECT_NE(outer.id(), inner.id());
    const SignpostInterval copy = inner;
    signposter.endInterval(copy);
    EXPECT_TRUE(inner.isEnded());
    EXPECT_FALSE(outer.isEnded());
    signposter.endInterval(inner);
    signposter.endInterval(outer);

    ASSERT_EQ(lines.size(), 5u);
    for (const WrittenLine& line : lines) {
        EXPECT_EQ(line.subsystem, "com.sonavex.diarization");
        EXPECT_EQ(line.category, "PointsOfInterest");
        EXPECT_EQ(line.level, LogLevel::debug);
    }
    const std::string innerLabel = "VBx Clustering Algorithm (id " + std::to_string(inner.id()) + ")";
    EXPECT_EQ(lines[0].message, "Begin KMeans Clustering (id " + std::to_string(outer.id()) + ")");
    EXPECT_EQ(lines[1].message, "Begin " + innerLabel);
    EXPECT_TRUE(lines[2].message.starts_with("End " + innerLabel + " after ")) << lines[2].message;
    EXPECT_TRUE(lines[2].message.ends_with(" ms"));
    EXPECT_EQ(lines[3].message, "[Error] Interval already ended: " + innerLabel);
    EXPECT_TRUE(lines[4].message.starts_with("End KMeans Clustering"));
}

TEST(Signposter, AFailingWriterNeverReachesTheCaller) {
    const Signposter signposter("s", "c", [](auto, auto, auto, auto) { throw std::runtime_error("full"); });
    const SignpostInterval interval = signposter.beginInterval("Segmentation Model Prediction");
    EXPECT_NO_THROW(signposter.endInterval(interval));
    EXPECT_TRUE(interval.isEnded());
}
