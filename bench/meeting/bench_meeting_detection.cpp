// Call detection on a busy desktop: 30 windows, ten of them of call
// applications (browsers, Zoom, Slack, Teams and others) showing no call, so
// that a pass reads the titles of every keyword row whose application runs,
// asks PulseAudio about the default source and finds nothing. Measured: one
// detection pass through the real X11 workspace, the PulseAudio question on
// its own, and, as the baseline, a bare read of _NET_CLIENT_LIST and the
// _NET_WM_NAME of the same windows over one X connection.
//
//   dbus-run-session -- scripts/lib/with-test-services build/bench/meeting/bench_meeting_detection
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "meeting/MeetingAppDetector.h"
#include "platform/audio/capture/DefaultInputProbe.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/XClientWindow.h"

namespace {

using platform::testing::XClientWindow;

constexpr int kWindows = 30;

// Window classes as the applications set them; each window stands for an
// application of its own (no process number, so none are merged).
const std::vector<std::string> kCallApplications{"zoom",  "Slack", "Google-chrome", "firefox-esr",   "discord",
                                                 "teams", "skype", "webex",         "Brave-browser", "viber"};

class Desktop {
public:
    Desktop() {
        for (int i = 0; i < kWindows; ++i) {
            const bool call = i < static_cast<int>(kCallApplications.size());
            const std::string wmClass = call ? kCallApplications[i] : "editor-" + std::to_string(i);
            windows_.push_back(std::make_unique<XClientWindow>(platform::testing::XClientWindowOptions{
                .wmClass = wmClass, .title = "Document " + std::to_string(i) + " — notes", .withProcess = false}));
        }
        platform::testing::waitUntil([this] { return workspace.runningApplications().size() >= kWindows; });
        platform::AtspiAccessibility accessibility(workspace);
        (void)accessibility.setEnabled(true);
    }

    platform::X11Workspace workspace;

private:
    std::vector<std::unique_ptr<XClientWindow>> windows_;
};

Desktop& desktop() {
    static Desktop shared;
    return shared;
}

void BM_DetectionPass(benchmark::State& state) {
    auto& session = desktop();
    platform::ManualScheduler scheduler;
    rilo::MeetingAppDetector detector({&session.workspace, [] { return platform::accessibilityTrusted(); },
                                       [] { return platform::defaultInputRunningSomewhere(); }},
                                      scheduler, [](platform::LogLevel, const std::string&) {});
    detector.startDetecting();
    if (!detector.runningMeetingApps().size()) state.SkipWithError("the call applications are not listed");
    for (auto _ : state) scheduler.advance(platform::Seconds(rilo::MeetingAppDetector::pollInterval));
    state.counters["found"] = detector.isInCall.get() ? 1 : 0;
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMillisecond);

void BM_InputProbe(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::defaultInputRunningSomewhere());
}
BENCHMARK(BM_InputProbe)->Unit(benchmark::kMillisecond);

void BM_TrustCheck(benchmark::State& state) {
    desktop();
    for (auto _ : state) benchmark::DoNotOptimize(platform::accessibilityTrusted());
}
BENCHMARK(BM_TrustCheck)->Unit(benchmark::kMillisecond);

void BM_BareClientListAndTitles(benchmark::State& state) {
    desktop();
    Display* display = XOpenDisplay(nullptr);
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const auto read = [display](Window window, Atom name, long length) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, name, 0, length, False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data);
        return std::pair{std::unique_ptr<unsigned char, int (*)(void*)>(data, XFree), count};
    };
    std::size_t titles = 0;
    for (auto _ : state) {
        auto [list, count] = read(DefaultRootWindow(display), clientList, 4096);
        const auto* windows = reinterpret_cast<const unsigned long*>(list.get());
        for (unsigned long i = 0; i < count; ++i) {
            auto [title, length] = read(windows[i], netWmName, 1024);
            titles += length > 0 ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(titles);
    XCloseDisplay(display);
}
BENCHMARK(BM_BareClientListAndTitles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
