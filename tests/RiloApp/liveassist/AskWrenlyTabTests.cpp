// The "Ask Wrenly" tab offscreen: its waiting states, what every card shows
// of the meeting, folding, copying and when the list jumps to the newest
// card; a screenshot of each state in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include "LiveAssistFakes.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/liveassist/AskWrenlyCard.h"
#include "RiloApp/liveassist/AskWrenlyTab.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/liveassist/PulsingSymbol.h"
#include "ViewTestSupport.h"
#include "platform/desktop/QtClipboard.h"

using namespace rilo;
using namespace testsupport;

namespace {

struct Tab {
    FakeLiveAssistService service;
    FakeMeeting meeting;
    platform::QtClipboard clipboard;
    std::unique_ptr<AskWrenlyTab> view;

    void open() {
        view = std::make_unique<AskWrenlyTab>(service, meeting, clipboard);
        view->resize(380, 460);
        view->show();
        settle();
    }
    int scrollValue() const { return view->cardList().verticalScrollBar()->value(); }
    // Whether the list's scrolling has run its course. It runs in real time,
    // so a busy machine can leave it short of its end after any fixed wait.
    bool scrollingEnded() const {
        const auto* scrolling = view->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
        return scrolling == nullptr || scrolling->state() == QAbstractAnimation::Stopped;
    }
    void scrollToBottom() {
        settle();
        QScrollBar* bar = view->cardList().verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(bar->maximum());
    }
};

std::string longText(int characters) {
    std::string text;
    while (static_cast<int>(text.size()) < characters) text += "word ";
    text.resize(characters);
    return text;
}

}  // namespace

TEST(AskWrenlyTab, WaitingStateFollowsActivityAndLoading) {
    struct Case {
        const char* name;
        bool active, loading;
        const char* symbol;
        bool spinner;
    };
    const std::vector<Case> cases = {
        {"empty-idle", false, false, "sparkles", false},
        {"empty-active", true, false, "waveform", false},
        {"empty-loading", false, true, "sparkles", true},
        {"empty-activeLoading", true, true, "waveform", true},
    };
    for (const auto& c : cases) {
        Tab tab;
        tab.service.active_ = c.active;
        tab.service.loading_ = c.loading;
        tab.open();
        EXPECT_TRUE(tab.view->showsEmptyState()) << c.name;
        EXPECT_EQ(tab.view->emptySymbol().name(), c.symbol) << c.name;
        EXPECT_EQ(tab.view->showsSpinner(), c.spinner) << c.name;
        EXPECT_EQ(tab.view->emptyText(),
                  c.spinner ? "Analyzing conversation..."
                            : "Wrenly is listening to your call and will surface relevant answers, objections, and "
                              "insights")
            << c.name;
        screenshotOnDark(*tab.view, QString("AskWrenlyTab-") + c.name);
    }

    // The empty state shows whenever there are no items, whatever the state.
    Tab tab;
    tab.service.active_ = true;
    tab.service.insert(makeItem("answer", "It costs less"));
    tab.open();
    EXPECT_FALSE(tab.view->showsEmptyState());
    tab.service.clearItems();
    EXPECT_TRUE(tab.view->showsEmptyState());
}

TEST(AskWrenlyTab, EveryCardShowsTheLatestSpeakerTheirWordsAndTheElapsedTime) {
    Tab tab;
    tab.service.insert(makeItem("answer", "First"));
    tab.service.insert(makeItem("objection", "Second"));
    tab.open();
    ASSERT_EQ(tab.view->cards().size(), 2u);
    for (AskWrenlyCard* card : tab.view->cards()) {
        EXPECT_EQ(card->speakerLabel(), "Them");
        EXPECT_EQ(card->speakerDotColor(), standardColor(StandardColor::orange));
        EXPECT_EQ(card->quote(), nullptr);
        EXPECT_EQ(card->timestamp(), "0:00");
    }

    tab.meeting.say("Them", "How much is the setup?");
    tab.meeting.say("You", "Let me check");
    tab.meeting.tick(75.9);
    for (AskWrenlyCard* card : tab.view->cards()) {
        EXPECT_EQ(card->speakerLabel(), "You");
        EXPECT_EQ(card->speakerDotColor(), standardColor(StandardColor::blue));
        ASSERT_NE(card->quote(), nullptr);
        EXPECT_EQ(card->quote()->text(), "How much is the setup?");
        EXPECT_EQ(card->timestamp(), "1:15");
    }
    // A card made later shows the same moment at once.
    tab.service.insert(makeItem("suggestion", "Third"));
    EXPECT_EQ(tab.view->cards().front()->timestamp(), "1:15");
    EXPECT_EQ(tab.view->cards().front()->speakerLabel(), "You");
}

