// The main-thread cost of one switch on the settings page: the flag is
// written into the published settings and the whole record saved to the real
// store (SQLite in a scratch folder), as a click does. The baseline is a bare
// sqlite3 upsert of the same JSON document into a table of the same shape,
// with the library's default settings. Each reports the median and the 99th
// percentile of single saves in microseconds, against a 16 ms frame.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Fakes.h"
#include "RiloApp/main/SettingsModel.h"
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
    testsupport::ManualTaskRunner pageRunner;
    std::unique_ptr<AppState> state;
    std::unique_ptr<SettingsModel> page;

    World() {
        AppState::Services services = testsupport::fakeServices(folder / "Wrenly" / "wrenly.sqlite", secrets, scheduler,
                                                                web, workspace, clipboard, notifications);
        services.runner = std::make_unique<testsupport::ManualTaskRunner>();
        state = std::make_unique<AppState>(std::move(services));
        SettingsModel::Services pageServices;
        pageServices.isLoggedIn = [] { return false; };
        pageServices.fetchProfile = [](std::stop_token) -> UserProfile { throw std::runtime_error("signed out"); };
        pageServices.logout = [] {};
        pageServices.accessibilityTrusted = [] { return true; };
        pageServices.quit = [] {};
        page = std::make_unique<SettingsModel>(*state, std::move(pageServices), pageRunner, scheduler);
    }
    ~World() {
        page.reset();
        state.reset();
    }
};

// Times each iteration on its own and reports the median and the 99th
// percentile beside the frame.
template <typename Body>
void timeEach(benchmark::State& bench, Body&& body) {
    std::vector<double> micros;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        body();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    bench.counters["median_us"] = micros[micros.size() / 2];
    bench.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    bench.counters["frame_us"] = 16000;
}

void BM_SettingsSwitchSave(benchmark::State& bench) {
    World world;
    bool on = false;
    timeEach(bench, [&] {
        on = !on;
        world.page->setFlag(&AppSettings::privateMode, on);
    });
    if (world.page->saveFailure.get()) bench.SkipWithError("the store refused the save");
}

void BM_BareSqliteUpsert(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const auto& folder = scratch.path();
    sqlite3* database = nullptr;
    sqlite3_open((folder / "bare.sqlite").c_str(), &database);
    sqlite3_exec(database,
                 "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, updatedAt DATETIME NOT "
                 "NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database,
                       "INSERT INTO settings (key, value, updatedAt) VALUES (?, ?, ?) ON CONFLICT(key) DO UPDATE SET "
                       "value = excluded.value, updatedAt = excluded.updatedAt",
                       -1, &statement, nullptr);
    AppSettings settings = AppSettings::defaults();
    timeEach(bench, [&] {
        settings.privateMode = !settings.privateMode;
        const std::string document = nlohmann::json(settings).dump();
        sqlite3_bind_text(statement, 1, "appSettings", -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, document.c_str(), static_cast<int>(document.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, "2026-01-01 00:00:00.000", -1, SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_DONE) bench.SkipWithError(sqlite3_errmsg(database));
        sqlite3_reset(statement);
    });
    sqlite3_finalize(statement);
    sqlite3_close(database);
}

}  // namespace

BENCHMARK(BM_SettingsSwitchSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqliteUpsert)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
