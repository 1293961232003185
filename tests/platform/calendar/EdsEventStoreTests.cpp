// The desktop's calendar service read through the event store: calendars made
// and filled through libecal, as calendar programs of the desktop fill them,
// in the service the test session's bus starts.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "CorpusReadings.h"
#include "FailingAllocations.h"
#include "FreshProcess.h"
#include "RegistrySetUpWatch.h"
#include "ServiceCalendar.h"
#include "StoppedCalendarFactory.h"
#include "ViewStartStall.h"
#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/calendar/EdsEventStore.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/UtcStamp.h"
#include "tests/support/PreloadedShim.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono;
using servicetest::ServiceCalendar;
using testsupport::hangBound;
using testsupport::waitUntil;

platform::TimePoint utc(int year, int month, int day, int hour = 0, int minute = 0) {
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute);
}

std::string lines(std::string_view text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

const std::string kBerlin = lines(
    "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\n"
    "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nTZNAME:CEST\nDTSTART:19700329T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nTZNAME:CET\nDTSTART:19701025T030000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n");

// What the store answered, one field after another.
std::string described(const platform::StoredEvent& event) {
    const auto at = [](platform::TimePoint t) {
        return std::to_string(duration_cast<seconds>(t.time_since_epoch()).count());
    };
    std::string text = event.identifier.value_or("-") + " | " + event.title.value_or("-") + " | " +
                       event.notes.value_or("-") + " | " + event.location.value_or("-") + " | " +
                       event.url.value_or("-") + " | " + at(event.startDate) + " " + at(event.endDate) +
                       (event.isAllDay ? " all-day" : "") + " | " + event.calendarTitle.value_or("-") + " |";
    for (const auto& attendee : event.attendees) text += " " + attendee.name.value_or("-") + " <" + attendee.url + ">";
    return text;
}

std::vector<std::string> described(std::vector<platform::StoredEvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return std::tie(a.startDate, a.identifier) < std::tie(b.startDate, b.identifier);
    });
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(described(event));
    return texts;
}

std::string at(platform::TimePoint t) {
    return std::to_string(duration_cast<seconds>(t.time_since_epoch()).count());
}

// Names the file whose presence holds the calendar link's thread still (see
// tests/support/CalendarLinkHoldShim.c).
constexpr const char* kLinkHoldVariable = "WRENLY_CALENDAR_LINK_HOLD_FILE";
constexpr const char* kLinkBusHoldVariable = "WRENLY_CALENDAR_LINK_BUS_HOLD_FILE";
// Set for a process started afresh to see which threads the store starts.
constexpr const char* kFreshLinkVariable = "WRENLY_TEST_FRESH_LINK";

struct LogLines {
    std::vector<std::string> lines;
    platform::EdsEventStore::Log log() {
        return [this](platform::LogLevel, const std::string& line) { lines.push_back(line); };
    }
    [[nodiscard]] std::string joined() const {
        std::string text;
        for (const auto& line : lines) text += "\n  log: " + line;
        return text;
    }
};

TEST(EdsEventStore, ReadsEveryFieldOfEventsAndSeriesMadeThroughTheServicesLibrary) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Work (tests)");
    calendar.create(
        lines("BEGIN:VEVENT\nUID:review@example.org\nSUMMARY:Design review\n"
              "DESCRIPTION:Bring the drafts\nLOCATION:Room 4\nURL:https://meet.example.org/j/123\n"
              "DTSTART:20250325T130000Z\nDTEND:20250325T140000Z\n"
              "ATTENDEE;CN=Cleo Park:mailto:cleo@example.org\nATTENDEE:mailto:dan@example.org\n"
              "END:VEVENT\n"));
    calendar.create(
        lines("BEGIN:VEVENT\nUID:offsite@example.org\nSUMMARY:Offsite\n"
              "DTSTART;VALUE=DATE:20250326\nDTEND;VALUE=DATE:20250327\nEND:VEVENT\n"));
    // Every Monday at 09:00 in Berlin across the spring clock change; the
    // fourth moved to Tuesday 10:00 and renamed, the fifth deleted.
    calendar.create(lines("BEGIN:VEVENT\nUID:planning@example.org\nSUMMARY:Weekly planning\n"
                          "DTSTART;TZID=Europe/Berlin:20250317T090000\nDTEND;TZID=Europe/Berlin:20250317T093000\n"
                          "RRULE:FREQ=WEEKLY;COUNT=6\nATTENDEE;CN=Ann Lee:mailto:ann@example.org\nEND:VEVENT\n"),
                    kBerlin);
    calendar.changeOccurrence(
        lines("BEGIN:VEVENT\nUID:planning@example.org\nSUMMARY:Weekly planning (moved)\n"
              "RECURRENCE-ID;TZID=Europe/Berlin:20250407T090000\n"
              "DTSTART;TZID=Europe/Berlin:20250408T100000\n"
              "DTEND;TZID=Europe/Berlin:20250408T103000\n"
              "ATTENDEE;CN=Ann Lee:mailto:ann@example.org\nEND:VEVENT\n"));
    calendar.removeOccurrence("planning@example.org", "20250414T070000Z");

    LogLines log;
    const platform::EdsEventStore store(log.log());
    const auto events = described(store.events(utc(2025, 3, 24), utc(2025, 4, 21)));
    // Berlin is UTC+1 before 30 March and UTC+2 from then on.
    const std::string ann = " Ann Lee <mailto:ann@example.org>";
    const std::vector<std::string> expected = {
        "planning@example.org#20250324T080000Z | Weekly planning | - | - | - | " + at(utc(2025, 3, 24, 8)) + " " +
            at(utc(2025, 3, 24, 8, 30)) + " | Work (tests) |" + ann,
        "review@example.org | Design review | Bring the drafts | Room 4 | https://meet.example.org/j/123 | " +
            at(utc(2025, 3, 25, 13)) + " " + at(utc(2025, 3, 25, 14)) +
            " | Work (tests) | Cleo Park <mailto:cleo@example.org> - <mailto:dan@example.org>",
        "offsite@example.org | Offsite | - | - | - | " + at(utc(2025, 3, 26)) + " " + at(utc(2025, 3, 27)) +
            " all-day | Work (tests) |",
        "planning@example.org#20250331T070000Z | Weekly planning | - | - | - | " + at(utc(2025, 3, 31, 7)) + " " +
            at(utc(2025, 3, 31, 7, 30)) + " | Work (tests) |" + ann,
        "planning@example.org#20250407T070000Z | Weekly planning (moved) | - | - | - | " + at(utc(2025, 4, 8, 8)) +
            " " + at(utc(2025, 4, 8, 8, 30)) + " | Work (tests) |" + ann,
    };
    EXPECT_EQ(events, expected) << log.joined();
    EXPECT_EQ(store.authorizationStatus(), platform::EventAuthorizationStatus::fullAccess);
}

