// What the meeting panel costs during a meeting: its processor share while
// the meeting manager publishes the levels 50 times a second and the time
// once a second, beside a bare widget of the same size repainting at 50 Hz;
// and the time from one more transcript segment to the tab painted, at
// segment 100 and at segment 5,000, which must stay the same. Runs on the X
// display in $DISPLAY, or offscreen without one.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <random>

#include "RiloApp/meetingpanel/MeetingPanelView.h"
#include "RiloApp/meetingpanel/QtMeetingPanelWindow.h"
#include "RiloApp/meetingpanel/TranscriptTab.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/RiloApp/meetingpanel/PanelFakes.h"

using namespace rilo;
using Clock = std::chrono::steady_clock;

namespace {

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

// The process's share of one processor over `time` of running the loop.
double processorShare(std::chrono::seconds time) {
    const double cpuStart = processSeconds();
    const auto start = Clock::now();
    settleFor(time);
    return (processSeconds() - cpuStart) / std::chrono::duration<double>(Clock::now() - start).count();
}

class BareCard final : public QWidget {
public:
    BareCard() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        resize(MeetingPanelView::width, MeetingPanelView::toolbarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 20, 20);
        painter.fillPath(shape, QColor(20, 20, 20, 230));
    }
};

struct Panel {
    testsupport::PanelMeetingManager meetings;
    testsupport::EmptyLiveAssist liveAssist;
    platform::QtScheduler scheduler;
    MeetingPanelState state;
    QtMeetingPanelWindow window{MeetingPanelInputs{meetings, liveAssist, state, [] {}, [] {}}, scheduler};

    explicit Panel(bool expanded) {
        meetings.phase_ = MeetingPhase::recording;
        if (expanded) {
            state.isExpanded = true;
            window.view().selectTab(PanelTab::transcript);
        }
        window.setFrame(PanelFrame{100, 60, MeetingPanelView::width, expanded ? 520 : MeetingPanelView::toolbarHeight});
        window.orderFrontWithoutActivating();
        settleFor(std::chrono::milliseconds(200));
    }
};

void BM_BareWidgetRepaintingAt50Hz(benchmark::State& bench) {
    BareCard card;
    card.show();
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &card, [&] { card.update(); });
    frames.start(20);
    double share = 0;
    for (auto _ : bench) share = processorShare(std::chrono::seconds(3));
    bench.counters["cpu_percent"] = share * 100;
}
BENCHMARK(BM_BareWidgetRepaintingAt50Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PanelUnderLevelsAndTimeTick(benchmark::State& bench) {
    Panel panel(false);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(0.0f, 0.6f);
    QTimer levels, tick;
    // Published from another thread in the application; the panel's hop to
    // the main thread is what is measured either way.
    QObject::connect(&levels, &QTimer::timeout, [&] {
        panel.meetings.micLevel = level(random);
        panel.meetings.systemLevel = level(random);
        panel.meetings.publish();
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        panel.meetings.duration += 1;
        panel.meetings.publish();
    });
    levels.start(20);
    tick.start(1000);
    double share = 0;
    for (auto _ : bench) share = processorShare(std::chrono::seconds(3));
    bench.counters["cpu_percent"] = share * 100;
}
BENCHMARK(BM_PanelUnderLevelsAndTimeTick)->Unit(benchmark::kMillisecond)->Iterations(1);

// From one more segment to the transcript tab painted, once `segments` are shown.
void BM_AddTranscriptSegment(benchmark::State& bench) {
    Panel panel(true);
    const auto count = static_cast<std::size_t>(bench.range(0));
    const std::string text = "and then we went through the numbers for the quarter once more, slowly";
    panel.meetings.timeline.reserve(count + 64);
    for (std::size_t i = 0; i + 1 < count; ++i)
        panel.meetings.timeline.push_back({i % 2 ? "Them" : "You", text, static_cast<double>(i)});
    panel.meetings.rebuildTranscript();
    settleFor(std::chrono::milliseconds(200));
    TranscriptTab& tab = panel.window.view().transcriptTab();
    QWidget& viewport = *tab.scrollArea().viewport();
    for (auto _ : bench) {
        const auto start = Clock::now();
        panel.meetings.timeline.push_back({"Them", text, static_cast<double>(panel.meetings.timeline.size())});
        panel.meetings.publish();
        while (tab.rowCount() != panel.meetings.timeline.size()) QCoreApplication::processEvents();
        viewport.repaint();
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        settleFor(std::chrono::milliseconds(250));  // the follow animation ends
    }
    bench.counters["rows"] = static_cast<double>(tab.rowCount());
}
BENCHMARK(BM_AddTranscriptSegment)->Arg(100)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv, benchsupport::QtDisplay::xWhenAvailable);
}
