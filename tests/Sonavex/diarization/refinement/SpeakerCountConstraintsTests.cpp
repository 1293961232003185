#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sonavex/diarization/refinement/SpeakerCountConstraints.h"
#include "tests/Sonavex/shared/LogCapture.h"

using sonavex::SpeakerCountConstraints;

namespace {

constexpr auto none = std::nullopt;

}  // namespace

TEST(SpeakerCountConstraints, ResolvesRequestsIntoBoundsTheEmbeddingsCanMeet) {
    struct Case {
        const char* name;
        std::int64_t embeddings;
        std::optional<std::int64_t> numSpeakers, minSpeakers, maxSpeakers;
        SpeakerCountConstraints expected;
    };
    const std::vector<Case> cases{
        {"exact count", 10, 3, none, none, {3, 3, 3}},
        {"exact count overrides bounds", 10, 3, 5, 8, {3, 3, 3}},
        {"exact count above the embeddings", 3, 5, none, none, {3, 3, 3}},
        {"exact count of zero", 10, 0, none, none, {1, 1, 1}},
        {"no counts", 10, none, none, none, {none, 1, 10}},
        {"no counts, one embedding", 1, none, none, none, {1, 1, 1}},
        {"no counts, no embeddings", 0, none, none, none, {1, 1, 1}},
        {"bounds cut to the embeddings", 3, none, 2, 4, {none, 2, 3}},
        {"lower bound alone above the embeddings", 3, none, 5, none, {3, 3, 3}},
        {"inverted bounds", 10, none, 5, 3, {3, 3, 3}},
        {"negative bounds", 10, none, -4, -2, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.numSpeakers, c.minSpeakers, c.maxSpeakers),
                  c.expected);
    }
}

TEST(SpeakerCountConstraints, WarnsOnlyWhenTheLowerBoundExceedsTheUpper) {
    LogCapture log("SpeakerCountConstraints");
    (void)SpeakerCountConstraints::resolve(10, none, 5, 3);
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogCapture::Line>{
            {"SpeakerCountConstraints", AppLogger::Level::warning,
             "minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"},
            {"SpeakerCountConstraints", AppLogger::Level::debug, "Resolved constraints: numSpeakers=3, min=3, max=3"},
        }));

    log.clear();
    (void)SpeakerCountConstraints::resolve(3, none, 5, none);
    (void)SpeakerCountConstraints::resolve(10, none, none, none);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Resolved constraints: numSpeakers=3, min=3, max=3",
                                                        "Resolved constraints: numSpeakers=nil, min=1, max=10"}));
}
