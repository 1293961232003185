// A history row: its time in the user's locale, unfolding, hover and copy
// with the check mark's reset on virtual time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEnterEvent>
#include <QMouseEvent>

#include "MainWindowFixture.h"
#include "RiloApp/main/HistoryRow.h"

using namespace rilo;
using testsupport::MainWindowFixture;

namespace {

std::chrono::system_clock::time_point localTime(int hour, int minute) {
    const QDateTime local(QDate(2025, 3, 14), QTime(hour, minute), Qt::LocalTime);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

void hover(QWidget* row, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
    }
}

void press(QWidget* row) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 10), QPointF(40, 10), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(row, &release);
}

struct RowWindow {
    MainWindowFixture w;
    HistoryRow* row = nullptr;

    explicit RowWindow(const std::string& polished) {
        const DictationEntry entry(platform::Uuid(), "um so the raw words", polished, "general", 4.0, 0,
                                   w.app.scheduler.clock().now());
        w.app.state->storage().saveDictation(entry);
        w.app.state->initialize();
        w.app.settle();
        w.make();
        row = w.visible<HistoryRow>("historyRow").at(0);
    }
    [[nodiscard]] QWidget* copyButton() const { return row->findChild<QWidget*>("copyButton"); }
    [[nodiscard]] bool copyShown() const { return copyButton()->isVisibleTo(row); }
    [[nodiscard]] QString copySymbol() const { return copyButton()->property("symbol").toString(); }
};

}  // namespace

TEST(HistoryRow, ShowsTheTimeOnTheTwelveHourClockOfTheLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(HistoryRow::timeText(localTime(0, 30), english), "12:30 AM");
    EXPECT_EQ(HistoryRow::timeText(localTime(12, 0), english), "12:00 PM");
    EXPECT_EQ(HistoryRow::timeText(localTime(21, 5), english), "09:05 PM");

    MainWindowFixture w;
    const DictationEntry entry(platform::Uuid(), "", "", "general", 1.0, 0, localTime(0, 30));
    HistoryRow row(entry, w.clipboard, w.app.scheduler);
    EXPECT_EQ(row.findChild<QLabel*>("historyTime")->text(), "12:30 AM");
}

TEST(HistoryRow, UnfoldsOnAPressAndFoldsOnTheNext) {
    RowWindow r(
        "The first line of a long dictation that goes on and on about the plan for the coming quarter and "
        "the people who will work on it, the second line of it, and a third line that only shows unfolded "
        "when the row has been pressed once by the user who wants to read it all.");
    auto* text = dynamic_cast<WrappedText*>(r.row->findChild<QWidget*>("historyText"));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->visibleLines().size(), 2);
    EXPECT_TRUE(text->visibleLines().last().endsWith(QString::fromUtf8("…")));
    press(r.row);
    QApplication::processEvents();
    EXPECT_TRUE(r.row->isExpanded());
    EXPECT_GT(text->visibleLines().size(), 2);
    EXPECT_EQ(text->visibleLines().join(""), r.row->entry().polishedText.c_str());
    r.w.screenshot("expandedRow");
    press(r.row);
    EXPECT_EQ(text->visibleLines().size(), 2);
}

TEST(HistoryRow, CopiesThePolishedTextAndKeepsTheCheckMarkUntilTheFirstPressIsOneAndAHalfSecondsOld) {
    RowWindow r("Polished words.");
    EXPECT_FALSE(r.copyShown());
    hover(r.row, true);
    EXPECT_TRUE(r.copyShown());
    EXPECT_EQ(r.copySymbol(), "doc.on.doc");
    r.w.screenshot("hoveredRow");

    r.w.clipboard.current = "something else";
    static_cast<QAbstractButton*>(r.copyButton())->click();
    EXPECT_EQ(r.w.clipboard.current, "Polished words.");
    EXPECT_EQ(r.copySymbol(), "checkmark");
    hover(r.row, false);
    EXPECT_TRUE(r.copyShown());  // the check mark outlasts the pointer

    r.w.app.scheduler.advance(platform::Seconds(1.0));
    static_cast<QAbstractButton*>(r.copyButton())->click();  // a second press 1 s after the first
    r.w.app.scheduler.advance(platform::Seconds(0.49));
    EXPECT_EQ(r.copySymbol(), "checkmark");
    r.w.app.scheduler.advance(platform::Seconds(0.02));  // 1.51 s after the first press
    EXPECT_FALSE(r.row->copied());
    EXPECT_FALSE(r.copyShown());
    r.w.app.scheduler.advance(platform::Seconds(2));
    EXPECT_FALSE(r.copyShown());
}

TEST(HistoryRow, AnEmptyTextCopiesAnEmptyString) {
    RowWindow r("");
    hover(r.row, true);
    r.w.clipboard.current = "something else";
    static_cast<QAbstractButton*>(r.copyButton())->click();
    EXPECT_EQ(r.w.clipboard.current, "");
}
