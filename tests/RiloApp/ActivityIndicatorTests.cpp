// The activity indicator on the real Qt event loop: it turns while it can be
// seen and stands still while it cannot, through every way a window and its
// pages are shown and hidden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "RiloApp/ActivityIndicator.h"

using namespace rilo;

namespace {

// A window holding a page holding a spinner, as the main window's pages do.
struct SpinnerWindow {
    QWidget window;
    QWidget* page = new QWidget;
    ActivityIndicator* spinner = new ActivityIndicator(20, Qt::black);

    SpinnerWindow() {
        (new QVBoxLayout(&window))->addWidget(page);
        (new QVBoxLayout(page))->addWidget(spinner);
    }
    // The spinner as it would be drawn now, whether shown or not.
    [[nodiscard]] QImage frame() const { return spinner->grab().toImage(); }
};

// Runs the event loop until the spinner's drawing changes or `limit` ends;
// whether it changed.
bool turnsWithin(const SpinnerWindow& subject, int limitMs) {
    const QImage before = subject.frame();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (subject.frame() != before) return true;
    }
    return false;
}

}  // namespace

TEST(ActivityIndicator, TurnsOnlyWhileItCanBeSeen) {
    struct Step {
        std::string what;
        std::function<void(SpinnerWindow&)> act;
        bool turns;
    };
    const std::vector<Step> steps{
        {"made, its window never shown", [](SpinnerWindow&) {}, false},
        {"its window shown", [](SpinnerWindow& s) { s.window.show(); }, true},
        {"its window closed", [](SpinnerWindow& s) { s.window.close(); }, false},
        {"its window shown again", [](SpinnerWindow& s) { s.window.show(); }, true},
        {"its window minimised", [](SpinnerWindow& s) { s.window.showMinimized(); }, false},
        {"its window restored", [](SpinnerWindow& s) { s.window.showNormal(); }, true},
        {"its page hidden", [](SpinnerWindow& s) { s.page->hide(); }, false},
        {"its page shown", [](SpinnerWindow& s) { s.page->show(); }, true},
        {"itself hidden", [](SpinnerWindow& s) { s.spinner->hide(); }, false},
        {"its window closed and shown while it is hidden",
         [](SpinnerWindow& s) {
             s.window.close();
             s.window.show();
         },
         false},
        {"itself shown", [](SpinnerWindow& s) { s.spinner->show(); }, true},
    };
    SpinnerWindow subject;
    for (const auto& step : steps) {
        step.act(subject);
        // A turning spinner steps every 80 ms: one that stands still through
        // five steps has stopped, and one that turns does so well within 5 s.
        EXPECT_EQ(turnsWithin(subject, step.turns ? 5000 : 400), step.turns) << step.what;
    }
}