// A FIFO that nobody writes holds whoever opens it for reading. This one
// counts the times a thread of this process waited in such an open (the
// service, another process, may open it too), and then lets the waiting
// reader go by opening it for writing, so that a fault fails the test
// instead of holding it.
class WatchedFifo {
public:
    WatchedFifo() : path_(folder_.path() / "fifo") {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
        watcher_ = std::thread([this] {
            while (!stop_) {
                if (aThreadOfOursWaitsInAnOpen()) ++waitedHere_;
                const int end = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (end >= 0) ::close(end);
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    }
    ~WatchedFifo() {
        stop_ = true;
        watcher_.join();
    }
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] int timesWaitedHere() const { return waitedHere_; }

private:
    // The kernel's name for where an open of a FIFO waits for its writer.
    static bool aThreadOfOursWaitsInAnOpen() {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string where;
            std::ifstream(task.path() / "wchan") >> where;
            if (where == "wait_for_partner") return true;
        }
        return false;
    }

    testsupport::ScratchFolder folder_{"wrenly-fifo"};
    std::filesystem::path path_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> waitedHere_ = 0;
    std::thread watcher_;
};

TEST(EdsEventStore, AZoneNameThatLeadsOutOfTheZoneDatabaseOpensNothingAndIsReadAsLocalTime) {
    ScopedEnvironment environment;
    environment.set("TZ", "Asia/Tokyo");
    WatchedFifo fifo;
    const std::string tzid = "../../.." + fifo.path().string();
    ServiceCalendar calendar("Stray zone (tests)");
    calendar.import(
        lines("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:stray@example.org\nSUMMARY:Stray\nDTSTART;TZID=" + tzid +
              ":20250601T100000\nDTEND;TZID=" + tzid + ":20250601T110000\nEND:VEVENT\nEND:VCALENDAR\n"));

    LogLines log;
    const platform::EdsEventStore store(log.log());
    const auto events = described(store.events(utc(2025, 5, 31), utc(2025, 6, 2)));
    EXPECT_EQ(fifo.timesWaitedHere(), 0) << log.joined();
    // 10:00 on Tokyo time, UTC+9.
    EXPECT_EQ(events, std::vector<std::string>{"stray@example.org | Stray | - | - | - | " + at(utc(2025, 6, 1, 1)) +
                                               " " + at(utc(2025, 6, 1, 2)) + " | Stray zone (tests) |"})
        << log.joined();
}

// An invitation from a mail program that names its zone by the Windows name
// and leaves the block out, on a machine in Berlin.
TEST(EdsEventStore, AWindowsZoneNameWithoutItsBlockIsReadInTheZoneItStandsFor) {
    ScopedEnvironment environment;
    environment.set("TZ", "Europe/Berlin");
    ServiceCalendar calendar("Windows zone (tests)");
    calendar.import(
        lines("BEGIN:VCALENDAR\nVERSION:2.0\n"
              "BEGIN:VEVENT\nUID:ny@example.org\nSUMMARY:New York\n"
              "DTSTART;TZID=Eastern Standard Time:20250601T100000\n"
              "DTEND;TZID=Eastern Standard Time:20250601T110000\nEND:VEVENT\n"
              "BEGIN:VEVENT\nUID:nowhere@example.org\nSUMMARY:Nowhere\n"
              "DTSTART;TZID=Nowhere Standard Time:20250601T100000\n"
              "DTEND;TZID=Nowhere Standard Time:20250601T110000\nEND:VEVENT\nEND:VCALENDAR\n"));

    LogLines log;
    const platform::EdsEventStore store(log.log());
    const auto events = described(store.events(utc(2025, 5, 31), utc(2025, 6, 2)));
    // Computed with Python's zoneinfo: 10:00 in America/New_York on 1 June
    // 2025 is 14:00 UTC; an unknown name is read as 10:00 local time, which
    // in Europe/Berlin is 08:00 UTC.
    EXPECT_EQ(events,
              (std::vector<std::string>{"nowhere@example.org | Nowhere | - | - | - | " + at(utc(2025, 6, 1, 8)) + " " +
                                            at(utc(2025, 6, 1, 9)) + " | Windows zone (tests) |",
                                        "ny@example.org | New York | - | - | - | " + at(utc(2025, 6, 1, 14)) + " " +
                                            at(utc(2025, 6, 1, 15)) + " | Windows zone (tests) |"}))
        << log.joined();
    const auto mentions = [&](const std::string& name) {
        return std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
            return line.find("\"" + name + "\"") != std::string::npos &&
                   line.find("as local time") != std::string::npos;
        });
    };
    EXPECT_EQ(mentions("Eastern Standard Time"), 0) << log.joined();
    EXPECT_EQ(mentions("Nowhere Standard Time"), 1) << log.joined();
}

// The service tells its clients of a new revision after the change is made,
// so a stamp read at once may be the one before; the check that looks at it
// next comes 30 s later.
TEST(EdsEventStore, ItsChangeStampMovesWithEveryChangeAndOnlyThen) {
    ServiceCalendar calendar("Stamps (tests)");
    const platform::EdsEventStore store;
    const auto stampSoon = [&store](const auto& moved) {
        auto stamp = store.changeStamp();
        waitUntil(
            [&] {
                stamp = store.changeStamp();
                return moved(stamp);
            },
            hangBound(), 100ms);
        return stamp;
    };
    const auto before = store.changeStamp();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(store.changeStamp(), before) << "nothing changed";
    calendar.create(
        lines("BEGIN:VEVENT\nUID:added@example.org\nSUMMARY:Added\n"
              "DTSTART:20250325T130000Z\nDTEND:20250325T140000Z\nEND:VEVENT\n"));
    const auto added = stampSoon([&](const auto& stamp) { return stamp != before; });
    EXPECT_NE(added, before) << "an event was added";
    EXPECT_EQ(store.changeStamp(), added) << "nothing changed since";
    {
        ServiceCalendar another("Another (tests)");
        EXPECT_NE(stampSoon([&](const auto& stamp) { return stamp != added; }), added) << "a calendar was added";
    }
    EXPECT_EQ(stampSoon([&](const auto& stamp) { return stamp == added; }), added) << "the calendar is gone again";
}