TEST(AskWrenlyTab, CardsFoldLongAnswersAndSearchOnlyTheKnowledgeBase) {
    Tab tab;
    tab.meeting.say("Them",
                    "We already use another tool, and honestly switching sounds like a lot of work for "
                    "the whole team right now, so what would make it worth it?");
    tab.service.insert(makeItem("answer", longText(150), "web"));
    tab.service.insert(makeItem("answer", longText(151), "web"));
    tab.service.insert(makeItem("answer", longText(600), "kb"));
    tab.open();
    AskWrenlyCard* folded = tab.view->cards().at(0);
    AskWrenlyCard* exact = tab.view->cards().at(2);
    EXPECT_EQ(exact->moreButton(), nullptr);
    ASSERT_NE(tab.view->cards().at(1)->moreButton(), nullptr);
    EXPECT_TRUE(exact->searchRow().isEmpty());
    EXPECT_EQ(folded->searchRow(), "Searched \"word word word\"");
    ASSERT_NE(folded->moreButton(), nullptr);
    EXPECT_EQ(folded->moreButton()->title(), "More");
    ASSERT_NE(folded->quote(), nullptr);
    EXPECT_EQ(folded->quote()->visibleLines().size(), AskWrenlyCard::quoteLines);

    folded->moreButton()->click();
    EXPECT_TRUE(folded->isExpanded());
    EXPECT_EQ(folded->moreButton()->title(), "Less");
    settle();
    EXPECT_GT(folded->answer().visibleLines().size(), AskWrenlyCard::answerLines);
    // Expanding lifts the quote's limit in that card only.
    EXPECT_GT(folded->quote()->visibleLines().size(), AskWrenlyCard::quoteLines);
    EXPECT_EQ(exact->quote()->visibleLines().size(), AskWrenlyCard::quoteLines);

    // The expansion stays with its item while a newer card comes above it.
    tab.service.insert(makeItem("competitor", "They mentioned a rival"));
    ASSERT_EQ(tab.view->cards().at(1), folded);
    EXPECT_EQ(tab.view->cards().size(), 4u);
    EXPECT_TRUE(folded->isExpanded());
    folded->moreButton()->click();
    EXPECT_EQ(folded->moreButton()->title(), "More");
}

TEST(AskWrenlyTab, DrawsCardsOfEveryTypeAndSource) {
    struct Case {
        const char* name;
        const char* type;
        const char* source;
        int length;
        bool quote, expanded;
    };
    const std::vector<Case> cases = {
        {"answer-kb", "answer", "kb", 90, true, false},
        {"competitor-web", "competitor", "web", 60, true, false},
        {"objection-ai", "objection", "ai", 200, true, false},
        {"objection-expanded", "objection", "ai", 400, true, true},
        {"suggestion-noQuote", "suggestion", "kb", 120, false, false},
        {"other-noQuote", "Answer", "web", 40, false, false},
    };
    for (const auto& c : cases) {
        Tab tab;
        if (c.quote) {
            tab.meeting.say("Them", "What does the premium plan include, and can we try it before we commit?");
            tab.meeting.say("You", "Good question");
        } else {
            tab.meeting.say("You", "Let me share my screen");
        }
        tab.meeting.tick(125);
        tab.service.insert(makeItem(c.type, "What is  the price? " + longText(c.length), c.source));
        tab.open();
        if (c.expanded) tab.view->cards().front()->setExpanded(true);
        settle();
        const QImage image = screenshotOnDark(*tab.view, QString("AskWrenlyTab-") + c.name);
        EXPECT_EQ(image.isNull(), false) << c.name;
    }
}

TEST(AskWrenlyTab, TextsFromTheServiceAndTheMeetingStayPlainText) {
    Tab tab;
    tab.meeting.say("Them", "<b>loud</b> &amp; clear");
    tab.service.insert(makeItem("answer", "<i>Offer</i> <a href='x'>the plan</a>", "kb"));
    tab.open();
    const AskWrenlyCard* card = tab.view->cards().front();
    EXPECT_EQ(card->quote()->visibleLines().join(" "), "<b>loud</b> &amp; clear");
    EXPECT_EQ(card->answer().visibleLines().join(" "), "<i>Offer</i> <a href='x'>the plan</a>");
    EXPECT_EQ(card->searchRow(), "Searched \"<i>Offer</i> <a href='x'>the\"");
}

