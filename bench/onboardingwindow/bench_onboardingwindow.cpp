// How quickly the onboarding window answers "Continue", offscreen: from the
// click to the first paint of the next step (its widgets built, laid out and
// drawn at least once), for each step that has a "Continue" of its own,
// beside switching a plain QStackedWidget of the same size to a page holding
// one label. The permission checks, recorder and recogniser are fakes whose
// work never runs, so the figures are the window's own.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>

#include "RiloApp/onboarding/OnboardingView.h"
#include "bench/support/QtBenchmarkMain.h"
#include "tests/RiloApp/onboarding/OnboardingFakes.h"

using namespace rilo;

namespace {

// Notes the first paint event of `target` or of anything inside it.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(const QWidget* target) : target_(target) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    [[nodiscard]] bool seen() const { return seen_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(watched);
            if (widget == target_ || target_->isAncestorOf(widget)) seen_ = true;
        }
        return false;
    }

private:
    const QWidget* target_;
    bool seen_ = false;
};

// Runs the event loop until `done`; false after 5 s without it.
template <typename Condition>
bool spinUntil(Condition done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Window {
    platform::ManualScheduler scheduler;
    testsupport::PracticeParts practice;
    std::unique_ptr<OnboardingView> view;

    Window() {
        auto state = std::make_unique<OnboardingState>(
            scheduler, std::make_unique<testsupport::FakePermissions>(std::make_shared<testsupport::PermissionLog>()),
            std::make_unique<OnboardingDictationManager>(practice.make(scheduler, true)),
            std::make_unique<testsupport::ManualTaskRunner>());
        view = std::make_unique<OnboardingView>(std::move(state), scheduler, nullptr);
        view->show();
        QApplication::processEvents();
    }
    QAbstractButton* continueButton() const {
        for (QAbstractButton* button : view->currentStepView()->findChildren<QAbstractButton*>())
            if (button->text() == "Continue" && button->isVisibleTo(view.get())) return button;
        return nullptr;
    }
};

// From "Continue" on the step with this raw value to the next step's first paint.
void BM_ContinueToNextStepPainted(benchmark::State& bench) {
    const auto from = static_cast<OnboardingStep>(bench.range(0));
    for (auto _ : bench) {
        bench.PauseTiming();
        Window window;
        while (window.view->state().currentStep.get() != from) window.view->state().advance();
        QApplication::processEvents();
        QAbstractButton* button = window.continueButton();
        bench.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        button->click();
        FirstPaint painted(window.view->currentStepView());
        if (!spinUntil([&] { return painted.seen(); })) bench.SkipWithError("the next step never painted");
        bench.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
}

// The same size of window switching a stacked widget to a prepared page.
void BM_StackedWidgetPageSwitchPainted(benchmark::State& bench) {
    QStackedWidget stack;
    stack.setFixedSize(OnboardingView::width, OnboardingView::height);
    stack.addWidget(new QLabel("Welcome"));
    stack.addWidget(new QLabel("Setup"));
    stack.show();
    QApplication::processEvents();
    for (auto _ : bench) {
        const int next = 1 - stack.currentIndex();
        QElapsedTimer clock;
        clock.start();
        FirstPaint painted(stack.widget(next));
        stack.setCurrentIndex(next);
        if (!spinUntil([&] { return painted.seen(); })) bench.SkipWithError("the page never painted");
        bench.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
}

}  // namespace

BENCHMARK(BM_ContinueToNextStepPainted)
    ->ArgName("fromStep")
    ->Arg(rawValue(OnboardingStep::welcome))
    ->Arg(rawValue(OnboardingStep::setup))
    ->Arg(rawValue(OnboardingStep::permissions))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackedWidgetPageSwitchPainted)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv);
}
