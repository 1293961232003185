// A calendar source on a network share that does not answer: with the
// SlowFolderShim preloaded (see CMakeLists.txt), every look at the share's
// folder waits. Making the store is done on the main thread at Wrenly's
// start, so it must not look at any source; the reads, on the calendar's
// worker, still read the share.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/calendar/EdsEventStore.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchFolder.h"

namespace {

using namespace std::chrono;

platform::TimePoint utc(int year, int month, int day, int hour = 0) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour);
}

void writeCalendar(const std::filesystem::path& file, const std::string& uid) {
    std::ofstream(file, std::ios::binary) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n"
                                             "BEGIN:VEVENT\r\nUID:"
                                          << uid
                                          << "\r\nSUMMARY:S\r\nDTSTART:20250325T130000Z\r\n"
                                             "DTEND:20250325T140000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(DesktopCalendarStoreOnASlowShare, IsMadeWithoutLookingAtItsSourcesAndReadsThemWhereItReads) {
    const auto calls = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlySlowFolderCalls"));
    ASSERT_NE(calls, nullptr) << "run with the slow folder shim preloaded";
    const testsupport::ScratchFolder scratch("wrenly-slow-share");
    const auto& root = scratch.path();
    const auto share = root / "share";
    std::filesystem::create_directories(share);
    writeCalendar(share / "work.ics", "share@example.org");
    writeCalendar(root / "home.ics", "home@example.org");

    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    environment.set("WRENLY_SLOW_FOLDER", share.string());
    environment.set("WRENLY_SLOW_FOLDER_MS", "2000");
    const auto quiet = [](platform::LogLevel, const std::string&) {};
    // With the service, whose own folder decides which named sources are left to it.
    const auto madeAt = steady_clock::now();
    auto store = std::make_unique<platform::DesktopCalendarStore>(std::make_unique<platform::EdsEventStore>(quiet),
                                                                  std::vector{share / "work.ics", root / "home.ics"},
                                                                  std::vector<std::filesystem::path>{}, quiet);
    const auto made = duration_cast<milliseconds>(steady_clock::now() - madeAt);
    std::cout << "[ figure ] store made in " << made.count() << " ms with a source on the slow share\n";
    EXPECT_EQ(calls(), 0) << "making the store looked at the share";
    store.reset();

    // Without the service: the named files are read alone, the share's too.
    environment.set("WRENLY_SLOW_FOLDER_MS", "50");
    const platform::DesktopCalendarStore files(nullptr, {share / "work.ics", root / "home.ics"}, {}, quiet);
    EXPECT_EQ(calls(), 0);
    std::vector<std::string> read;
    std::thread([&] {
        for (const auto& event : files.events(utc(2025, 3, 25), utc(2025, 3, 26)))
            read.push_back(event.identifier.value_or("?"));
    }).join();
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{"home@example.org", "share@example.org"}));
    EXPECT_GT(calls(), 0) << "the read did not go through the share";
    environment.set("WRENLY_SLOW_FOLDER", "");
}

}  // namespace
