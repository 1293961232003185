// The meeting panel's logic without Qt: the toolbar's time and level bars,
// the transcript's rows and when it follows the newest one, and the hop of
// the meeting manager's publications to the main thread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "PanelFakes.h"
#include "RiloApp/meetingpanel/MeetingPanelModel.h"
#include "RiloApp/meetingpanel/PanelTab.h"
#include "RiloApp/meetingpanel/TranscriptFollower.h"
#include "platform/foundation/ManualScheduler.h"

using namespace rilo;
using testsupport::PanelMeetingManager;

TEST(PanelTab, RawValuesAreTheLabelsInTabBarOrder) {
    std::vector<std::string> labels;
    for (PanelTab tab : allCases<PanelTab>()) labels.emplace_back(rawValue(tab));
    EXPECT_EQ(labels, (std::vector<std::string>{"Ask Wrenly", "Note", "Transcript"}));
    EXPECT_EQ(fromRawValue<PanelTab>("Note"), PanelTab::note);
    EXPECT_EQ(fromRawValue<PanelTab>("note"), std::nullopt);
    EXPECT_EQ(fromRawValue<PanelTab>("askWrenly"), std::nullopt);
}

TEST(MeetingPanelModel, DurationReadsWholeMinutesAndSeconds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "00:00"},  {59.9, "00:59"}, {60, "01:00"},       {3600, "60:00"},  {7507, "125:07"},
        {-5, "00:00"}, {nan, "00:00"},  {infinity, "00:00"}, {1e300, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MeetingPanelModel::formattedDuration(seconds), text) << seconds;
}

TEST(MeetingPanelModel, LevelBarsFlickerWithinTheLouderSidesRange) {
    PanelMeetingManager meetings;
    platform::ManualScheduler scheduler;
    double next = 0;
    MeetingPanelModel model(meetings, scheduler, [&] { return next; });

    for (double r : {0.0, 0.5, 1.0}) {
        next = r;
        for (double height : model.levelBarHeights()) EXPECT_DOUBLE_EQ(height, 3.0);
    }
    meetings.micLevel = 0.25f;
    meetings.systemLevel = 1.0f;
    next = 1.0;
    for (double height : model.levelBarHeights()) EXPECT_DOUBLE_EQ(height, 15.0);
    next = 0.5;
    for (double height : model.levelBarHeights()) EXPECT_DOUBLE_EQ(height, 9.0);

    // The application's own random source stays within the range.
    MeetingPanelModel own(meetings, scheduler);
    for (int i = 0; i < 200; ++i)
        for (double height : own.levelBarHeights()) {
            EXPECT_GE(height, 3.0);
            EXPECT_LE(height, 15.0);
        }
    EXPECT_DOUBLE_EQ(MeetingPanelModel::assistantControlOpacity(true), 0.22);
    EXPECT_DOUBLE_EQ(MeetingPanelModel::assistantControlOpacity(false), 0.12);
}

TEST(MeetingPanelModel, PublicationsFromAnyThreadReachTheMainThreadMerged) {
    PanelMeetingManager meetings;
    platform::ManualScheduler scheduler;
    MeetingPanelModel model(meetings, scheduler);
    scheduler.runPending();
    const auto start = model.revision.get();

    std::thread audio([&] {
        for (int i = 0; i < 50; ++i) meetings.publish();
    });
    audio.join();
    meetings.add("Them", "hello", 1);
    EXPECT_EQ(model.revision.get(), start) << "nothing reaches the views before the main thread runs";
    scheduler.runPending();
    EXPECT_EQ(model.revision.get(), start + 1);

    meetings.duration = 61;
    meetings.publish();
    scheduler.runPending();
    EXPECT_EQ(model.revision.get(), start + 2);
    EXPECT_EQ(model.formattedDuration(), "01:01");
}

TEST(MeetingPanelModel, WorkPostedBeforeItWentAwayDoesNothing) {
    PanelMeetingManager meetings;
    platform::ManualScheduler scheduler;
    auto model = std::make_unique<MeetingPanelModel>(meetings, scheduler);
    meetings.publish();
    model.reset();
    scheduler.runPending();
    meetings.publish();
    scheduler.runPending();
}

