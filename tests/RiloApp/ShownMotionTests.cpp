// A view's looping motion on the real Qt event loop: it moves while its
// owner wants it and it can be seen, and stands still otherwise, through
// every way a window and its pages are shown and hidden.
#include <gtest/gtest.h>

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "RiloApp/ShownMotion.h"
#include "tests/RiloApp/Motion.h"

using namespace rilo;
using testsupport::movesBefore;
using testsupport::movesWithin;
using testsupport::stillFor;

namespace {

// A bar whose length sweeps to and fro.
class SweepingBar final : public QWidget {
    QVariantAnimation sweep_;  // made before the motion that drives it

public:
    SweepingBar() : motion(ShownMotion::of(*this, sweep_)) {
        setFixedSize(40, 10);
        sweep_.setStartValue(0.0);
        sweep_.setEndValue(1.0);
        sweep_.setDuration(600);
        sweep_.setLoopCount(-1);
        connect(&sweep_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    ShownMotion* motion;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(0, 0, static_cast<int>(40 * sweep_.currentValue().toReal()), 10, Qt::black);
    }
};

struct BarWindow {
    QWidget window;
    QWidget* page = new QWidget;
    SweepingBar* bar = new SweepingBar;

    BarWindow() {
        (new QVBoxLayout(&window))->addWidget(page);
        (new QVBoxLayout(page))->addWidget(bar);
    }
};

}  // namespace

TEST(ShownMotion, MovesOnlyWhileWantedAndSeen) {
    struct Step {
        std::string what;
        std::function<void(BarWindow&)> act;
        bool moves;
    };
    const std::vector<Step> steps{
        {"wanted, its window never shown", [](BarWindow& s) { s.bar->motion->setWanted(true); }, false},
        {"its window shown", [](BarWindow& s) { s.window.show(); }, true},
        {"its window minimised", [](BarWindow& s) { s.window.showMinimized(); }, false},
        {"its window restored", [](BarWindow& s) { s.window.showNormal(); }, true},
        {"its window closed", [](BarWindow& s) { s.window.close(); }, false},
        {"its window shown again", [](BarWindow& s) { s.window.show(); }, true},
        {"its page hidden", [](BarWindow& s) { s.page->hide(); }, false},
        {"its page shown", [](BarWindow& s) { s.page->show(); }, true},
        {"no longer wanted", [](BarWindow& s) { s.bar->motion->setWanted(false); }, false},
        {"wanted while its window is minimised",
         [](BarWindow& s) {
             s.window.showMinimized();
             s.bar->motion->setWanted(true);
         },
         false},
        {"its window restored once more", [](BarWindow& s) { s.window.showNormal(); }, true},
        {"its page hidden, then shown while its window is minimised",
         [](BarWindow& s) {
             s.page->hide();
             s.window.showMinimized();
             s.page->show();
         },
         false},
        {"its window restored at last", [](BarWindow& s) { s.window.showNormal(); }, true},
    };
    BarWindow subject;
    for (const auto& step : steps) {
        step.act(subject);
        EXPECT_EQ(movesWithin(*subject.bar, step.moves ? movesBefore() : stillFor), step.moves) << step.what;
        EXPECT_EQ(subject.bar->motion->isMoving(), step.moves) << step.what;
    }
}
