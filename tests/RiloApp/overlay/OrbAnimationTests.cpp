// The orb's motion at chosen moments of each mode.
#include <gtest/gtest.h>

#include "RiloApp/overlay/OrbAnimation.h"
#include "platform/foundation/ManualScheduler.h"

using namespace rilo;

TEST(OrbAnimation, EachModeMovesAsDescribed) {
    struct Case {
        OrbMode mode;
        double at;
        OrbFrame frame;
    };
    const std::vector<Case> cases = {
        {OrbMode::done, 0.0, {1, 0, 1}},
        {OrbMode::done, 0.8, {1, 0, 1}},
        {OrbMode::done, 0.95, {1, 0, -1}},
        {OrbMode::done, 1.1, {1, 0, 0}},
        {OrbMode::done, 5.0, {1, 0, 0}},
        {OrbMode::recording, 0.0, {1, 0, 1}},
        {OrbMode::recording, 0.8, {1.25, 0, 1}},
        {OrbMode::recording, 1.6, {1, 0, 1}},
        {OrbMode::askListening, 2.4, {1.25, 0, 1}},
        {OrbMode::meetingRecording, 0.4, {1.125, 0, 1}},
        {OrbMode::processing, 0.3, {1, 90, 1}},
        {OrbMode::processing, 1.5, {1, 90, 1}},
        {OrbMode::idle, 3.0, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " at " << c.at);
        const OrbFrame frame = OrbAnimation::frameAt(c.mode, c.at);
        EXPECT_NEAR(frame.pulseScale, c.frame.pulseScale, 1e-6);
        EXPECT_NEAR(frame.rotation, c.frame.rotation, 1e-6);
        if (c.frame.opacity < 0) {
            EXPECT_GT(frame.opacity, 0.0);  // on the way out
            EXPECT_LT(frame.opacity, 1.0);
        } else {
            EXPECT_NEAR(frame.opacity, c.frame.opacity, 1e-6);
        }
    }
}

TEST(OrbAnimation, AModeChangeRestartsFromRest) {
    platform::ManualClock clock;
    OrbAnimation animation(clock);
    animation.start(OrbMode::processing);
    clock.advance(platform::Seconds(0.5));
    EXPECT_GT(animation.frame().rotation, 0.0);
    animation.start(OrbMode::recording);
    EXPECT_EQ(animation.frame(), OrbFrame{});
    clock.advance(platform::Seconds(0.8));
    animation.start(OrbMode::askListening);
    EXPECT_EQ(animation.frame(), OrbFrame{});

    animation.start(OrbMode::done);
    clock.advance(platform::Seconds(1.0));
    EXPECT_TRUE(animation.isAnimating());
    clock.advance(platform::Seconds(0.2));
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(animation.frame().opacity, 0.0);
    animation.start(OrbMode::recording);
    EXPECT_EQ(animation.frame(), OrbFrame{});
    EXPECT_TRUE(animation.isAnimating());
}