// Calls come from a new thread each time and may overlap.
TEST(EdsEventStore, AnswersCallsFromThreadsThatOverlap) {
    ServiceCalendar calendar("Threads (tests)");
    calendar.create(
        lines("BEGIN:VEVENT\nUID:threads@example.org\nSUMMARY:Threads\n"
              "DTSTART:20250325T130000Z\nDTEND:20250325T140000Z\nEND:VEVENT\n"));
    const platform::EdsEventStore store;
    std::vector<std::size_t> counts(8);
    std::vector<std::optional<std::string>> stamps(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < counts.size(); ++i)
            threads.emplace_back([&, i] {
                stamps[i] = store.changeStamp();
                counts[i] = store.events(utc(2025, 3, 25), utc(2025, 3, 26)).size();
            });
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i], 1u) << "thread " << i;
        EXPECT_EQ(stamps[i], stamps[0]) << "thread " << i;
    }
}

// Settings from before the service was read name its folder of local
// calendars, or a file in it, beside other sources: while the service
// answers, those events come from it alone, and one line says so.
TEST(DesktopCalendarStore, ANamedSourceInTheServicesOwnFolderIsNotReadASecondTime) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Local (tests)");
    for (const char* uid : {"first@example.org", "second@example.org"})
        calendar.create(lines("BEGIN:VEVENT\nUID:" + std::string(uid) +
                              "\nSUMMARY:S\nDTSTART:20250325T130000Z\nDTEND:20250325T140000Z\nEND:VEVENT\n"));
    const auto folder = platform::defaultCalendarSources().front();
    const auto file = folder / calendar.uid() / "calendar.ics";
    // The service writes its file a moment after the change.
    ASSERT_TRUE(waitUntil(
        [&] { return platform::IcalEventStore({file}).events(utc(2025, 3, 25), utc(2025, 3, 26)).size() >= 2; },
        hangBound(), 100ms))
        << file;
    // Beside it, a folder whose name only begins like the service's.
    const auto besideFolder = folder.parent_path() / (folder.filename().string() + "-archive");
    std::filesystem::create_directories(besideFolder);
    std::ofstream(besideFolder / "old.ics", std::ios::binary) << lines(
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Wrenly tests//EN\nBEGIN:VEVENT\nUID:archived@example.org\n"
        "DTSTART:20250325T150000Z\nDTEND:20250325T160000Z\nEND:VEVENT\nEND:VCALENDAR\n");
    // The links lie in a folder of this run's own: a name made of the process
    // id can be another run's where test sessions share the temporary folder.
    const testsupport::ScratchFolder links("wrenly-calendars");
    const auto link = links.path() / "calendars";
    std::filesystem::create_directory_symlink(folder, link);
    // A link made after the store: where a source lies is told at each read.
    const auto laterLink = links.path() / "later";

    const std::vector<std::string> once = {"first@example.org", "second@example.org", "archived@example.org"};
    for (const auto& named :
         {folder, folder / "", file, folder / calendar.uid() / ".." / calendar.uid(), link, laterLink}) {
        SCOPED_TRACE(named.string());
        LogLines log;
        const platform::DesktopCalendarStore store(std::make_unique<platform::EdsEventStore>(log.log()),
                                                   {named, besideFolder}, {}, log.log());
        if (named == laterLink) std::filesystem::create_directory_symlink(folder, laterLink);
        for (int fetch = 0; fetch < 2; ++fetch) {
            std::vector<std::string> identifiers;
            for (const auto& event : described(store.events(utc(2025, 3, 25), utc(2025, 3, 26))))
                identifiers.push_back(event.substr(0, event.find(' ')));
            EXPECT_EQ(identifiers, once) << log.joined();
        }
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Calendar source " + named.string() +
                                                       " is read through the calendar service, whose local "
                                                       "calendars it holds, and not a second time as a file"}));
    }
    std::filesystem::remove_all(besideFolder);
}

// A calendar factory that is slow to start at login: the registry lists
// calendars, none of them opens. The service counts as not answering, so the
// local calendars' folder is read in its stead.
TEST(DesktopCalendarStore, ReadsTheLocalFolderWhileNoCalendarOfTheServiceAnswers) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Silent (tests)");
    const testsupport::ScratchFolder scratch("wrenly-silent");
    const auto& folder = scratch.path();
    std::filesystem::create_directories(folder / "system");
    std::string events;
    for (const char* uid : {"one@example.org", "two@example.org", "three@example.org"})
        events += "BEGIN:VEVENT\nUID:" + std::string(uid) +
                  "\nSUMMARY:S\nDTSTART:20250325T130000Z\nDTEND:20250325T140000Z\nEND:VEVENT\n";
    std::ofstream(folder / "system" / "calendar.ics", std::ios::binary)
        << lines("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Wrenly tests//EN\n" + events + "END:VCALENDAR\n");

    const servicetest::StoppedCalendarFactory stopped;
    LogLines log;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 1s;
    platform::DesktopCalendarStore store(std::make_unique<platform::EdsEventStore>(log.log(), timing), {}, {folder},
                                         log.log());
    EXPECT_TRUE(store.requestFullAccessToEvents()) << log.joined();
    EXPECT_EQ(store.events(utc(2025, 3, 25), utc(2025, 3, 26)).size(), 3u) << log.joined();
}

// A meeting with one attendee that starts `from` now, for 30 minutes.
std::string meetingIn(const std::string& uid, minutes from) {
    const auto start = system_clock::now() + from;
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Soon\r\nDTSTART:" + platform::utcStamp(start) +
           "\r\nDTEND:" + platform::utcStamp(start + 30min) +
           "\r\nATTENDEE;CN=Ann Lee:mailto:ann@example.org\r\nEND:VEVENT\r\n";
}

// Reads the coming day a few times, as the meeting check does, and says what
// each read gave and how long it took (the figures are printed).
using Identifiers = std::optional<std::vector<std::string>>;

std::vector<Identifiers> timedReads(const platform::EdsEventStore& store, const std::string& name, int count,
                                    std::vector<milliseconds>& took) {
    std::vector<Identifiers> reads;
    for (int read = 0; read < count; ++read) {
        const auto now = system_clock::now();
        const auto began = steady_clock::now();
        const auto events = store.read(now, now + hours(24));
        took.push_back(duration_cast<milliseconds>(steady_clock::now() - began));
        Identifiers identifiers;
        if (events) {
            identifiers.emplace();
            for (const auto& event : *events) identifiers->push_back(event.identifier.value_or("?"));
        }
        std::cout << "[ figures  ] " << name << ", read " << read + 1 << ": " << took.back().count() << " ms, "
                  << (identifiers ? std::to_string(identifiers->size()) + " events" : "service not answering")
                  << std::endl;
        reads.push_back(std::move(identifiers));
    }
    return reads;
}

