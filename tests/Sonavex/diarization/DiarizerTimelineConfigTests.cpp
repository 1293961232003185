#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "Sonavex/diarization/DiarizerTimelineConfig.h"

using sonavex::DiarizerTimelineConfig;

namespace {

DiarizerTimelineConfig eightyMs() {
    return DiarizerTimelineConfig::defaultConfig(1, 0.08F);
}

}  // namespace

TEST(DiarizerTimelineConfig, SecondsBecomeWholeFramesRoundedAwayFromZero) {
    struct Case {
        float seconds;
        std::int64_t frames;
        float readBack;
    };
    for (const Case& c : {Case{0.04F, 1, 0.08F}, Case{0.2F, 3, 0.24F}, Case{1.0F, 13, 1.04F}, Case{0.1F, 1, 0.08F},
                          Case{-0.04F, -1, -0.08F}, Case{0.0F, 0, 0.0F}}) {
        auto config = eightyMs();
        config.setOnsetPadSeconds(c.seconds);
        config.setOffsetPadSeconds(c.seconds);
        config.setMinDurationOn(c.seconds);
        config.setMinDurationOff(c.seconds);
        for (auto frames : {config.onsetPadFrames, config.offsetPadFrames, config.minFramesOn, config.minFramesOff}) {
            EXPECT_EQ(frames, c.frames) << c.seconds;
        }
        for (auto seconds :
             {config.onsetPadSeconds(), config.offsetPadSeconds(), config.minDurationOn(), config.minDurationOff()}) {
            EXPECT_FLOAT_EQ(seconds, c.readBack) << c.seconds;
        }
    }
}

TEST(DiarizerTimelineConfig, ChangingTheFrameDurationKeepsTheFrameCounts) {
    auto config = eightyMs();
    config.setOnsetPadSeconds(0.2F);
    config.frameDurationSeconds = 0.04F;
    EXPECT_EQ(config.onsetPadFrames, 3);
    EXPECT_NEAR(config.onsetPadSeconds(), 0.12F, 1e-6F);
}

TEST(DiarizerTimelineConfig, InitialisersFillAbsentValues) {
    const DiarizerTimelineConfig frames(std::nullopt, std::nullopt, 0.4F, 0.3F, 1, 2, 3, 4, 100);
    EXPECT_EQ(frames.numSpeakers, 1);
    EXPECT_FLOAT_EQ(frames.frameDurationSeconds, 0.08F);
    EXPECT_EQ(frames.maxStoredFrames, 100);

    const auto seconds =
        DiarizerTimelineConfig::inSeconds(std::nullopt, std::nullopt, 0.4F, 0.3F, 0.04F, 0.2F, 1.0F, 0.1F);
    EXPECT_EQ(seconds.numSpeakers, 1);
    EXPECT_FLOAT_EQ(seconds.frameDurationSeconds, 0.08F);
    EXPECT_EQ(seconds, DiarizerTimelineConfig(1, 0.08F, 0.4F, 0.3F, 1, 3, 13, 1, std::nullopt));

    EXPECT_EQ(DiarizerTimelineConfig::defaultConfig(4, 0.08F), DiarizerTimelineConfig::sortformerDefault());
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(),
              DiarizerTimelineConfig(4, 0.08F, 0.5F, 0.5F, 0, 0, 0, 0, std::nullopt));
}

TEST(DiarizerTimelineConfig, RefusesSecondsThatGiveNoFrameCountAndChangesNothing) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float frameDuration;
        float seconds;
    };
    for (const Case& c : {Case{0.0F, 1.0F}, Case{-0.08F, 1.0F}, Case{nan, 1.0F}, Case{inf, 1.0F}, Case{0.08F, nan},
                          Case{0.08F, inf}, Case{0.08F, 1e30F}, Case{1e-30F, 1.0F}}) {
        auto config = eightyMs();
        config.onsetPadFrames = 7;
        config.frameDurationSeconds = c.frameDuration;
        EXPECT_THROW(config.setOnsetPadSeconds(c.seconds), std::invalid_argument)
            << c.frameDuration << " " << c.seconds;
        EXPECT_EQ(config.onsetPadFrames, 7);
        EXPECT_THROW(DiarizerTimelineConfig::inSeconds(1, c.frameDuration, 0.5F, 0.5F, c.seconds, 0, 0, 0),
                     std::invalid_argument);
    }
}
