// The activity indicator on the real Qt event loop: it turns while it can be
// seen and stands still while it cannot, through every way a window and its
// pages are shown and hidden.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "RiloApp/ActivityIndicator.h"
#include "tests/RiloApp/Motion.h"

using namespace rilo;
using testsupport::movesBefore;
using testsupport::movesWithin;
using testsupport::stillFor;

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
};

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
        {"its page hidden, then shown while its window is minimised",
         [](SpinnerWindow& s) {
             s.page->hide();
             s.window.showMinimized();
             s.page->show();
         },
         false},
        {"its window restored once more", [](SpinnerWindow& s) { s.window.showNormal(); }, true},
    };
    SpinnerWindow subject;
    for (const auto& step : steps) {
        step.act(subject);
        // A turning spinner steps every 80 ms.
        EXPECT_EQ(movesWithin(*subject.spinner, step.turns ? movesBefore() : stillFor), step.turns) << step.what;
    }
}
