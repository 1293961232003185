// The preferences window's costs on the Qt event loop, offscreen, over a real
// store:
// - opening the window and showing the Dictionary tab with its list laid out
//   and painted, for a store of 0 / 1,000 / 10,000 words (with a tenth as many
//   voice shortcuts); the empty store is the baseline, and the steps show
//   whether the lists grow linearly;
// - one click on a switch of the General tab, which saves the whole settings
//   record to the store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <filesystem>

#include "Fakes.h"
#include "RiloApp/preferences/PreferencesRecords.h"
#include "RiloApp/preferences/PreferencesView.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;

namespace {

struct World {
    testaudio::ScratchFolder scratch;  // removed with the world
    std::filesystem::path folder = scratch.path();
    platform::ManualScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    testsupport::FakeWebService web;
    testsupport::FakeWorkspace workspace;
    testsupport::FakeClipboard clipboard;
    std::unique_ptr<RiloAPIClient> client;
    std::unique_ptr<AppState> state;

    explicit World(int words) {
        RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = std::make_shared<platform::InMemorySecretStore>();
        dependencies.mainScheduler = &scheduler;
        client = std::make_unique<RiloAPIClient>("http://127.0.0.1:9", std::move(dependencies));

        AppState::Services services = testsupport::fakeServices(folder / "Wrenly" / "wrenly.sqlite", secrets, scheduler,
                                                                web, workspace, clipboard, notifications);
        services.runner = std::make_unique<testsupport::ManualTaskRunner>();
        state = std::make_unique<AppState>(std::move(services));

        const auto now = std::chrono::system_clock::now();
        auto& store = state->storage();
        for (int i = 0; i < words; ++i) {
            const auto n = std::to_string(i);
            store.addWord(newCustomWord("word" + n, i % 3 == 0 ? "wurd " + n : "", i % 4 == 0 ? "code" : "", now));
            if (i % 10 == 0)
                store.addShortcut(
                    newVoiceShortcut("command " + n, "First line of " + n + "\nsecond line\nthird line", now));
        }
        // What start-up loads into the lists the window shows.
        state->customWords = store.getAllWords();
        state->shortcuts = store.getAllShortcuts();
    }
    ~World() { state.reset(); }
};

// From nothing to the Dictionary tab on screen with its rows laid out and
// painted.
void BM_OpenOnDictionaryTab(benchmark::State& bench) {
    World world(static_cast<int>(bench.range(0)));
    int rows = 0;
    for (auto _ : bench) {
        PreferencesView view(*world.state, *world.client);
        view.selectTab(PreferencesView::Tab::dictionary);
        view.show();
        QApplication::processEvents();
        auto* list = view.findChild<QListView*>("wordList");
        list->doItemsLayout();
        benchmark::DoNotOptimize(view.grab());
        rows = list->model()->rowCount();
        bench.PauseTiming();
        view.hide();
        bench.ResumeTiming();
    }
    bench.counters["words"] = rows;
    bench.counters["shortcuts"] = static_cast<double>(world.state->shortcuts.get().size());
}

// One click on "Clipboard fallback mode": the settings change and are saved.
void BM_SwitchSave(benchmark::State& bench) {
    World world(0);
    PreferencesView view(*world.state, *world.client);
    view.show();
    QApplication::processEvents();
    auto* toggle = view.findChild<QAbstractButton*>("clipboardFallback");
    for (auto _ : bench) toggle->click();
}

}  // namespace

BENCHMARK(BM_OpenOnDictionaryTab)->ArgName("words")->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchSave)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv);
}
