// The main window's costs on the Qt event loop, offscreen:
// - building the home page at a tab switch, with 50 dictations in the history
//   and 5 notes from the local web service, beside a bare widget holding the
//   same labels and beside the dashboard request alone;
// - the processor share of the process while the audio level publishes at
//   20 Hz during a dictation, with and without the window shown. The window
//   shows no level, so it should add nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "LocalWebService.h"
#include "RiloApp/main/MenuBarView.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;

namespace {

// Runs each request at once on the caller's thread, so the page is whole when
// the switch returns (its answer still comes back through the event loop).
class InlineTaskRunner final : public TaskRunner {
public:
    void run(Job job) override { job(stop_.get_token()); }
    void runInOrder(Job job) override { job(stop_.get_token()); }

private:
    std::stop_source stop_;
};

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct World {
    testaudio::ScratchFolder scratch;  // removed with the world
    std::filesystem::path folder = scratch.path();
    platform::QtScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    testsupport::FakeWebService web;
    testsupport::FakeWorkspace workspace;
    testsupport::FakeClipboard clipboard;
    testsupport::LocalWebService service;
    std::unique_ptr<RiloAPIClient> client;
    std::unique_ptr<AppState> state;

    World() {
        nlohmann::json notes = nlohmann::json::array();
        for (int i = 0; i < 5; ++i)
            notes.push_back({{"id", "n" + std::to_string(i)},
                             {"title", "Weekly sync " + std::to_string(i)},
                             {"participant", "Grace Hopper"}});
        service.script("GET", "/api/dashboard", {testsupport::ScriptedAnswer::json(200, {{"recentNotes", notes}})});
        RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = std::make_shared<platform::InMemorySecretStore>();
        dependencies.mainScheduler = &scheduler;
        client = std::make_unique<RiloAPIClient>(service.baseURL(), std::move(dependencies));
        client->setAuthToken("access");
        client->setRefreshToken("refresh");
        client->setTokenExpiresAt(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600);

        AppState::Services services = testsupport::fakeServices(folder / "Wrenly" / "wrenly.sqlite", secrets, scheduler,
                                                                web, workspace, clipboard, notifications);
        state = std::make_unique<AppState>(std::move(services));

        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 50; ++i)
            state->storage().saveDictation(DictationEntry(
                platform::Uuid(), "raw", "Dictation " + std::to_string(i) + " about the launch plan and its budget",
                "general", 5.0, 0, now - std::chrono::minutes(i)));
        QEventLoop loop;
        state->initialize([&] { loop.quit(); });
        loop.exec();
    }
    ~World() {
        state.reset();
        client.reset();
    }

    std::unique_ptr<MenuBarView> window() {
        MenuBarView::Services services;
        services.clipboard = &clipboard;
        services.runner = std::make_unique<InlineTaskRunner>();
        services.openPrivacySettings = [](platform::PrivacyPane) {};
        auto view = std::make_unique<MenuBarView>(*state, *client, scheduler, std::move(services));
        view->resize(960, 620);
        view->show();
        QApplication::processEvents();
        return view;
    }
};

World& world() {
    static World shared;
    return shared;
}

// From the click on Home to a laid-out page with its rows and the notes.
void BM_HomePageAtTabSwitch(benchmark::State& bench) {
    auto view = world().window();
    for (auto _ : bench) {
        bench.PauseTiming();
        view->selectTab(MenuBarTab::notes);
        QApplication::processEvents();
        bench.ResumeTiming();
        view->selectTab(MenuBarTab::home);
        QApplication::processEvents();
    }
    bench.counters["labels"] = static_cast<double>(view->page()->findChildren<QLabel*>().size());
}

// The same labels in a plain column: what the texts alone cost.
void BM_BareWidgetWithTheSameLabels(benchmark::State& bench) {
    QStringList texts;
    {
        auto view = world().window();
        for (auto* label : view->page()->findChildren<QLabel*>()) texts << label->text();
    }
    QWidget host;
    host.resize(760, 620);
    auto* hostLayout = new QVBoxLayout(&host);
    host.show();
    for (auto _ : bench) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (const auto& text : texts) layout->addWidget(new QLabel(text));
        hostLayout->addWidget(page);
        QApplication::processEvents();
        bench.PauseTiming();
        delete page;
        QApplication::processEvents();
        bench.ResumeTiming();
    }
    bench.counters["labels"] = static_cast<double>(texts.size());
}

// The dashboard request on its own, part of every home page built.
void BM_DashboardRequest(benchmark::State& bench) {
    for (auto _ : bench) benchmark::DoNotOptimize(world().client->fetchDashboard());
}

// Processor share over 3 s of a dictation whose level publishes every 50 ms.
void BM_AudioLevelAt20Hz(benchmark::State& bench) {
    const bool withWindow = bench.range(0) == 1;
    std::unique_ptr<MenuBarView> view;
    if (withWindow) view = world().window();
    auto& state = *world().state;
    double share = 0;
    for (auto _ : bench) {
        state.phase = AppState::Phase::recording;
        QTimer level;
        int tick = 0;
        QObject::connect(&level, &QTimer::timeout, [&] { state.audioLevel = static_cast<float>(tick++ % 10) / 10.0f; });
        level.start(50);
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        const double cpuStart = processSeconds();
        wall.start();
        loop.exec();
        const double seconds = wall.nsecsElapsed() / 1e9;
        share = (processSeconds() - cpuStart) / seconds;
        bench.SetIterationTime(seconds);
        state.phase = AppState::Phase::idle;
    }
    bench.counters["cpu_share_percent"] = share * 100;
}

}  // namespace

BENCHMARK(BM_HomePageAtTabSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWidgetWithTheSameLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioLevelAt20Hz)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv);
}