std::vector<std::string> sorted(std::vector<std::string> identifiers) {
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

std::size_t linesNaming(const LogLines& log, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// A calendar whose backend never finishes opening, as one on a share or a
// server that takes the connection and never answers, beside one that
// answers: the answering one's meeting comes back at every read, within the
// deadline and a margin, both in a store that read before the hung calendar
// appeared (a running Wrenly) and in one made after (Wrenly's start). The
// hung calendar is said once, not at every read.
TEST(EdsEventStore, ACalendarThatNeverOpensCostsTheOtherCalendarsNothing) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar answering("Answering (tests)");
    answering.create(meetingIn("soon@example.org", 120min));
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    // Catches a read that waits for the hung calendar beyond its deadline.
    const auto bound = timing.answerTimeout + 3s;
    const std::vector<std::string> meeting = {"soon@example.org"};

    LogLines earlyLog;
    const platform::EdsEventStore early(earlyLog.log(), timing);
    std::vector<milliseconds> took;
    ASSERT_EQ(timedReads(early, "before the hung calendar", 1, took).front(), meeting) << earlyLog.joined();

    servicetest::HungCalendar hung("Hung (tests)");
    LogLines lateLog;
    const platform::EdsEventStore late(lateLog.log(), timing);
    for (const auto& [store, log, name] :
         {std::tuple{&early, &earlyLog, "store that read before"}, std::tuple{&late, &lateLog, "store made after"}}) {
        SCOPED_TRACE(name);
        took.clear();
        for (const auto& read : timedReads(*store, name, 4, took)) EXPECT_EQ(read, meeting) << log->joined();
        for (const auto each : took) EXPECT_LT(each, bound);
        EXPECT_EQ(linesNaming(*log, "Hung (tests)"), 1u) << log->joined();
        EXPECT_EQ(linesNaming(*log, "unavailable"), 0u) << log->joined();
    }
    // The hung calendar's opening ends before the stores go, and they say nothing of it.
    hung.release();
    for (const auto* store : {&early, &late})
        EXPECT_EQ(timedReads(*store, "after the release", 1, took).front(), meeting);
}

// A calendar that answered once and then stops answering keeps the meeting of
// that answer, also when no calendar of the service answers, and is said once.
TEST(EdsEventStore, ACalendarThatStopsAnsweringKeepsTheEventsOfItsLastAnswer) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Falls silent (tests)");
    calendar.create(meetingIn("kept@example.org", 120min));
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing);
    const std::vector<std::string> meeting = {"kept@example.org"};
    std::vector<milliseconds> took;
    ASSERT_EQ(timedReads(store, "answering", 1, took).front(), meeting) << log.joined();
    {
        const servicetest::StoppedCalendarFactory stopped;
        for (const auto& read : timedReads(store, "every calendar silent", 3, took))
            EXPECT_EQ(read, meeting) << log.joined();
    }
    EXPECT_EQ(linesNaming(log, "Falls silent (tests)"), 1u) << log.joined();
    EXPECT_EQ(linesNaming(log, "unavailable"), 0u) << log.joined();
}

// A calendar factory that stops answering during a new store's first read, as
// one that is slow to start at login, and answers again later: its calendars
// finish opening while no read runs, so the first read after they opened
// gives the meeting, and the count counts every calendar. That they opened
// shows in the change stamp, which names the open calendars.
TEST(EdsEventStore, CalendarsThatOpenBetweenReadsAreReadByTheFirstReadAfter) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Resumed (tests)");
    calendar.create(meetingIn("resumed@example.org", 120min));
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing);
    std::vector<milliseconds> took;
    {
        const servicetest::StoppedCalendarFactory stopped;
        ASSERT_FALSE(timedReads(store, "factory stopped", 1, took).front().has_value()) << log.joined();
    }
    ASSERT_TRUE(
        waitUntil([&] { return store.changeStamp().value_or("").find(calendar.uid() + "=") != std::string::npos; },
                  hangBound(), 100ms))
        << "the calendar never opened" << log.joined();
    EXPECT_EQ(timedReads(store, "once the calendar opened", 1, took).front(),
              std::vector<std::string>{"resumed@example.org"})
        << log.joined();
    EXPECT_EQ(store.calendarCount(), servicetest::enabledCalendarCount()) << log.joined();
}

// The meeting check reads only when the change stamp moved since its last
// read. An event added just before the factory stops moves the stamp (the
// clients keep the revisions), while the read that follows gives the
// calendar's last answer, without the event: the first check after the
// factory answers again must read, and find it. The factory stops twice, each
// time over two checks, and a check after a read that every calendar answered
// reads no more.
TEST(DesktopCalendarStore, AChangeMadeJustBeforeTheFactoryStopsIsReadByTheFirstCheckAfterItAnswers) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Stops after a change (tests)");
    calendar.create(meetingIn("first@example.org", 120min));
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    LogLines log;
    const platform::DesktopCalendarStore store(std::make_unique<platform::EdsEventStore>(log.log(), timing), {}, {},
                                               log.log());
    std::optional<std::string> known;
    // What a check read, or nothing when it did not read.
    const auto check = [&]() -> Identifiers {
        const auto stamp = store.changeStamp();
        if (stamp == known) return std::nullopt;
        known = stamp;
        const auto now = system_clock::now();
        std::vector<std::string> identifiers;
        for (const auto& event : store.events(now, now + 24h)) identifiers.push_back(event.identifier.value_or("?"));
        return sorted(std::move(identifiers));
    };
    std::vector<std::string> meetings = {"first@example.org"};
    ASSERT_EQ(check(), meetings) << log.joined();
    for (const std::string added : {"second@example.org", "third@example.org"}) {
        SCOPED_TRACE(added);
        calendar.create(meetingIn(added, 150min));
        ASSERT_TRUE(waitUntil([&] { return store.changeStamp() != known; }, hangBound(), 100ms))
            << "the stamp did not move";
        {
            const servicetest::StoppedCalendarFactory stopped;
            EXPECT_EQ(check(), meetings) << "the first check of the stop" << log.joined();
            if (const auto again = check()) {
                EXPECT_EQ(*again, meetings) << "the second" << log.joined();
            }
        }
        meetings.push_back(added);
        meetings = sorted(std::move(meetings));
        EXPECT_EQ(check(), meetings) << "the first check after the factory answers" << log.joined();
        EXPECT_EQ(check(), std::nullopt) << "the check after it" << log.joined();
    }
    EXPECT_EQ(linesNaming(log, "Stops after a change (tests)"), 2u) << "one line per stop" << log.joined();
}

