// The real meeting manager behind the application state's port, driven by a
// scripted desktop, with its debug lines in the application's debug log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "AppStateFixture.h"
#include "RiloApp/state/MeetingManagerAdapter.h"
#include "core/DebugLog.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using rilo::AppState;
using testsupport::AppStateFixture;

std::vector<std::string> fileLines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Each test runs in its own process, so pointing HOME elsewhere before the
// first log line moves the debug log into a scratch folder.
TEST(MeetingManagerAdapter, AppStateShowsACallFoundByTheRealManager) {
    const testsupport::ScratchFolder scratch("wrenly-home");
    const fs::path& home = scratch.path();
    ::setenv("HOME", home.c_str(), 1);

    meetingtest::FakeDesktop desktop;
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    AppStateFixture f(false);
    rilo::MeetingManager::Services services;
    services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
    services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
    auto manager = std::make_unique<rilo::MeetingManager>(f.scheduler, std::move(services));
    rilo::MeetingManager& meetings = *manager;
    f.meetingManager = std::make_unique<rilo::MeetingManagerAdapter>(std::move(manager));
    f.state = f.make();

    f.state->initialize();
    f.settle();
    EXPECT_EQ(f.state->phase.get(), AppState::Phase::meetingDetected);
    EXPECT_EQ(meetings.detectedApp.get()->appName, "Zoom");
    // What the floating banner reads passes through the port.
    EXPECT_EQ(f.state->meetingManager().detectedApp(), std::optional<std::string>("Zoom"));
    EXPECT_EQ(f.state->meetingManager().detectedEvent(), std::nullopt);
    EXPECT_EQ(f.state->meetingManager().statusText(), meetings.statusText());

    const auto lines = fileLines(rilo::debugLogPath());
    const auto bare = std::find(lines.begin(), lines.end(), "[MeetingManager] Call detected: Zoom — showing banner");
    ASSERT_NE(bare, lines.end());
    ASSERT_NE(bare, lines.begin());
    EXPECT_THAT(*std::prev(bare), ::testing::MatchesRegex(R"(\[[0-9T:-]+Z\] \[Wrenly\] .*)"));

    // Dictated text and meeting titles pass through the file, so appending
    // takes group and other access away again.
    ASSERT_EQ(::chmod(rilo::debugLogPath().c_str(), 0640), 0);
    f.state->meetingManager().logDetectorState();
    struct stat info {};
    ASSERT_EQ(::stat(rilo::debugLogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THAT(fileLines(rilo::debugLogPath()).back(), ::testing::StartsWith("[MeetingManager] Detector: running="));

    f.state.reset();
}

}  // namespace
