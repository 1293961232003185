// The debug log file: its line format, private mode, whole lines from
// concurrent writers, and silence when the file cannot be written or is a
// link to somewhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/DebugLog.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(DebugLog, LineCarriesUtcSecondsStampAndMessageUnchanged) {
    const auto time =
        std::chrono::system_clock::time_point{} + std::chrono::seconds(1772373909) + std::chrono::milliseconds(750);
    EXPECT_EQ(rilo::debugLogLine("[Wrenly] startDictation", time), "[2026-03-01T14:05:09Z] [Wrenly] startDictation\n");
    EXPECT_EQ(rilo::debugLogLine("ends\n", time), "[2026-03-01T14:05:09Z] ends\n\n");
}

TEST(DebugLog, LineNeverCarriesABearerCredential) {
    EXPECT_EQ(rilo::debugLogLine("Polish failed: header was Bearer eyJhbGciOi.J9x-Y_z", {}),
              "[1970-01-01T00:00:00Z] Polish failed: header was Bearer <redacted>\n");
}

// Each test runs in its own process, so pointing HOME elsewhere before the
// first log line moves the file into a scratch folder.
TEST(DebugLog, AppendsPrivateFileWithWholeLinesFromConcurrentCallers) {
    const testsupport::ScratchFolder scratch("wrenly-home");
    const fs::path& home = scratch.path();
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(rilo::debugLogPath(), home / "wrenly-debug.log");

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) rilo::wrenlyLog("[Wrenly] writer " + std::to_string(t));
        });
    for (auto& w : writers) w.join();
    rilo::appendToDebugLog("[MeetingManager] bare line");

    struct stat info {};
    ASSERT_EQ(::stat(rilo::debugLogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::istringstream lines(readAll(rilo::debugLogPath()));
    std::string line;
    int stamped = 0;
    while (std::getline(lines, line)) {
        if (line == "[MeetingManager] bare line") continue;
        ASSERT_EQ(line.size(), std::string("[2026-03-01T14:05:09Z] [Wrenly] writer 0").size()) << line;
        EXPECT_EQ(line.substr(line.size() - 17, 16), "[Wrenly] writer ");
        ++stamped;
    }
    EXPECT_EQ(stamped, 200);
}

// Dictated text goes into the log: a file left readable by others becomes
// private before the line is written, and a link is never followed.
TEST(DebugLog, ALooseFileBecomesPrivateAndALinkInItsPlaceIsNotFollowed) {
    const testsupport::ScratchFolder scratch("wrenly-home");
    const fs::path& home = scratch.path();
    ::setenv("HOME", home.c_str(), 1);
    const fs::path elsewhere = home / "elsewhere.txt";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool written;
    };
    const std::vector<Case> cases = {
        {"a file readable by others",
         [&] {
             std::ofstream(rilo::debugLogPath()) << "earlier\n";
             fs::permissions(rilo::debugLogPath(), fs::perms(0644));
         },
         true},
        {"a link to another file",
         [&] {
             std::ofstream(elsewhere) << "earlier\n";
             fs::permissions(elsewhere, fs::perms(0644));
             fs::create_symlink(elsewhere, rilo::debugLogPath());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(rilo::debugLogPath());
        c.prepare();
        rilo::wrenlyLog("[Wrenly] dictated words");
        struct stat info {};
        if (c.written) {
            ASSERT_EQ(::lstat(rilo::debugLogPath().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_NE(readAll(rilo::debugLogPath()).find("] [Wrenly] dictated words\n"), std::string::npos);
        } else {
            ASSERT_EQ(::lstat(rilo::debugLogPath().c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(readAll(elsewhere), "earlier\n");
            ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0644u);
        }
    }
}

TEST(DebugLog, UnwritableHomeDropsTheLineSilently) {
    ::setenv("HOME", "/proc/wrenly-no-such-home", 1);
    rilo::wrenlyLog("[Wrenly] dropped");
    rilo::appendToDebugLog("dropped");
    EXPECT_FALSE(fs::exists(rilo::debugLogPath()));
}