// The calendar link's own thread held still past a read's deadline and the
// gathering time, as a busy machine may leave it: the reads then give the
// calendars' last answers by their deadline, as when each calendar is late by
// itself, never the files alone, which do not hold the service's calendars.
// The first read after the thread runs again gives a change made meanwhile.
// Run in a process started afresh with the hold shim preloaded, as are the
// rows that hold the thread inside a bus call or while the factory goes.
TEST(DesktopCalendarStore, ReadsWhileTheLinksThreadIsHeldGiveTheCalendarsLastAnswers) {
    const testsupport::ScratchFolder scratch("wrenly-link-hold");
    const testsupport::PreloadedShim shim(WRENLY_CALENDAR_LINK_HOLD_SHIM);
    const auto run = calendartest::runFreshProcess(
        "DISABLED_LinkThreadHeld.*",
        {"LD_PRELOAD=" + shim.preload(), std::string(kLinkHoldVariable) + "=" + (scratch.path() / "hold").string(),
         std::string(kLinkBusHoldVariable) + "=" + (scratch.path() / "bus-hold").string()},
        calendartest::freshProcessBound());
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

// A store with a 2 s deadline over a calendar of the service holding one
// meeting, and a calendar file, read only while the service is not used; its
// log is written by the link's thread too. Only in the process that the row
// above starts, with the hold shim.
class HeldLink {
public:
    explicit HeldLink(const std::string& calendarName)
        : holdFile_(std::getenv(kLinkHoldVariable)),
          busHoldFile_(std::getenv(kLinkBusHoldVariable)),
          files_("wrenly-link-hold-files") {
        environment_.set("TZ", "UTC");
        calendar_.emplace(calendarName);
        calendar_->create(meetingIn("held@example.org", 120min));
        std::filesystem::create_directories(files_.path() / "system");
        std::ofstream(files_.path() / "system" / "calendar.ics", std::ios::binary)
            << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n"
            << meetingIn("file@example.org", 60min) << "END:VCALENDAR\r\n";
        platform::EdsEventStore::Timing timing;
        timing.answerTimeout = deadline;
        const auto log = [this](platform::LogLevel, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        store_ = std::make_unique<platform::DesktopCalendarStore>(
            std::make_unique<platform::EdsEventStore>(log, timing), std::vector<std::filesystem::path>{},
            std::vector<std::filesystem::path>{files_.path()}, log);
    }
    ~HeldLink() {
        std::filesystem::remove(holdFile_);
        std::filesystem::remove(busHoldFile_);
    }
    HeldLink(const HeldLink&) = delete;
    HeldLink& operator=(const HeldLink&) = delete;

    static bool runHere() { return std::getenv(kLinkHoldVariable) && std::getenv(kLinkBusHoldVariable) && holds(); }
    static long (*holds())() { return reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlyCalendarLinkHolds")); }
    static long (*busHolds())() {
        return reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlyCalendarLinkBusHolds"));
    }

    ServiceCalendar& calendar() { return *calendar_; }
    platform::DesktopCalendarStore& store() { return *store_; }
    std::vector<std::string> read() {
        const auto now = system_clock::now();
        std::vector<std::string> identifiers;
        for (const auto& event : store_->events(now, now + 24h)) identifiers.push_back(event.identifier.value_or("?"));
        return sorted(std::move(identifiers));
    }
    // Held at its next look at a cancellable, or at its next bus call, until released.
    void hold() { std::ofstream(holdFile_) << "held\n"; }
    void holdInABusCall(const std::string& until) { std::ofstream(busHoldFile_) << until << "\n"; }
    void release() {
        std::filesystem::remove(holdFile_);
        std::filesystem::remove(busHoldFile_);
    }
    // How many lines said `text`, and every line.
    std::pair<std::size_t, std::string> saying(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::string all;
        std::size_t count = 0;
        for (const auto& line : lines_) {
            all += "\n  log: " + line;
            if (line.find(text) != std::string::npos) ++count;
        }
        return {count, all};
    }
    std::string log() { return saying("").second; }

    static constexpr seconds deadline{2};

private:
    std::string holdFile_;
    std::string busHoldFile_;
    ScopedEnvironment environment_;
    std::optional<ServiceCalendar> calendar_;
    testsupport::ScratchFolder files_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::unique_ptr<platform::DesktopCalendarStore> store_;
};

const std::vector<std::string> kHeldMeeting = {"held@example.org"};

TEST(DISABLED_LinkThreadHeld, ItsReadsGiveTheCalendarsLastAnswers) {
    if (!HeldLink::runHere()) GTEST_SKIP() << "run by ReadsWhileTheLinksThreadIsHeldGiveTheCalendarsLastAnswers";
    HeldLink link("Held link (tests)");
    ASSERT_EQ(link.read(), kHeldMeeting) << link.log();

    link.hold();
    link.calendar().create(meetingIn("added@example.org", 150min));
    for (int each = 0; each < 2; ++each) {
        SCOPED_TRACE("read " + std::to_string(each + 1) + " while the thread is held");
        const auto began = steady_clock::now();
        EXPECT_EQ(link.read(), kHeldMeeting) << link.log();
        const auto took = duration_cast<milliseconds>(steady_clock::now() - began);
        std::cout << "[ figures  ] a read with the link's thread held: " << took.count() << " ms" << std::endl;
        // The deadline and the second a call may take past it, with a margin.
        EXPECT_LT(took, HeldLink::deadline + 3s);
    }
    EXPECT_GE(HeldLink::holds()(), 1) << "the thread was never held";
    link.release();
    EXPECT_EQ(link.saying("Calendar service slow, keeping the events its calendars gave last").first, 1u) << link.log();
    EXPECT_EQ(link.saying("unavailable").first, 0u) << link.log();
    EXPECT_EQ(link.read(), (std::vector<std::string>{"added@example.org", "held@example.org"})) << link.log();
}

// The thread stopped inside the bus call with which a read first asks who
// owns the registry, as a busy machine may stop it, and let go once that
// call's deadline has fired its cancellable (within the time the caller
// waits past the deadline) or after the caller gave up. The call cut short
// by its own deadline says nothing of the service: the read gives the
// calendars' last answers, no outage is said, and the registry and the
// reading kept stay, so a read held later still gives the meeting.
TEST(DISABLED_LinkThreadHeld, AReadCutShortInABusCallIsLateAndNoOutage) {
    if (!HeldLink::runHere()) GTEST_SKIP() << "run by ReadsWhileTheLinksThreadIsHeldGiveTheCalendarsLastAnswers";
    HeldLink link("Held in a bus call (tests)");
    ASSERT_EQ(link.read(), kHeldMeeting) << link.log();
    for (const std::string until : {"cancelled", "removed"}) {
        SCOPED_TRACE("held until " + until);
        const long before = HeldLink::busHolds()();
        link.holdInABusCall(until);
        EXPECT_EQ(link.read(), kHeldMeeting) << link.log();
        link.release();
        EXPECT_GT(HeldLink::busHolds()(), before) << "the thread was not held in a bus call";
        // A stamp is handed to the thread after the call it was held in, so
        // it returns once that call has run to its end.
        (void)link.store().changeStamp();
        link.hold();
        EXPECT_EQ(link.read(), kHeldMeeting) << "a read held after the cut" << link.log();
        link.release();
        EXPECT_EQ(link.read(), kHeldMeeting) << "the read after" << link.log();
    }
    EXPECT_EQ(link.saying("not running").first, 0u) << link.log();
    EXPECT_EQ(link.saying("unavailable").first, 0u) << link.log();
}

// The calendar factory killed while the thread is held: the first read
// after the thread runs again finds the calendar's proxy without its
// service, connects anew and gives the meeting; no empty reading is given,
// nor kept for a read held after it.
TEST(DISABLED_LinkThreadHeld, AFactoryThatWentAwayDuringAHoldIsConnectedAnew) {
    if (!HeldLink::runHere()) GTEST_SKIP() << "run by ReadsWhileTheLinksThreadIsHeldGiveTheCalendarsLastAnswers";
    HeldLink link("Factory gone (tests)");
    ASSERT_EQ(link.read(), kHeldMeeting) << link.log();
    link.hold();
    EXPECT_EQ(link.read(), kHeldMeeting) << link.log();
    ASSERT_NO_THROW(servicetest::killCalendarFactory());
    link.release();
    EXPECT_EQ(link.read(), kHeldMeeting) << "the first read after the hold" << link.log();
    link.hold();
    EXPECT_EQ(link.read(), kHeldMeeting) << "a read held after it" << link.log();
    link.release();
    EXPECT_EQ(link.read(), kHeldMeeting) << "the read after" << link.log();
}

// The service's client library starts threads of its own from the first
// thread that uses it, the link's in Wrenly, and a read starts a reader for
// each calendar: none of them carries the link's name, which the link's own
// thread alone does. In a process started afresh, where nothing used the
// library before the store.
TEST(EdsEventStore, OnlyTheLinksOwnThreadCarriesItsName) {
    const auto run = calendartest::runFreshProcess(
        "DISABLED_LinkThreadName.*", {std::string(kFreshLinkVariable) + "=1"}, calendartest::freshProcessBound());
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

TEST(DISABLED_LinkThreadName, OnlyTheLinksOwnThreadCarriesIt) {
    if (!std::getenv(kFreshLinkVariable)) GTEST_SKIP() << "run by OnlyTheLinksOwnThreadCarriesItsName";
    LogLines log;
    const platform::EdsEventStore store(log.log());
    const auto now = system_clock::now();
    ASSERT_TRUE(store.read(now, now + 24h).has_value()) << log.joined();
    std::size_t named = 0;
    std::string threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads += "\n  thread " + task.path().filename().string() + ": " + name;
        if (name == "calendar link") ++named;
    }
    EXPECT_EQ(named, 1u) << threads;
}

// Running out of memory while one calendar's answer arrives is that
// calendar's failure alone: the others are read, and Wrenly goes on.
TEST(EdsEventStore, ACalendarWhoseReadingRunsOutOfMemoryIsSkippedAlone) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar answering("Answering (tests)");
    answering.create(meetingIn("small@example.org", 120min));
    // About 5 MiB of events: the text of its answer grows through the sizes that fail.
    ServiceCalendar large("Large (tests)");
    const auto start = platform::utcStamp(system_clock::now() + 3h);
    const auto end = platform::utcStamp(system_clock::now() + 4h);
    std::string events;
    for (int event = 0; event < 2500; ++event)
        events += "BEGIN:VEVENT\r\nUID:large-" + std::to_string(event) +
                  "@example.org\r\nDESCRIPTION:" + std::string(2000, 'x') + "\r\nDTSTART:" + start +
                  "\r\nDTEND:" + end + "\r\nEND:VEVENT\r\n";
    large.import("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n" + events + "END:VCALENDAR\r\n");
    LogLines log;
    const platform::EdsEventStore store(log.log());
    std::vector<milliseconds> took;
    servicetest::largeAllocationsFail = true;
    const auto read = timedReads(store, "out of memory", 1, took).front();
    servicetest::largeAllocationsFail = false;
    EXPECT_EQ(read, std::vector<std::string>{"small@example.org"}) << log.joined();
    EXPECT_EQ(linesNaming(log, "Skipped calendar Large (tests): reading it failed: std::bad_alloc"), 1u)
        << log.joined();
}

// The registry of the calendars stopped, as one that hangs at login: setting
// it up waits for the bus's own timeout (some 25 s) whatever the caller's
// cancellable says, and the registry is one per process, so the store runs
// in a process started afresh (see the rows below), with the meeting's
// calendar made here first.
class EdsEventStoreWithTheRegistryStopped : public ::testing::TestWithParam<std::string> {};

constexpr const char* kMeetingVariable = "WRENLY_TEST_REGISTRY_MEETING";

TEST_P(EdsEventStoreWithTheRegistryStopped, Row) {
    ServiceCalendar calendar("Registry (tests)");
    calendar.create(meetingIn("registry@example.org", 120min));
    const servicetest::StoppedRegistry stopped;
    const auto run = calendartest::runFreshProcess("DISABLED_RegistryStopped." + GetParam(),
                                                   {std::string(kMeetingVariable) + "=registry@example.org"},
                                                   calendartest::freshProcessBound());
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, EdsEventStoreWithTheRegistryStopped,
                         ::testing::Values("ACancelFreesTheFirstCallAndTheStoreGoesAtOnce",
                                           "EveryCallEndsByItsDeadline",
                                           "TheFirstReadAfterTheRegistryResumesGivesTheMeeting"),
                         [](const auto& row) { return row.param; });

// The calendar factory slow to start a view: the reader that starts one waits
// in a call that no cancellable reaches, for the factory or for the bus's own
// timeout (some 25 s). Each row runs in a process started afresh with the
// stall shim preloaded (see ViewStartStall.h), and makes its own calendar.
class EdsEventStoreWithStalledViewStarts : public ::testing::TestWithParam<std::string> {};

TEST_P(EdsEventStoreWithStalledViewStarts, Row) {
    // The longer row stalls the factory for 90 s and reads on for 5 s past it.
    const auto run = calendartest::runWithStallingViewStarts("DISABLED_ViewStartStalled." + GetParam(), {},
                                                             calendartest::freshProcessBound(95s));
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, EdsEventStoreWithStalledViewStarts,
                         ::testing::Values("EveryReadOfASlowFactoryKeepsTheMeetingByItsDeadline",
                                           "AStallLongerThanTheBusTimeoutKeepsTheMeetingDuringAndAfterIt"),
                         [](const auto& row) { return row.param; });

// The calendar tests' corpus, each file imported into a calendar of its own.
// Its expected events come from python-dateutil (see
// tests/fixtures/calendars/expected_occurrences.py).
class CalendarCorpusThroughTheService : public ::testing::TestWithParam<std::string> {};

TEST_P(CalendarCorpusThroughTheService, ReadsAsTheFileDoes) {
    std::ifstream file(corpus::kCorpus / GetParam(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    ServiceCalendar calendar("Corpus (tests)");
    calendar.import(text);
    for (const auto& reading : corpus::expectedReadings().at(GetParam())) {
        ScopedEnvironment environment;
        environment.set("TZ", reading.userZone);
        LogLines log;
        const platform::EdsEventStore store(log.log());
        const auto read = corpus::readingLines(store.events(system_clock::time_point(seconds(reading.spanStart)),
                                                            system_clock::time_point(seconds(reading.spanEnd))));
        EXPECT_EQ(read, reading.events) << "user zone " << reading.userZone << ", span from " << reading.spanStart
                                        << log.joined();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CalendarCorpusThroughTheService, ::testing::ValuesIn(corpus::corpusFiles()),
                         corpus::testNameOf);

}  // namespace

namespace {

// Run only on a session bus that cannot start the calendar service (see
// CMakeLists.txt): the named files are read, with the local calendars'
// folder in the service's stead, and one line says why.
TEST(DISABLED_WithoutTheService, TheDesktopsCalendarsAreItsFilesAndOneLineSaysWhy) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    const testsupport::ScratchFolder scratch("wrenly-no-service");
    const auto& folder = scratch.path();
    std::filesystem::create_directories(folder / "local" / "system");
    const auto write = [](const std::filesystem::path& path, const std::string& uid) {
        std::ofstream(path, std::ios::binary) << lines(
            "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Wrenly tests//EN\n"
            "BEGIN:VEVENT\nUID:" +
            uid +
            "\nSUMMARY:S\nDTSTART:20250325T130000Z\n"
            "DTEND:20250325T140000Z\nEND:VEVENT\nEND:VCALENDAR\n");
    };
    write(folder / "work.ics", "named@example.org");
    write(folder / "local" / "system" / "calendar.ics", "local@example.org");
    LogLines log;
    platform::DesktopCalendarStore store(std::make_unique<platform::EdsEventStore>(log.log()), {folder / "work.ics"},
                                         {folder / "local"}, log.log());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(store.requestFullAccessToEvents());
    for (int fetch = 0; fetch < 3; ++fetch) {
        std::vector<std::string> identifiers;
        for (const auto& event : store.events(utc(2025, 3, 25), utc(2025, 3, 26)))
            identifiers.push_back(event.identifier.value_or("?"));
        EXPECT_EQ(identifiers, (std::vector<std::string>{"named@example.org", "local@example.org"}));
    }
    // The bus answers at once that nothing provides the service.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Calendar service unavailable, reading calendar files only: it is "
                                                   "not running and cannot be started"}));
}

}  // namespace

