// Start-up of the application: from exec to its first window mapped on the X
// display, 20 launches each, for a bare Qt 6 Widgets program (the baseline),
// for wrenly as a fresh user (the sign-in window) and for wrenly signed in
// and onboarded (the main window, after the session's refresh). It reports
// the median and 90th percentile, the ratios to the baseline, the resident
// memory when the first window shows and, signed in, after the application
// state's set-up, and whether the model runtime (libtorch) was ever mapped.
//
// Needs the test desktop: run it as
//   dbus-run-session -- scripts/lib/with-test-services build/bench/app/bench_app [other-wrenly...]
// Other wrenly executables given (copies of earlier builds) are launched in
// the same rounds, as a fresh user and signed in, so that a change and its
// baseline meet the same load on the machine.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "LocalWebService.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"

using namespace std::chrono_literals;
using testsupport::WrenlyProcess;

namespace {

constexpr int launches = 20;

struct Launch {
    double secondsToWindow = 0;
    double residentAtWindowMiB = 0;
    double residentAfterSetUpMiB = 0;
    bool modelRuntimeMapped = false;
};

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const double position = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

// One launch: waits for `title` to be mapped; `setUpLine`, when given, is
// waited for in the debug log before the program is ended.
Launch launchOnce(const WrenlyProcess::Options& options, const std::string& title, const std::string& setUpLine) {
    WrenlyProcess process(options);
    const auto start = std::chrono::steady_clock::now();
    process.start();
    Launch launch;
    while (testsupport::windowsOf(process.pid(), title).empty()) {
        if (std::chrono::steady_clock::now() - start > 30s) throw std::runtime_error("no window \"" + title + "\"");
        std::this_thread::sleep_for(1ms);
    }
    launch.secondsToWindow = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    launch.residentAtWindowMiB = residentMiB(process.pid());
    if (!setUpLine.empty()) {
        if (!process.waitForLogLine(setUpLine, 30s)) throw std::runtime_error("the set-up did not finish");
        launch.residentAfterSetUpMiB = residentMiB(process.pid());
    }
    launch.modelRuntimeMapped = process.hasMapped("libtorch");
    process.signal(SIGTERM);
    const auto status = process.waitForExit(20s);
    // The bare program dies of the signal; wrenly must quit in order.
    if (!status || (options.program != BENCH_BARE_QT_PROGRAM && *status != 0))
        throw std::runtime_error("the program did not end with status 0");
    return launch;
}

struct Series {
    std::string name;
    std::vector<Launch> runs;

    [[nodiscard]] std::vector<double> field(double Launch::*member) const {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(run.*member);
        return values;
    }
    [[nodiscard]] double median() const { return percentile(field(&Launch::secondsToWindow), 0.5); }
    [[nodiscard]] double p90() const { return percentile(field(&Launch::secondsToWindow), 0.9); }
};

}  // namespace

int main(int argc, char** argv) {
    testsupport::LocalWebService service;
    service.script("POST", "/api/auth/refresh",
                   {testsupport::ScriptedAnswer::json(
                       200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
    if (!secrets->persistent()) {
        std::cerr << "bench_app needs the Secret Service of the test desktop\n";
        return 1;
    }
    auto forgetSession = [&] {
        for (const char* key :
             {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey, rilo::SessionStore::expiresAtKey})
            secrets->remove(key);
    };
    auto storeSession = [&] {
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
    };
    const std::string initialized = "[Wrenly] App fully initialized — floating indicator + meeting panel active";

    Series bare{"bare Qt 6 Widgets program", {}};
    Series fresh{"wrenly, fresh user (sign-in window)", {}};
    Series signedIn{"wrenly, signed in (main window)", {}};
    // Series of the other executables, a fresh user's and a signed-in one's each.
    std::vector<std::string> others(argv + 1, argv + argc);
    std::vector<Series> otherSeries;
    for (const auto& other : others) {
        otherSeries.push_back({other + ", fresh user", {}});
        otherSeries.push_back({other + ", signed in", {}});
    }
    for (int i = 0; i < launches; ++i) {
        // Interleaved, so that a slow patch of the machine touches every series alike.
        bare.runs.push_back(launchOnce({service.baseURL(), false, true, BENCH_BARE_QT_PROGRAM}, "Bare Qt window", ""));
        forgetSession();
        fresh.runs.push_back(launchOnce({service.baseURL(), false, true, ""}, "Sign in to Wrenly", ""));
        for (std::size_t k = 0; k < others.size(); ++k)
            otherSeries[2 * k].runs.push_back(
                launchOnce({service.baseURL(), false, true, others[k]}, "Sign in to Wrenly", ""));
        storeSession();
        signedIn.runs.push_back(launchOnce({service.baseURL(), true, true, ""}, "Wrenly", initialized));
        for (std::size_t k = 0; k < others.size(); ++k)
            otherSeries[2 * k + 1].runs.push_back(
                launchOnce({service.baseURL(), true, true, others[k]}, "Wrenly", initialized));
    }
    forgetSession();

    std::printf("%d launches each: exec to the first window mapped\n\n", launches);
    std::printf("%-40s %10s %10s %8s %14s\n", "program", "median ms", "p90 ms", "ratio", "RSS at window");
    std::vector<const Series*> shown{&bare, &fresh, &signedIn};
    for (const auto& series : otherSeries) shown.push_back(&series);
    for (const Series* series : shown) {
        std::printf("%-40s %10.1f %10.1f %7.2fx %10.1f MiB\n", series->name.c_str(), series->median() * 1000,
                    series->p90() * 1000, series->median() / bare.median(),
                    percentile(series->field(&Launch::residentAtWindowMiB), 0.5));
    }
    std::printf("\nwrenly signed in, resident after the state's set-up: %.1f MiB (median)\n",
                percentile(signedIn.field(&Launch::residentAfterSetUpMiB), 0.5));
    const bool mapped =
        std::any_of(fresh.runs.begin(), fresh.runs.end(), [](const Launch& l) { return l.modelRuntimeMapped; }) ||
        std::any_of(signedIn.runs.begin(), signedIn.runs.end(), [](const Launch& l) { return l.modelRuntimeMapped; });
    std::printf("libtorch mapped into wrenly in any launch: %s\n", mapped ? "yes" : "no");
    return 0;
}
