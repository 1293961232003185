// The suggestion cards' decisions that do not need a screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "RiloApp/liveassist/CardListScroll.h"
#include "RiloApp/liveassist/MeetingMoment.h"
#include "RiloApp/liveassist/NoteTabModel.h"
#include "RiloApp/liveassist/SuggestionCardModel.h"

using namespace rilo;

namespace {

LiveAssistItem item(std::string type, std::string content = "Offer the annual plan", std::string source = "ai") {
    return LiveAssistItem(std::move(type), std::move(content), 0.8, std::move(source),
                          std::chrono::system_clock::time_point());
}

TranscriptSegment segment(std::string speaker, std::string content) {
    return TranscriptSegment{std::move(speaker), std::move(content), 0};
}

}  // namespace

TEST(SuggestionCardModel, AccentFollowsTheExactType) {
    EXPECT_EQ(cardAccent("answer"), CardAccent::answer);
    EXPECT_EQ(cardAccent("competitor"), CardAccent::competitor);
    EXPECT_EQ(cardAccent("objection"), CardAccent::objection);
    for (const char* type : {"suggestion", "Answer", "OBJECTION", "", "idle"})
        EXPECT_EQ(cardAccent(type), CardAccent::other) << type;
}

TEST(SuggestionCardModel, SearchRowOnlyForKnowledgeBaseAnswers) {
    EXPECT_EQ(searchRowText(item("answer", "What is  the price", "kb")), "Searched \"What is the\"");
    EXPECT_EQ(searchRowText(item("answer", "  lone  ", "kb")), "Searched \"lone\"");
    EXPECT_EQ(searchRowText(item("answer", "", "kb")), "Searched \"\"");
    for (const char* source : {"web", "ai", "KB", ""})
        EXPECT_EQ(searchRowText(item("answer", "What is the price", source)), std::nullopt) << source;
    // Only blanks separate words: a tab or a line feed stays inside one.
    EXPECT_EQ(searchQuery("one\ttwo three\nfour five six"), "one\ttwo three\nfour five");
}

TEST(SuggestionCardModel, FoldsTextsLongerThanTheLimitInUserPerceivedCharacters) {
    EXPECT_FALSE(isLongerThan(std::string(150, 'a'), askCardFoldLength));
    EXPECT_TRUE(isLongerThan(std::string(151, 'a'), askCardFoldLength));
    EXPECT_FALSE(isLongerThan(std::string(120, 'a'), overlayCardFoldLength));
    EXPECT_TRUE(isLongerThan(std::string(121, 'a'), overlayCardFoldLength));
    // An accented letter written with a combining mark counts once.
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "e\xCC\x81";
    EXPECT_FALSE(isLongerThan(accented, askCardFoldLength));
    EXPECT_TRUE(isLongerThan(accented + "e", askCardFoldLength));
}

TEST(SuggestionCardModel, LightsABarForEachThirdOfConfidence) {
    const std::vector<std::pair<double, int>> cases = {{0, 0},       {0.2, 1}, {1.0 / 3, 1}, {0.5, 2},
                                                       {2.0 / 3, 2}, {0.7, 3}, {1.0, 3},     {-1, 0}};
    for (const auto& [confidence, lit] : cases) EXPECT_EQ(litConfidenceBars(confidence), lit) << confidence;
}

TEST(SuggestionCardModel, ElapsedTimeKeepsMinutesUnwrapped) {
    const std::vector<std::pair<double, std::string>> cases = {{0, "0:00"},    {59.99, "0:59"}, {60, "1:00"},
                                                               {75.9, "1:15"}, {3725, "62:05"}, {-3, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), text) << seconds;
}