namespace {

// The rows above, each in a process of its own that holds no registry; the
// registry is stopped by the row above, and here again (the stop is kept
// when it is run alone).
std::optional<std::string> meetingOfTheRow() {
    const char* uid = std::getenv(kMeetingVariable);
    if (!uid || !*uid) return std::nullopt;
    return uid;
}

milliseconds since(steady_clock::time_point began) {
    return duration_cast<milliseconds>(steady_clock::now() - began);
}

// Quit cancels the store while its first call waits for the registry: the
// call ends at once, and so does the store's destruction.
TEST(DISABLED_RegistryStopped, ACancelFreesTheFirstCallAndTheStoreGoesAtOnce) {
    if (!meetingOfTheRow()) GTEST_SKIP() << "run by EdsEventStoreWithTheRegistryStopped";
    const servicetest::StoppedRegistry stopped;
    servicetest::RegistrySetUpWatch setUp;
    LogLines log;
    auto store = std::make_unique<platform::EdsEventStore>(log.log());  // the application's deadline
    steady_clock::time_point returned;
    std::thread caller([&] {
        const auto now = system_clock::now();
        (void)store->read(now, now + 24h);
        returned = steady_clock::now();
    });
    // The call now waits for the registry; a bound for a hang only.
    EXPECT_TRUE(setUp.waitForSetUp(hangBound())) << "the store never asked the registry";
    const auto cancelled = steady_clock::now();
    store->cancel();
    caller.join();
    const auto callTook = duration_cast<milliseconds>(returned - cancelled);
    const auto destroying = steady_clock::now();
    store.reset();
    const auto destroyTook = since(destroying);
    std::cout << "[ figures  ] call returned " << callTook.count() << " ms after the cancel, the store went in "
              << destroyTook.count() << " ms" << std::endl;
    EXPECT_LT(callTook, 1s);
    EXPECT_LT(destroyTook, 1s);
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    // Its thread, still in the registry's set-up, is left behind and counted.
    EXPECT_EQ(platform::EdsEventStore::linksLeftRunning(), 1u);
}

// Every kind of call, each the first of a store of its own, ends by its
// deadline with the service said to be unavailable, once.
TEST(DISABLED_RegistryStopped, EveryCallEndsByItsDeadline) {
    if (!meetingOfTheRow()) GTEST_SKIP() << "run by EdsEventStoreWithTheRegistryStopped";
    const servicetest::StoppedRegistry stopped;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    const std::vector<std::pair<std::string, std::function<bool(const platform::EdsEventStore&)>>> calls = {
        {"read",
         [](const auto& store) {
             const auto now = system_clock::now();
             return !store.read(now, now + 24h).has_value();
         }},
        {"calendarCount", [](const auto& store) { return !store.calendarCount().has_value(); }},
        {"changeStamp",
         [](const auto& store) { return store.changeStamp() == platform::EdsEventStore::unavailableStamp; }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        LogLines log;
        auto store = std::make_unique<platform::EdsEventStore>(log.log(), timing);
        const auto began = steady_clock::now();
        const bool unavailable = call(*store);
        const auto took = since(began);
        const auto destroying = steady_clock::now();
        store.reset();
        const auto destroyTook = since(destroying);
        std::cout << "[ figures  ] " << name << ": " << took.count() << " ms, the store went in " << destroyTook.count()
                  << " ms" << std::endl;
        EXPECT_TRUE(unavailable);
        // The deadline and the second a call may take past it, with a margin.
        EXPECT_LT(took, timing.answerTimeout + 3s);
        EXPECT_LT(destroyTook, 1s);
        EXPECT_EQ(linesNaming(log, "Calendar service unavailable"), 1u) << log.joined();
    }
}

// The registry answers again: the read after gives the meeting, though the
// thread of the read before may still be in the registry's set-up.
TEST(DISABLED_RegistryStopped, TheFirstReadAfterTheRegistryResumesGivesTheMeeting) {
    const auto meeting = meetingOfTheRow();
    if (!meeting) GTEST_SKIP() << "run by EdsEventStoreWithTheRegistryStopped";
    servicetest::StoppedRegistry stopped;
    LogLines log;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 5s;
    const platform::EdsEventStore store(log.log(), timing);
    std::vector<milliseconds> took;
    ASSERT_FALSE(timedReads(store, "registry stopped", 1, took).front().has_value()) << log.joined();
    stopped.resume();
    EXPECT_EQ(timedReads(store, "registry resumed", 1, took).front(), std::vector<std::string>{*meeting})
        << log.joined();
}

}  // namespace

namespace {

// The rows above that stall the factory at a view start.
bool stallShimPreloaded() {
    return std::getenv(calendartest::kViewStartStallFile) != nullptr;
}

// The factory answers the start of every view 3 s late, past the reads' 2 s
// deadline, so that no calendar answers any more: each read still gives the
// events of the calendars' last answers, by its deadline, and the slowness is
// said once.
TEST(DISABLED_ViewStartStalled, EveryReadOfASlowFactoryKeepsTheMeetingByItsDeadline) {
    if (!stallShimPreloaded()) GTEST_SKIP() << "run by EdsEventStoreWithStalledViewStarts";
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Slow views (tests)");
    std::string events = meetingIn("slow@example.org", 120min);
    for (int n = 0; n < 50; ++n) {
        const auto start = system_clock::now() + 3h + minutes(10 * n);
        events += "BEGIN:VEVENT\r\nUID:slow-" + std::to_string(n) + "@example.org\r\nSUMMARY:Slot " +
                  std::to_string(n) + "\r\nDTSTART:" + platform::utcStamp(start) +
                  "\r\nDTEND:" + platform::utcStamp(start + 10min) + "\r\nEND:VEVENT\r\n";
    }
    calendar.import("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n" + events + "END:VCALENDAR\r\n");
    calendartest::ViewStartStall stall;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing);
    std::vector<milliseconds> took;
    const auto answered = timedReads(store, "answering", 2, took).back();
    ASSERT_TRUE(answered.has_value()) << log.joined();
    ASSERT_EQ(answered->size(), 51u) << log.joined();

