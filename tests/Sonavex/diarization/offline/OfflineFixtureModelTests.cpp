// The scripted segmentation fixture that later stages rely on for exact
// boundaries: a batch of windows in, each frame's powerset class decided by
// its peak level, as normalised log probabilities.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"

using namespace offlinetest;

TEST(OfflineFixtureModels, SegmentationClassesFollowTheFramePeaks) {
    const platform::MLModel model = offlineModel("Segmentation");
    platform::MLMultiArray audio({2, 1, 160000}, platform::MLMultiArrayDataType::float32);
    audio.setValue({0, 0, 3 * 272}, 0.1);          // window 0, frame 3: speaker A
    audio.setValue({1, 0, 588 * 272 + 10}, -0.4);  // window 1, last frame: A and B
    const platform::MLDictionaryFeatureProvider output =
        model.prediction(platform::MLDictionaryFeatureProvider{{"audio", audio}});
    const platform::MLMultiArray* segments = output.multiArrayValue("segments");
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(segments->shape(), (std::vector<std::int64_t>{2, 589, 7}));

    const auto winner = [&](std::int64_t window, std::int64_t frame) {
        std::int64_t best = 0;
        double total = 0;
        for (std::int64_t c = 0; c < 7; ++c) {
            total += std::exp(segments->value({window, frame, c}));
            if (segments->value({window, frame, c}) > segments->value({window, frame, best})) best = c;
        }
        EXPECT_NEAR(total, 1.0, 1e-5);
        return best;
    };
    EXPECT_EQ(winner(0, 3), 1);
    EXPECT_EQ(winner(0, 4), 0);
    EXPECT_EQ(winner(1, 588), 4);
    EXPECT_EQ(winner(1, 587), 0);
}