TEST(MeetingMoment, TakesTheLatestSpeakerAndTheOtherPartysLatestWords) {
    const MeetingMoment empty = meetingMoment({}, 0);
    EXPECT_TRUE(empty.otherPartySpokeLast);
    EXPECT_EQ(empty.otherPartyWords, std::nullopt);

    const std::vector<TranscriptSegment> youLast = {segment("Them", "How much is it?"), segment("You", "Let me check"),
                                                    segment("Them", "And the setup fee?"), segment("You", "None")};
    const MeetingMoment moment = meetingMoment(youLast, 75.9);
    EXPECT_FALSE(moment.otherPartySpokeLast);
    EXPECT_EQ(moment.otherPartyWords, "And the setup fee?");
    EXPECT_EQ(moment.elapsed, "1:15");

    // Only "Them" exactly is the other party.
    const MeetingMoment others = meetingMoment({segment("them", "hi"), segment("Speaker", "hello")}, 0);
    EXPECT_FALSE(others.otherPartySpokeLast);
    EXPECT_EQ(others.otherPartyWords, std::nullopt);
}

TEST(NoteTabModel, KeepsSuggestionsAndAnswersInTheServicesOrder) {
    const std::vector<LiveAssistItem> items = {item("answer", "A"), item("objection", "O"), item("suggestion", "S"),
                                               item("Answer", "capital")};
    const NoteTabContent content = noteTabContent({segment("Them", "hi")}, items, true);
    ASSERT_EQ(content.entries.size(), 2u);
    EXPECT_EQ(content.entries[0]->content, "A");
    EXPECT_EQ(content.entries[1]->content, "S");
    EXPECT_FALSE(content.showsEmptyState);
    EXPECT_FALSE(content.showsExplanation);

    // Objections alone show nothing at all.
    const NoteTabContent objections = noteTabContent({segment("Them", "hi")}, {item("objection")}, true);
    EXPECT_FALSE(objections.showsEmptyState);
    EXPECT_TRUE(objections.entries.empty());
    EXPECT_FALSE(objections.showsExplanation);
}

TEST(NoteTabModel, EmptyStateAndExplanationFollowTimelineItemsAndTranscript) {
    struct Case {
        bool timeline, items, transcript, emptyState, explanation;
    };
    const std::vector<Case> cases = {
        {false, false, false, true, false}, {true, false, true, false, true},  {true, false, false, false, false},
        {false, true, false, false, false}, {false, false, true, true, false}, {true, true, true, false, false},
    };
    for (const auto& c : cases) {
        std::vector<TranscriptSegment> timeline;
        if (c.timeline) timeline.push_back(segment("You", "hello"));
        std::vector<LiveAssistItem> items;
        if (c.items) items.push_back(item("answer"));
        const NoteTabContent content = noteTabContent(timeline, items, c.transcript);
        EXPECT_EQ(content.showsEmptyState, c.emptyState) << c.timeline << c.items << c.transcript;
        EXPECT_EQ(content.showsExplanation, c.explanation) << c.timeline << c.items << c.transcript;
    }
}

TEST(CardListScroll, ScrollsOnlyWhenTheCountChangesWhileTheListIsShown) {
    CardListScroll fromEmpty;
    EXPECT_FALSE(fromEmpty.shouldScrollToTop(0));
    EXPECT_FALSE(fromEmpty.shouldScrollToTop(1));  // the first card makes the list
    EXPECT_FALSE(fromEmpty.shouldScrollToTop(1));  // another publication, same count
    EXPECT_TRUE(fromEmpty.shouldScrollToTop(2));
    EXPECT_TRUE(fromEmpty.shouldScrollToTop(1));  // a dismissal changes the count too
    EXPECT_FALSE(fromEmpty.shouldScrollToTop(0));
    EXPECT_FALSE(fromEmpty.shouldScrollToTop(1));  // a new list again

    CardListScroll openedOnItems;
    EXPECT_FALSE(openedOnItems.shouldScrollToTop(4));
    EXPECT_TRUE(openedOnItems.shouldScrollToTop(5));

    CardListScroll full;
    EXPECT_FALSE(full.shouldScrollToTop(10));
    EXPECT_FALSE(full.shouldScrollToTop(10));  // the oldest made way for the newest
}