    stall.each(3s);
    took.clear();
    for (const auto& read : timedReads(store, "every view start 3 s late", 6, took)) {
        ASSERT_TRUE(read.has_value()) << log.joined();
        EXPECT_EQ(sorted(*read), sorted(*answered)) << log.joined();
    }
    // The deadline and the second a call may take past it, with a margin.
    for (const auto each : took) EXPECT_LT(each, timing.answerTimeout + 3s);
    EXPECT_GE(stall.stalls(), 1);
    stall.stop();
    EXPECT_EQ(linesNaming(log, "Slow views (tests)"), 1u) << log.joined();
    EXPECT_EQ(linesNaming(log, "unavailable"), 0u) << log.joined();
}

// The factory stopped as a read starts its view, for 90 s: longer than the
// bus's own timeout, which ends the reader's call long before. The meeting
// stays in the answer of every read during the stall, each by its deadline,
// and after it the calendar is read anew.
TEST(DISABLED_ViewStartStalled, AStallLongerThanTheBusTimeoutKeepsTheMeetingDuringAndAfterIt) {
    if (!stallShimPreloaded()) GTEST_SKIP() << "run by EdsEventStoreWithStalledViewStarts";
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ServiceCalendar calendar("Long stall (tests)");
    calendar.create(meetingIn("long@example.org", 120min));
    calendartest::ViewStartStall stall;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 2s;
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing);
    const std::vector<std::string> meeting = {"long@example.org"};
    std::vector<milliseconds> took;
    ASSERT_EQ(timedReads(store, "answering", 1, took).front(), meeting) << log.joined();

    const auto stallTime = 90s;
    stall.once(stallTime);
    const auto stalled = steady_clock::now();
    took.clear();
    while (steady_clock::now() - stalled < stallTime + 5s) {
        const auto into = duration_cast<seconds>(steady_clock::now() - stalled).count();
        EXPECT_EQ(timedReads(store, std::to_string(into) + " s into the stall", 1, took).back(), meeting)
            << log.joined();
        std::this_thread::sleep_for(2s);
    }
    for (const auto each : took) EXPECT_LT(each, timing.answerTimeout + 3s);
    EXPECT_EQ(stall.stalls(), 1);
    calendar.create(meetingIn("after@example.org", 150min));
    const auto after = timedReads(store, "after the stall", 1, took).front();
    ASSERT_TRUE(after.has_value()) << log.joined();
    EXPECT_EQ(sorted(*after), (std::vector<std::string>{"after@example.org", "long@example.org"})) << log.joined();
    EXPECT_EQ(linesNaming(log, "unavailable"), 0u) << log.joined();
}

}  // namespace
