// The "Note" tab offscreen: its empty state, which items become notes, the
// explanatory text and the entries' shared time; a screenshot of each state.
#include <gtest/gtest.h>

#include "LiveAssistFakes.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/NoteTab.h"
#include "ViewTestSupport.h"

using namespace rilo;
using namespace testsupport;

namespace {

struct Notes {
    FakeLiveAssistService service;
    FakeMeeting meeting;
    std::unique_ptr<NoteTab> view;

    void open() {
        view = std::make_unique<NoteTab>(meeting, service);
        view->resize(380, 460);
        view->show();
        settle();
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> contents;
        for (const NoteEntry* entry : view->entries()) contents.push_back(entry->item().content);
        return contents;
    }
};

}  // namespace

TEST(NoteTab, ShowsTheEmptyStateUntilTheMeetingOrTheServiceHasSomething) {
    Notes notes;
    notes.open();
    EXPECT_TRUE(notes.view->showsEmptyState());
    screenshotOnDark(*notes.view, "NoteTab-empty");

    // Words in the meeting but no items: the explanation.
    notes.meeting.say("Them", "Tell me about pricing");
    EXPECT_FALSE(notes.view->showsEmptyState());
    EXPECT_TRUE(notes.view->showsExplanation());
    EXPECT_TRUE(notes.view->entries().empty());
    screenshotOnDark(*notes.view, "NoteTab-explanation");

    // Objections alone: nothing at all.
    notes.service.insert(makeItem("objection", "Too expensive"));
    EXPECT_FALSE(notes.view->showsEmptyState());
    EXPECT_FALSE(notes.view->showsExplanation());
    EXPECT_TRUE(notes.view->entries().empty());
    screenshotOnDark(*notes.view, "NoteTab-objectionsOnly");

    // Items while the timeline is still empty: the list, not the empty state.
    Notes early;
    early.service.insert(makeItem("answer", "An early answer"));
    early.open();
    EXPECT_FALSE(early.view->showsEmptyState());
    EXPECT_EQ(early.shown(), std::vector<std::string>{"An early answer"});
}

TEST(NoteTab, KeepsSuggestionsAndAnswersWithTheOtherPartyAndTheSharedTime) {
    Notes notes;
    notes.meeting.say("Them", "So what does it cost?");
    notes.service.insert(makeItem("Answer", "capitalised, not a note"));
    notes.service.insert(makeItem("suggestion", "Ask about their team size"));
    notes.service.insert(makeItem("objection", "Price concern"));
    notes.service.insert(makeItem("answer", "It starts at ten dollars"));
    notes.meeting.tick(75.9);
    notes.open();
    EXPECT_EQ(notes.shown(), (std::vector<std::string>{"It starts at ten dollars", "Ask about their team size"}));
    for (const NoteEntry* entry : notes.view->entries()) EXPECT_EQ(entry->elapsed(), "1:15");
    EXPECT_FALSE(notes.view->showsExplanation());
    notes.meeting.tick(3725);
    for (const NoteEntry* entry : notes.view->entries()) {
        EXPECT_EQ(entry->elapsed(), "62:05");
        EXPECT_EQ(entry->graphicsEffect(), nullptr);  // a tab opened onto its notes shows them at once
    }
    settle();
    screenshotOnDark(*notes.view, "NoteTab-entries");
}

TEST(NoteTab, CutsAnEntryAfterFiveLines) {
    Notes notes;
    notes.service.insert(makeItem("answer", "one\ntwo\nthree\nfour\nfive\nsix"));
    std::string huge;
    while (huge.size() < 100 * 1024) huge += "A suggestion without end. ";
    notes.service.insert(makeItem("suggestion", huge));
    notes.open();
    ASSERT_EQ(notes.view->entries().size(), 2u);
    const QStringList sixLines = notes.view->entries()[1]->content().visibleLines();
    ASSERT_EQ(sixLines.size(), NoteEntry::contentLines);
    EXPECT_EQ(sixLines.first(), "one");
    EXPECT_TRUE(sixLines.last().startsWith("five"));
    EXPECT_EQ(notes.view->entries()[0]->content().visibleLines().size(), NoteEntry::contentLines);
    screenshotOnDark(*notes.view, "NoteTab-clamped");
}
