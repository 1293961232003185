// Whether the file store's change stamp moves for every change a calendar
// program or a sync tool makes to its sources, and stands still otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/calendar/IcalEventStore.h"
#include "tests/platform/calendar/IcsFixtures.h"

namespace {

namespace fs = std::filesystem;
using platform::IcalEventStore;

std::string oneEvent(const std::string& uid, const std::string& start) {
    return ics::calendar(ics::event(uid, "Meeting", ":" + start, ":20250310T230000Z"));
}

// Writes `text` over `file` in place, again until the file system's clock
// (coarser than the machine's) has moved, as a save a moment later would.
void rewriteInPlace(const fs::path& file, const std::string& text) {
    const auto before = fs::last_write_time(file);
    for (int attempt = 0; attempt < 500 && fs::last_write_time(file) == before; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
}

TEST(IcalEventStoreChangeStamp, MovesForEveryChangeToTheSourcesAndOnlyThen) {
    struct Case {
        const char* name;
        std::function<void(ics::ScratchFolder&)> change;
        bool moves;
    } cases[] = {
        {"nothing", [](ics::ScratchFolder&) {}, false},
        {"the events read in between",
         [](ics::ScratchFolder& folder) {
             (void)IcalEventStore({folder.path()}, [](platform::LogLevel, const std::string&) {})
                 .events(std::chrono::sys_days(std::chrono::year{2025} / 3 / 9),
                         std::chrono::sys_days(std::chrono::year{2025} / 3 / 12));
         },
         false},
        {"a file that is not a calendar added in a sub-folder",
         [](ics::ScratchFolder& folder) { folder.write("team/notes.txt", "agenda"); }, false},
        {"a calendar file added in a sub-folder",
         [](ics::ScratchFolder& folder) { folder.write("team/added.ics", oneEvent("added", "20250310T100000Z")); },
         true},
        {"a calendar file removed", [](ics::ScratchFolder& folder) { fs::remove(folder.path() / "team/b.ics"); }, true},
        {"a calendar file renamed",
         [](ics::ScratchFolder& folder) { fs::rename(folder.path() / "team/b.ics", folder.path() / "team/c.ics"); },
         true},
        {"an event moved, the file rewritten in place at the same size",
         [](ics::ScratchFolder& folder) { rewriteInPlace(folder.path() / "a.ics", oneEvent("a", "20250310T110000Z")); },
         true},
        {"a file touched",
         [](ics::ScratchFolder& folder) {
             const auto file = folder.path() / "team/b.ics";
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
         },
         true},
        {"a file replaced by a saved copy that keeps its size and modification time",
         [](ics::ScratchFolder& folder) {
             const auto file = folder.path() / "team/b.ics";
             const auto written = fs::last_write_time(file);
             const auto copy = folder.write("team/b.ics.part", oneEvent("b", "20250310T110000Z"));
             fs::last_write_time(copy, written);
             fs::rename(copy, file);
         },
         true},
    };
    for (const auto& c : cases) {
        ics::ScratchFolder folder;
        folder.write("a.ics", oneEvent("a", "20250310T090000Z"));
        folder.write("team/b.ics", oneEvent("b", "20250310T090000Z"));
        const IcalEventStore store({folder.path()}, [](platform::LogLevel, const std::string&) {});
        const auto before = store.changeStamp();
        ASSERT_TRUE(before) << c.name;
        c.change(folder);
        const auto after = store.changeStamp();
        if (c.moves)
            EXPECT_NE(after, before) << c.name;
        else
            EXPECT_EQ(after, before) << c.name;
    }
}

TEST(IcalEventStoreChangeStamp, FollowsAFileSourceAndASourceThatAppearsLater) {
    ics::ScratchFolder folder;
    const auto file = folder.write("work.ics", oneEvent("a", "20250310T090000Z"));
    const auto later = folder.path() / "later";
    const IcalEventStore store({file, later}, [](platform::LogLevel, const std::string&) {});
    const auto first = store.changeStamp();
    rewriteInPlace(file, oneEvent("a", "20250310T110000Z"));
    const auto rewritten = store.changeStamp();
    EXPECT_NE(rewritten, first);
    fs::create_directories(later);
    EXPECT_NE(store.changeStamp(), rewritten);
}

}  // namespace
