// What an idle Wrenly costs: the built application, signed in and onboarded,
// with no meeting in the calendar, is left alone for 60 s on Home and then
// for 60 s with its window closed to the tray. For each stretch it reports
// the wake-ups of the main thread (its voluntary and involuntary context
// switches, and apart the voluntary ones alone: on a busy machine the others
// grow with the load), those of every other thread, and the CPU seconds of
// the whole process.
//
// Needs the test desktop: run it as
//   dbus-run-session -- scripts/lib/with-test-services build/bench/app/bench_idle [other-wrenly...]
// Other wrenly executables given (copies of earlier builds) are measured one
// after another in the same way, after this build's.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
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

constexpr auto stretch = 60s;
// Long enough for the start-up's own work (the session, the first calendar
// read, the recent notes) to be over before counting starts.
constexpr auto settle = 10s;

struct ThreadCount {
    std::string name;
    long long voluntary = 0;    // it waited and was woken
    long long involuntary = 0;  // it was put aside while it ran
};

// Context switches per thread id, and the process's CPU ticks.
struct Snapshot {
    std::map<pid_t, ThreadCount> threads;
    long long cpuTicks = 0;
};

long long fieldOf(const std::string& status, const std::string& name) {
    const auto at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::stoll(status.substr(at + name.size() + 1));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Snapshot snapshot(pid_t pid) {
    Snapshot result;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        const std::string status = readFile(task.path() / "status");
        if (status.empty()) continue;  // ended meanwhile
        const pid_t id = std::stoi(task.path().filename().string());
        std::string name = readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        result.threads[id] = {name, fieldOf(status, "voluntary_ctxt_switches"),
                              fieldOf(status, "nonvoluntary_ctxt_switches")};
    }
    // utime and stime are fields 14 and 15, after the name in parentheses.
    const std::string stat = readFile(process / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() > 12) result.cpuTicks = std::stoll(field[11]) + std::stoll(field[12]);
    return result;
}

// Context switches per second: the sum, and how many of them were wake-ups
// from a wait (the rest are a busy machine putting the thread aside).
struct Rate {
    double all = 0;
    double voluntary = 0;
};

struct Measurement {
    Rate main;
    double cpuSeconds = 0;
    std::vector<std::pair<std::string, Rate>> others;  // threads that switched at all
};

Measurement measure(pid_t pid) {
    const Snapshot before = snapshot(pid);
    std::this_thread::sleep_for(stretch);
    const Snapshot after = snapshot(pid);
    const double seconds = std::chrono::duration<double>(stretch).count();
    Measurement result;
    result.cpuSeconds =
        static_cast<double>(after.cpuTicks - before.cpuTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [id, thread] : after.threads) {
        const auto earlier = before.threads.find(id);
        const ThreadCount start = earlier == before.threads.end() ? ThreadCount{} : earlier->second;
        const long long voluntary = thread.voluntary - start.voluntary;
        const long long all = voluntary + thread.involuntary - start.involuntary;
        const Rate rate{static_cast<double>(all) / seconds, static_cast<double>(voluntary) / seconds};
        if (id == pid)
            result.main = rate;
        else if (all > 0)
            result.others.emplace_back(thread.name + " (" + std::to_string(id) + ")", rate);
    }
    return result;
}

void print(const std::string& title, const Measurement& measurement) {
    std::printf("  %-22s main thread %6.2f wake-ups/s (%.2f from a wait)   process CPU %.2f s in %lld s\n",
                title.c_str(), measurement.main.all, measurement.main.voluntary, measurement.cpuSeconds,
                static_cast<long long>(stretch.count()));
    for (const auto& [name, rate] : measurement.others)
        std::printf("      %-30s %6.2f/s (%.2f from a wait)\n", name.c_str(), rate.all, rate.voluntary);
}

void run(const std::string& service, const std::string& program) {
    WrenlyProcess wrenly({service, true, true, program});
    wrenly.start();
    const auto windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly", 30s);
    if (windows.empty()) throw std::runtime_error("no main window:\n" + wrenly.standardError());
    if (!wrenly.waitForLogLine("[Wrenly] App fully initialized", 30s))
        throw std::runtime_error("the set-up did not finish:\n" + wrenly.debugLog());
    std::this_thread::sleep_for(settle);
    const Measurement home = measure(wrenly.pid());

    testsupport::closeLikeTheCloseButton(windows.front());
    const auto start = std::chrono::steady_clock::now();
    while (!testsupport::windowsOf(wrenly.pid(), "Wrenly").empty()) {
        if (std::chrono::steady_clock::now() - start > 10s) throw std::runtime_error("the window did not close");
        std::this_thread::sleep_for(50ms);
    }
    if (!testsupport::trayIconOf(wrenly.pid())) throw std::runtime_error("no tray icon once the window closed");
    std::this_thread::sleep_for(2s);
    const Measurement tray = measure(wrenly.pid());

    wrenly.signal(SIGTERM);
    const auto status = wrenly.waitForExit(20s);
    if (!status || *status != 0) throw std::runtime_error("wrenly did not quit with status 0");

    std::printf("%s\n", program.empty() ? "this build's wrenly" : program.c_str());
    print("idle on Home:", home);
    print("closed to the tray:", tray);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::LocalWebService service;
    service.script("POST", "/api/auth/refresh",
                   {testsupport::ScriptedAnswer::json(
                       200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
    service.script(
        "GET", "/api/auth/session",
        {testsupport::ScriptedAnswer::json(200, {{"user", {{"id", "user-1"}, {"email", "user@example.com"}}}})});
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
    if (!secrets->persistent()) {
        std::cerr << "bench_idle needs the Secret Service of the test desktop\n";
        return 1;
    }
    const auto forgetSession = [&] {
        for (const char* key : {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey,
                                rilo::SessionStore::expiresAtKey, rilo::SessionStore::accountKey})
            secrets->remove(key);
    };
    std::vector<std::string> programs{""};
    programs.insert(programs.end(), argv + 1, argv + argc);
    int status = 0;
    for (const auto& program : programs) {
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
        try {
            run(service.baseURL(), program);
        } catch (const std::exception& error) {
            std::cerr << (program.empty() ? "this build" : program) << ": " << error.what() << "\n";
            status = 1;
        }
        forgetSession();
    }
    return status;
}