TEST(AskWrenlyTab, CopyReplacesTheClipboardAndLeavesTheCardAsItWas) {
    Tab tab;
    tab.clipboard.setText("what was there before");
    tab.service.insert(makeItem("answer", "Offer the annual plan at 20% off"));
    tab.open();
    AskWrenlyCard* card = tab.view->cards().front();
    card->copyButton().click();
    EXPECT_EQ(tab.clipboard.text(), "Offer the annual plan at 20% off");
    EXPECT_EQ(tab.clipboard.contents().formats.size(), 1u);
    EXPECT_EQ(tab.view->cards().front(), card);
    EXPECT_FALSE(card->isExpanded());
    EXPECT_EQ(card->answer().text(), "Offer the annual plan at 20% off");
}

TEST(AskWrenlyTab, ScrollsToTheNewestCardOnlyWhenTheCountChangesOnScreen) {
    Tab tab;
    tab.open();
    tab.service.insert(makeItem("answer", longText(100)));  // the first card: a new list
    settle();
    EXPECT_EQ(tab.scrollValue(), 0);
    for (int i = 0; i < 5; ++i) tab.service.insert(makeItem("answer", longText(100)));
    EXPECT_TRUE(waitUntil([&] { return tab.scrollValue() <= 14; })) << "scrolled to " << tab.scrollValue();
    EXPECT_TRUE(waitUntil([&] { return tab.scrollingEnded(); }));

    // An insertion brings the newest card to the top, wherever the list was.
    tab.scrollToBottom();
    const int bottom = tab.scrollValue();
    ASSERT_GT(bottom, 14);
    tab.service.insert(makeItem("objection", "A new card"));
    EXPECT_TRUE(waitUntil([&] { return tab.scrollValue() != bottom; })) << "still at the bottom, " << bottom;
    settleFor(500);
    EXPECT_TRUE(waitUntil([&] { return tab.scrollingEnded(); }));
    const AskWrenlyCard* newest = tab.view->cards().front();
    EXPECT_EQ(tab.scrollValue(), newest->y());
    EXPECT_EQ(newest->item().content, "A new card");

    // At ten items a new one replaces the oldest: the count holds, the list stays.
    for (int i = 0; i < 4; ++i) tab.service.insert(makeItem("answer", longText(100)));
    settleFor(500);
    EXPECT_TRUE(waitUntil([&] { return tab.scrollingEnded(); }));  // one still running would undo the move below
    ASSERT_EQ(tab.view->cards().size(), 10u);
    tab.scrollToBottom();
    const int held = tab.scrollValue();
    tab.service.insert(makeItem("answer", longText(100) + "!"));
    settleFor(500);
    EXPECT_EQ(tab.scrollValue(), held);
    EXPECT_EQ(tab.view->cards().front()->item().content, longText(100) + "!");

    // A tab opened onto existing cards stays where it is as they are published again.
    Tab reopened;
    for (int i = 0; i < 10; ++i) reopened.service.insert(makeItem("answer", longText(100)));
    reopened.open();
    EXPECT_EQ(reopened.scrollValue(), 0);
    reopened.scrollToBottom();
    const int kept = reopened.scrollValue();
    reopened.service.items_ = reopened.service.items_.get();
    settleFor(500);
    EXPECT_EQ(reopened.scrollValue(), kept);
}

TEST(AskWrenlyTab, AHugeSuggestionIsClampedToItsLines) {
    Tab tab;
    std::string huge;
    while (huge.size() < 100 * 1024) huge += "An answer that keeps going and going without an end in sight. ";
    tab.meeting.say("Them", huge);
    tab.service.insert(makeItem("answer", huge, "kb"));
    tab.open();
    const AskWrenlyCard* card = tab.view->cards().front();
    const QStringList lines = card->answer().visibleLines();
    ASSERT_EQ(lines.size(), AskWrenlyCard::answerLines);
    EXPECT_TRUE(lines.last().trimmed().endsWith(QChar(0x2026)));
    EXPECT_EQ(card->quote()->visibleLines().size(), AskWrenlyCard::quoteLines);
    EXPECT_LT(card->height(), 400);
    screenshotOnDark(*tab.view, "AskWrenlyTab-huge");

    // Asked for, the whole text is there.
    AskWrenlyCard* expanded = tab.view->cards().front();
    expanded->moreButton()->click();
    settle();
    EXPECT_GT(expanded->answer().visibleLines().size(), 1000);
}

TEST(AskWrenlyTab, CardsFadeInOnlyIntoAListAlreadyOnScreen) {
    Tab tab;
    tab.open();
    tab.service.insert(makeItem("answer", "the first makes a new list"));
    EXPECT_EQ(tab.view->cards().front()->graphicsEffect(), nullptr);
    tab.service.insert(makeItem("answer", "the second joins it"));
    EXPECT_NE(tab.view->cards().front()->graphicsEffect(), nullptr);
    EXPECT_EQ(tab.view->cards().back()->graphicsEffect(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return tab.view->cards().front()->graphicsEffect() == nullptr; }));
}
