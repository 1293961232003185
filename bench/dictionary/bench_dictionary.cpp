// The dictionary page's costs, offscreen:
// - choosing which of 5,000 remote items to add against 5,000 local words
//   (full Unicode lower-casing), beside a bare hash-set merge with ASCII
//   lower-casing;
// - a whole sync through the real client and the local web service into the
//   application state and its store, half of the 5,000 items new;
// - building the page over 5,000 words at a tab switch, beside a bare list
//   view of the same strings.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>
#include <cctype>
#include <filesystem>
#include <unordered_set>

#include "LocalWebService.h"
#include "RiloApp/main/DictionaryModel.h"
#include "RiloApp/main/MenuBarView.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;

namespace {

constexpr int wordCount = 5000;

class InlineTaskRunner final : public TaskRunner {
public:
    void run(Job job) override { job(stop_.get_token()); }
    void runInOrder(Job job) override { job(stop_.get_token()); }

private:
    std::stop_source stop_;
};

std::vector<CustomWord> localWords() {
    std::vector<CustomWord> words;
    for (int i = 0; i < wordCount; ++i)
        words.push_back(makeCustomWord("Término " + std::to_string(i), std::nullopt, std::chrono::system_clock::now()));
    return words;
}

// Every other item matches a local word apart from letter case.
std::vector<DictionaryItem> remoteItems() {
    std::vector<DictionaryItem> items;
    for (int i = 0; i < wordCount; ++i) {
        DictionaryItem item;
        item.label = i % 2 == 0 ? "TÉRMINO " + std::to_string(i) : "Remote " + std::to_string(i);
        item.value = "ter-MI-no";
        items.push_back(item);
    }
    return items;
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void BM_SyncSelection(benchmark::State& bench) {
    const auto local = localWords();
    const auto remote = remoteItems();
    std::size_t added = 0;
    for (auto _ : bench) added = remoteItemsToAdd(local, remote).size();
    bench.counters["added"] = static_cast<double>(added);
}

void BM_BareHashSetMerge(benchmark::State& bench) {
    const auto local = localWords();
    const auto remote = remoteItems();
    std::size_t added = 0;
    for (auto _ : bench) {
        std::unordered_set<std::string> present;
        for (const auto& word : local) present.insert(asciiLowercased(word.text));
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < remote.size(); ++i)
            if (!present.contains(asciiLowercased(remote[i].label))) positions.push_back(i);
        added = positions.size();
        benchmark::DoNotOptimize(positions);
    }
    bench.counters["added"] = static_cast<double>(added);
}

// An application state over a fresh store holding the local words, and a
// signed-in client whose service answers with the remote items.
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
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : remoteItems()) items.push_back({{"label", item.label}, {"value", *item.value}});
        service.script("GET", "/api/dictionary", {testsupport::ScriptedAnswer::json(200, {{"items", items}})});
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
        for (const auto& word : localWords()) state->storage().addWord(word);
        QEventLoop loop;
        state->initialize([&] { loop.quit(); });
        loop.exec();
    }
    ~World() {
        state.reset();
        client.reset();
    }
};

// From the click on the sync button to the last remote word stored and listed.
void BM_WholeSyncIntoTheStore(benchmark::State& bench) {
    std::size_t listed = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto world = std::make_unique<World>();
        InlineTaskRunner runner;
        DictionaryModel page(*world->state, *world->client, runner, world->scheduler);
        bench.ResumeTiming();
        page.syncDictionary();
        while (page.syncing.get()) QApplication::processEvents();
        bench.PauseTiming();
        listed = world->state->customWords.get().size();
        world.reset();
        bench.ResumeTiming();
    }
    bench.counters["listed"] = static_cast<double>(listed);
}

World& sharedWorld() {
    static World shared;
    return shared;
}

// From the click on Dictionary to a laid-out page listing every word.
void BM_DictionaryPageAtTabSwitch(benchmark::State& bench) {
    auto& world = sharedWorld();
    MenuBarView::Services services;
    services.clipboard = &world.clipboard;
    services.runner = std::make_unique<InlineTaskRunner>();
    services.openPrivacySettings = [](platform::PrivacyPane) {};
    services.openURL = [](const std::string&) {};
    MenuBarView view(*world.state, *world.client, world.scheduler, std::move(services));
    view.resize(960, 620);
    view.show();
    QApplication::processEvents();
    for (auto _ : bench) {
        bench.PauseTiming();
        view.selectTab(MenuBarTab::integrations);
        QApplication::processEvents();
        bench.ResumeTiming();
        view.selectTab(MenuBarTab::dictionary);
        QApplication::processEvents();
    }
    bench.counters["words"] = static_cast<double>(world.state->customWords.get().size());
}

// The same strings in a bare list view.
void BM_BareListViewWithTheSameStrings(benchmark::State& bench) {
    QStringList texts;
    for (const auto& word : sharedWorld().state->customWords.get()) texts << QString::fromStdString(word.text);
    QWidget host;
    host.resize(760, 620);
    auto* hostLayout = new QVBoxLayout(&host);
    host.show();
    for (auto _ : bench) {
        auto* list = new QListView;
        list->setUniformItemSizes(true);
        list->setModel(new QStringListModel(texts, list));
        hostLayout->addWidget(list);
        QApplication::processEvents();
        bench.PauseTiming();
        delete list;
        QApplication::processEvents();
        bench.ResumeTiming();
    }
    bench.counters["words"] = static_cast<double>(texts.size());
}

}  // namespace

BENCHMARK(BM_SyncSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHashSetMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSyncIntoTheStore)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryPageAtTabSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListViewWithTheSameStrings)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv);
}
