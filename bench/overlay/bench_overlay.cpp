// What the floating orb costs the user: the time from the phase notification
// to the orb shown and painted, beside the show of a bare frameless window of
// the same size (the toolkit's and the window system's own share), and the
// orb's processor share while it pulses. Runs on the X display in $DISPLAY,
// or offscreen without one.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>

#include "RiloApp/overlay/FloatingIndicatorController.h"
#include "RiloApp/overlay/QtIndicatorWindows.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/RiloApp/state/Fakes.h"

using namespace rilo;
using Clock = std::chrono::steady_clock;

namespace {

// Notes the first paint of a widget after it is armed.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget& widget) { widget.installEventFilter(this); }
    void arm() { painted_ = false; }
    [[nodiscard]] bool painted() const { return painted_; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted_ = true;
        return false;
    }

private:
    bool painted_ = false;
};

void runUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop idle for `time`, without spinning.
void settleFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The application state with fakes around it, on the Qt event loop.
struct Rig {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wrenly-bench-overlay-" + std::to_string(getpid()));
    platform::QtScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    testsupport::FakeWebService web;
    testsupport::FakeWorkspace workspace;
    testsupport::FakeClipboard clipboard;
    std::unique_ptr<AppState> state;

    Rig() {
        AppState::Services services = testsupport::fakeServices(folder / "Wrenly" / "wrenly.sqlite", secrets, scheduler,
                                                                web, workspace, clipboard, notifications);
        state = std::make_unique<AppState>(std::move(services));
    }
    ~Rig() {
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

struct WatchedWindows final : IndicatorWindowFactory {
    QtIndicatorWindows real;
    QWidget* orb = nullptr;
    std::unique_ptr<IndicatorWindow> makeOrbWindow(FloatingViewModel& model, std::function<void()> onStop) override {
        auto window = real.makeOrbWindow(model, std::move(onStop));
        orb = &dynamic_cast<QtIndicatorWindow&>(*window).widget();
        return window;
    }
    std::unique_ptr<MeetingBannerWindow> makeMeetingBannerWindow() override { return real.makeMeetingBannerWindow(); }
    std::optional<ScreenArea> mainScreen() override { return real.mainScreen(); }
};

void BM_BareFramelessWindowShown(benchmark::State& bench) {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.resize(260, 48);
    PaintWatch watch(window);
    for (auto _ : bench) {
        watch.arm();
        const auto start = Clock::now();
        window.show();
        runUntil([&] { return watch.painted(); });
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        window.hide();
        settleFor(std::chrono::milliseconds(20));
    }
}
BENCHMARK(BM_BareFramelessWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PhaseNotificationToOrbShown(benchmark::State& bench) {
    Rig rig;
    WatchedWindows windows;
    FloatingIndicatorController controller(*rig.state, rig.scheduler, rig.notifications, windows);
    // The first show makes the window; the figure is for every later one.
    rig.state->phase = AppState::Phase::recording;
    runUntil([&] { return windows.orb && windows.orb->isVisible(); });
    PaintWatch watch(*windows.orb);
    for (auto _ : bench) {
        rig.state->phase = AppState::Phase::idle;
        runUntil([&] { return !windows.orb->isVisible(); });
        settleFor(std::chrono::milliseconds(20));
        watch.arm();
        const auto start = Clock::now();
        rig.state->phase = AppState::Phase::recording;
        runUntil([&] { return watch.painted(); });
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_PhaseNotificationToOrbShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PulsingOrbProcessorShare(benchmark::State& bench) {
    Rig rig;
    WatchedWindows windows;
    FloatingIndicatorController controller(*rig.state, rig.scheduler, rig.notifications, windows);
    rig.state->phase = AppState::Phase::recording;
    runUntil([&] { return windows.orb && windows.orb->isVisible(); });
    double share = 0;
    for (auto _ : bench) {
        const double cpuStart = processSeconds();
        const auto start = Clock::now();
        settleFor(std::chrono::seconds(3));
        share = (processSeconds() - cpuStart) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["cpu_percent"] = share * 100;
}
BENCHMARK(BM_PulsingOrbProcessorShare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv, benchsupport::QtDisplay::xWhenAvailable);
}
