#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Sonavex/tts/AudioPostProcessor.h"

namespace sonavex {
namespace {

namespace post = AudioPostProcessor;

// A few hundred samples of a mix of a low hum and a high tone with a DC offset.
std::vector<float> speechLikeBuffer() {
    std::vector<float> samples(480);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / 24000.0F;
        samples[i] = 0.1F + 0.4F * std::sin(6.283185F * 50.0F * t) + 0.3F * std::sin(6.283185F * 7000.0F * t);
    }
    return samples;
}

TEST(AudioPostProcessor, OnePoleAlphasAtTheSynthesisRate) {
    // From a step 0 -> 1 the second sample is the filter's alpha.
    std::vector<float> step{0.0F, 1.0F};
    post::removeRumble(step, 24000.0F, 80.0F);
    EXPECT_NEAR(step[1], 0.97948569F, 1e-7F);

    step = {0.0F, 1.0F};
    post::smoothHighFrequencies(step, 24000.0F, 10000.0F);
    EXPECT_NEAR(step[1], 0.72360373F, 1e-7F);
}

TEST(AudioPostProcessor, DeEssingShelfCoefficients) {
    const post::BiquadCoefficients c = post::highShelfCoefficients(24000.0F, 6000.0F, -3.0F);
    EXPECT_NEAR(c.b0, 0.84139514F, 1e-6F);
    EXPECT_NEAR(c.b1, 0.085031606F, 1e-6F);
    EXPECT_NEAR(c.b2, 0.14581876F, 1e-6F);
    EXPECT_NEAR(c.a1, -0.10106043F, 1e-6F);
    EXPECT_NEAR(c.a2, 0.17330593F, 1e-6F);

    // The shelf of an impulse is its coefficients run through the recursion.
    std::vector<float> impulse{1.0F, 0.0F, 0.0F, 0.0F};
    post::deEss(impulse, 24000.0F, 6000.0F, -3.0F);
    const float y1 = c.b1 - c.a1 * c.b0;
    const float y2 = c.b2 - c.a1 * y1 - c.a2 * c.b0;
    EXPECT_FLOAT_EQ(impulse[0], c.b0);
    EXPECT_FLOAT_EQ(impulse[1], y1);
    EXPECT_FLOAT_EQ(impulse[2], y2);
    EXPECT_FLOAT_EQ(impulse[3], -c.a1 * y2 - c.a2 * y1);
}

TEST(AudioPostProcessor, ConstantThroughHighPassBecomesItsFirstSampleThenZeros) {
    std::vector<float> samples(64, 0.37F);
    post::removeRumble(samples, 24000.0F, 80.0F);
    EXPECT_EQ(samples[0], 0.37F);
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0.0F) << i;
}

TEST(AudioPostProcessor, ShortBuffersPassTheStagesTooShortForThem) {
    using Stage = std::function<void(std::vector<float>&)>;
    struct StageCase {
        std::string name;
        Stage run;
        std::size_t minimumLength;
    };
    const StageCase stages[] = {
        {"high-pass", [](std::vector<float>& s) { post::removeRumble(s, 24000.0F, 80.0F); }, 2},
        {"low-pass", [](std::vector<float>& s) { post::smoothHighFrequencies(s, 24000.0F, 10000.0F); }, 2},
        {"shelf", [](std::vector<float>& s) { post::deEss(s, 24000.0F, 6000.0F, -3.0F); }, 3},
    };
    const std::vector<float> source{0.5F, -0.25F, 0.75F};
    for (const StageCase& stage : stages) {
        for (std::size_t length = 0; length <= 3; ++length) {
            const std::vector<float> original(source.begin(), source.begin() + static_cast<long>(length));
            std::vector<float> samples = original;
            stage.run(samples);
            ASSERT_EQ(samples.size(), length);
            if (length < stage.minimumLength) {
                EXPECT_EQ(samples, original) << stage.name << " of " << length;
            } else {
                EXPECT_NE(samples, original) << stage.name << " of " << length;
                if (stage.minimumLength == 2) {
                    EXPECT_EQ(samples[0], original[0]) << stage.name;
                }
            }
        }
    }
}

TEST(AudioPostProcessor, ChainAppliesTheShelfOnlyForNegativeAmounts) {
    const std::vector<float> source = speechLikeBuffer();
    for (const bool smoothing : {false, true}) {
        std::vector<float> withoutShelf = source;
        post::removeRumble(withoutShelf, 24000.0F, 80.0F);
        std::vector<float> withShelf = withoutShelf;
        post::deEss(withShelf, 24000.0F, 6000.0F, -3.0F);
        if (smoothing) {
            post::smoothHighFrequencies(withoutShelf, 24000.0F, 10000.0F);
            post::smoothHighFrequencies(withShelf, 24000.0F, 10000.0F);
        }
        for (const float amount : {0.0F, 3.0F, std::numeric_limits<float>::quiet_NaN()}) {
            std::vector<float> samples = source;
            post::applyTtsPostProcessing(samples, 24000.0F, amount, smoothing);
            EXPECT_EQ(samples, withoutShelf) << "amount " << amount << " smoothing " << smoothing;
        }
        std::vector<float> samples = source;
        post::applyTtsPostProcessing(samples, 24000.0F, -3.0F, smoothing);
        ASSERT_EQ(samples.size(), withShelf.size());
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(samples[i], withShelf[i]) << i;
    }
}

}  // namespace
}  // namespace sonavex