TEST(TranscriptRowContent, ShowsTheSpeakerAsStoredWithTimeAndColour) {
    struct Case {
        TranscriptSegment segment;
        std::string time;
        SpeakerColour colour;
    };
    const std::vector<Case> cases = {
        {{"You", "hello", 0}, "0:00", SpeakerColour::blue},
        {{"Them", "hi", 59.9}, "0:59", SpeakerColour::orange},
        {{"Speaker", "so", 61}, "1:01", SpeakerColour::blue},
        {{"them", "x", 3725}, "62:05", SpeakerColour::blue},
        {{"<b>Them</b>", "y", -1}, "0:00", SpeakerColour::blue},
        {{"Them", "z", std::numeric_limits<double>::quiet_NaN()}, "0:00", SpeakerColour::orange},
    };
    for (const auto& c : cases) {
        const auto row = TranscriptRowContent::of(c.segment);
        EXPECT_EQ(row.speaker, c.segment.speaker);
        EXPECT_EQ(row.content, c.segment.content);
        EXPECT_EQ(row.time, c.time) << c.segment.timestampSeconds;
        EXPECT_EQ(row.colour, c.colour) << c.segment.speaker;
    }
}

TEST(TranscriptFollower, AddsOnlyNewRowsAndFollowsOnlyWhenTheCountChanges) {
    TranscriptFollower follower;
    std::vector<TranscriptSegment> timeline;

    auto first = follower.update(timeline);
    EXPECT_TRUE(first.showsPlaceholder);
    EXPECT_FALSE(first.scrollsToLast);

    timeline.push_back({"You", "hello", 0});
    auto added = follower.update(timeline);
    EXPECT_FALSE(added.showsPlaceholder);
    EXPECT_EQ(added.keptRows, 0u);
    ASSERT_EQ(added.appended.size(), 1u);
    EXPECT_TRUE(added.scrollsToLast);

    timeline.back().content += " there";
    auto extended = follower.update(timeline);
    EXPECT_FALSE(extended.scrollsToLast);
    EXPECT_TRUE(extended.appended.empty());
    EXPECT_EQ(extended.keptRows, 1u);
    ASSERT_TRUE(extended.changedLastKept);
    EXPECT_EQ(extended.changedLastKept->content, "hello there");

    // The last row grew and two more came between two looks.
    timeline.back().content += "!";
    timeline.push_back({"Them", "a", 5});
    timeline.push_back({"Them", "b", 6});
    auto more = follower.update(timeline);
    EXPECT_EQ(more.keptRows, 1u);
    ASSERT_TRUE(more.changedLastKept);
    EXPECT_EQ(more.changedLastKept->content, "hello there!");
    EXPECT_EQ(more.appended.size(), 2u);
    EXPECT_TRUE(more.scrollsToLast);

    auto unchanged = follower.update(timeline);
    EXPECT_EQ(unchanged.keptRows, 3u);
    EXPECT_FALSE(unchanged.changedLastKept);
    EXPECT_TRUE(unchanged.appended.empty());
    EXPECT_FALSE(unchanged.scrollsToLast);

    timeline.clear();
    auto emptied = follower.update(timeline);
    EXPECT_TRUE(emptied.showsPlaceholder);
    EXPECT_EQ(emptied.keptRows, 0u);
    EXPECT_FALSE(emptied.scrollsToLast);
}

TEST(TranscriptFollower, ANewRecordingIsShownAfresh) {
    TranscriptFollower follower;
    std::vector<TranscriptSegment> timeline{{"You", "one", 0}, {"Them", "two", 3}};
    (void)follower.update(timeline);
    // Emptied and refilled between two looks.
    timeline = {{"Them", "new", 1}, {"You", "meeting", 2}, {"You", "here", 4}};
    auto update = follower.update(timeline);
    EXPECT_EQ(update.keptRows, 0u);
    EXPECT_EQ(update.appended.size(), 3u);
}
