// Meetings from the desktop's calendar service on Home of the built
// application: a calendar kept on a CalDAV server (Radicale on 127.0.0.1,
// started here), a local calendar changed while Wrenly runs, and a session
// bus without the service, where Wrenly still starts and says why once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <source_location>
#include <thread>

#include "AccessibleTree.h"
#include "ApplicationFixture.h"
#include "PrivateBus.h"
#include "platform/foundation/SecretStore.h"
#include "platform/foundation/UtcStamp.h"
#include "service/SessionStore.h"
#include "tests/platform/calendar/CalendarBusNotices.h"
#include "tests/platform/calendar/ServiceCalendar.h"
#include "tests/platform/calendar/StoppedCalendarFactory.h"
#include "tests/support/PreloadedShim.h"

using namespace std::chrono_literals;
using testsupport::Application;
using testsupport::Child;
using testsupport::fullyInitialized;
using testsupport::hangBound;
using testsupport::PrivateBus;
using testsupport::WrenlyProcess;

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Radicale on 127.0.0.1 without authentication, its storage in `folder`,
// holding the calendar collection "/ann/work/". It takes a free port itself
// and says which in its log: a port found free here and handed to it could be
// taken by another program before Radicale starts.
class CalDavServer {
public:
    explicit CalDavServer(const std::filesystem::path& folder) {
        const auto config = folder / "radicale.conf";
        const auto log = folder / "radicale.log";
        std::ofstream(config) << "[server]\nhosts = 127.0.0.1:0\n[auth]\ntype = none\n"
                              << "[rights]\ntype = authenticated\n[storage]\nfilesystem_folder = "
                              << (folder / "collections").string() << "\n[logging]\nlevel = info\n";
        server_ = std::make_unique<Child>(std::vector<std::string>{"radicale", "--config", config.string()}, log);
        const std::string listening = "Listening on '[127.0.0.1]:";
        const bool up = platform::testing::waitUntil(
            [&] {
                std::ifstream in(log);
                for (std::string line; std::getline(in, line);)
                    if (const auto at = line.find(listening); at != std::string::npos) {
                        port_ = std::atoi(line.c_str() + at + listening.size());
                        return true;
                    }
                return false;
            },
            hangBound());
        if (!up || port_ <= 0) throw std::runtime_error("Radicale did not start: " + readAll(log));
        // The user's collection first, or the calendar is refused (409).
        send("MKCOL", "/ann/", "");
        send("MKCALENDAR", "/ann/work/", "");
    }
    [[nodiscard]] int port() const { return port_; }

    void put(const std::string& name, const std::string& calendarText) {
        const int status = send("PUT", "/ann/work/" + name, calendarText, "text/calendar");
        if (status != 201 && status != 204) throw std::runtime_error("PUT answered " + std::to_string(status));
    }

private:
    int send(const std::string& method, const std::string& path, const std::string& body,
             const std::string& type = "application/xml") {
        httplib::Client client("127.0.0.1", port_);
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        if (!body.empty()) request.set_header("Content-Type", type);
        const auto result = client.send(request);
        if (!result) throw std::runtime_error(method + " " + path + " got no answer");
        if (result->status >= 400)
            throw std::runtime_error(method + " " + path + " answered " + std::to_string(result->status));
        return result->status;
    }

    int port_ = 0;
    std::unique_ptr<Child> server_;
};

// A meeting with one attendee that starts `from` now, for 30 minutes.
std::string meeting(const std::string& uid, const std::string& title, std::chrono::seconds from) {
    const auto start = std::chrono::system_clock::now() + from;
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + platform::utcStamp(std::chrono::system_clock::now()) +
           "\r\nSUMMARY:" + title + "\r\nDTSTART:" + platform::utcStamp(start) +
           "\r\nDTEND:" + platform::utcStamp(start + 30min) +
           "\r\nATTENDEE;CN=Ann Lee:mailto:ann@example.org\r\nEND:VEVENT\r\n";
}

std::string inCalendar(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// A reading that fails names `where`, the test's line that asked.
bool shows(pid_t pid, const std::string& name, const std::source_location& where = std::source_location::current()) {
    const auto names = testsupport::showingNames(testsupport::accessibleTreeOf(pid, where));
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string showing(pid_t pid) {
    return testsupport::describeShowing(pid);
}

void addSetting(WrenlyProcess& wrenly, const std::string& lines) {
    std::ofstream(wrenly.home().parent_path() / "config" / "ai.getwrenly.wrenly.conf", std::ios::app) << lines;
}

}  // namespace

TEST_F(Application, AnEventOnACalDavServerOfTheCalendarServiceIsTheNextMeetingOnHome) {
    CalDavServer server(scratch.path());
    server.put("sync.ics", inCalendar(meeting("server-sync@example.org", "Sync on the server", 20min)));
    servicetest::ServiceCalendar calendar("Team (CalDAV)", {"127.0.0.1", server.port(), "/ann/work/"});
    calendar.syncUntil(1);

    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    EXPECT_TRUE(
        platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Next: Sync on the server"); }, hangBound()))
        << showing(wrenly.pid()) << "\n"
        << wrenly.debugLog();
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, AnEventAddedToACalendarOfTheServiceWhileWrenlyRunsReachesHome) {
    servicetest::ServiceCalendar calendar("Personal (tests)");
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    ASSERT_FALSE(shows(wrenly.pid(), "Next: Added while running"));
    // The service's client libraries are loaded by the calendar's worker,
    // never linked into the program, whose start would otherwise map them all.
    const auto linked =
        testsupport::runForOutput({"ldd", std::string(WRENLY_BINARY_DIR) + "/RiloApp/wrenly"}).value_or("");
    EXPECT_NE(linked.find("libQt6Core"), std::string::npos) << linked;
    EXPECT_EQ(linked.find("libecal"), std::string::npos) << linked;
    EXPECT_TRUE(platform::testing::waitUntil([&] { return wrenly.hasMapped("libecal"); }, hangBound()));

    calendar.create(meeting("added@example.org", "Added while running", 40min));
    // A change shows within a minute; the poll runs every 30 s.
    EXPECT_TRUE(
        platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Next: Added while running"); }, hangBound()))
        << showing(wrenly.pid()) << "\n"
        << wrenly.debugLog();
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// An event is added to a calendar just before the calendar factory stops
// answering, and the check during the stop reads the calendar's last answer:
// Home keeps the meeting it showed, and the added one, which is sooner, is
// its next meeting by the first check after the factory answers again.
// Wrenly is held still (SIGSTOP) from before the event is added until the
// factory has stopped, so no check can read the event before the stop,
// whenever the checks fall; the notice of the change waits for Wrenly on the
// bus. The checks run every 30 s, and the stop ends 10 s after the check
// during it gave up on the calendar at its 5 s deadline (10 s when its stamp
// too had to be asked of the factory): 10 to 15 s before the first check
// after the stop begins, and 40 to 45 s before the second.
// The checks are counted by the line each writes to the debug log as it
// begins, before it reads anything; the lines that say a calendar did not
// answer come once per silence, not once per check, and so cannot tell
// which check brought the meeting. Wrenly is held still again for the
// moment the factory resumes, so the count taken then holds every check
// that began before, and none that began after. The count is read after
// each look at Home: a meeting that shows only at the second check after
// the stop shows after that check's line, which the count then holds,
// however late a busy machine lets the test look.
TEST_F(Application, AnEventAddedJustBeforeTheCalendarServiceStopsReachesHomeByTheFirstCheckAfterIt) {
    servicetest::ServiceCalendar calendar("Stops (tests)");
    calendar.create(meeting("before@example.org", "Shown before the stop", 50min));
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Next: Shown before the stop"); }, hangBound()))
        << showing(wrenly.pid()) << "\n"
        << wrenly.debugLog();

    // The calendar's last answer kept by a check, whole or cut short by the
    // change: said when the calendar falls silent, not again until it answers.
    const auto held = [&] {
        const std::string calendarName = "Calendar Stops (tests) ";
        return wrenly.logLineCount(calendarName + "did not answer in time; keeping its events read before") +
               wrenly.logLineCount(calendarName +
                                   "answered only part of its events while it changed; keeping its "
                                   "events read before");
    };
    const auto checks = [&] { return wrenly.logLineCount("[Wrenly] Calendar check #"); };
    // The count below means something only if the lines come: one check at
    // least before the stop, so that a line reworded fails here by name. No
    // line need begin during the stop: the check that reads the calendar
    // then may be one that began just before it.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return checks() > 0; }, hangBound()))
        << "no line \"[Wrenly] Calendar check #\" came: the checks cannot be counted\n"
        << wrenly.debugLog();
    const std::size_t heldBefore = held();
    // A check that never reads the calendar during the stop is told apart:
    // Wrenly's client missed the notice of the change, the factory never
    // sent it, or the factory did not stay stopped. The last comes of how
    // the tests were started: when the process group that holds the factory
    // loses its last tie to its session while the factory is stopped (a
    // runner that started them as `nohup ... &` ends), the kernel hangs the
    // group up and continues it, and the factory, which reloads on a
    // hang-up, answers again.
    servicetest::CalendarBusNotices notices(calendar.objectPath());
    std::string revisionAfter;
    std::unique_ptr<servicetest::StoppedCalendarFactory> stopped;
    {
        const servicetest::StoppedProcesses still({wrenly.pid()});
        // Stopped once every thread has: one still running could take the notice.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(wrenly.pid()), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(info.si_code, CLD_STOPPED) << "Wrenly ended before the change\n" << wrenly.debugLog();
        notices.mark("Wrenly held still");
        const std::string revisionBefore = calendar.revision();
        calendar.create(meeting("added@example.org", "Added before the stop", 30min));
        // The notice that tells this client the new revision is on its way
        // to Wrenly's too.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return calendar.revision() != revisionBefore; }, hangBound()))
            << "the calendar's revision did not change";
        revisionAfter = calendar.revision();
        notices.mark("the test's client took the new revision \"" + revisionAfter + "\"");
        stopped = std::make_unique<servicetest::StoppedCalendarFactory>();
        notices.mark("the calendar factory stopped");
    }
    notices.mark("Wrenly continued");
    // A check comes within 30 s and gives up on the calendar 5 s after it
    // began, 10 s when its stamp too had to be asked of the factory.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return held() > heldBefore; }, hangBound()))
        << "no check read the calendar during the stop\n"
        << notices.report(revisionAfter)
        << (stopped->notStopped().empty() ? "the calendar factory stayed stopped\n"
                                          : "the calendar factory did not stay stopped:\n" + stopped->notStopped())
        << wrenly.debugLog();
    const auto gaveUp = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(gaveUp + 5s);
    EXPECT_TRUE(shows(wrenly.pid(), "Next: Shown before the stop")) << showing(wrenly.pid());
    std::this_thread::sleep_until(gaveUp + 10s);
    std::size_t checksBeforeAnswering = 0;
    {
        const servicetest::StoppedProcesses still({wrenly.pid()});
        // Stopped once every thread has: one still running could begin a check.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(wrenly.pid()), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(info.si_code, CLD_STOPPED) << "Wrenly ended during the stop\n" << wrenly.debugLog();
        checksBeforeAnswering = checks();
        stopped.reset();
    }
    const auto answering = std::chrono::steady_clock::now();

    std::size_t checksWhenShown = 0;
    const bool shown = platform::testing::waitUntil(
        [&] {
            const bool showsIt = shows(wrenly.pid(), "Next: Added before the stop");
            checksWhenShown = checks();
            return showsIt;
        },
        hangBound());
    const auto now = std::chrono::steady_clock::now();
    std::cout << "[ figure ] the added meeting on Home "
              << std::chrono::duration_cast<std::chrono::milliseconds>(now - answering).count()
              << " ms after the factory answered again, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(now - gaveUp).count()
              << " ms after the check gave up, with " << checksWhenShown - checksBeforeAnswering
              << " checks begun since the factory answered again\n";
    EXPECT_TRUE(shown) << showing(wrenly.pid()) << "\n" << wrenly.debugLog();
    if (shown) {
        EXPECT_LE(checksWhenShown, checksBeforeAnswering + 1)
            << "the added meeting was not on Home before the second check after the factory answered again ("
            << checksBeforeAnswering << " checks had begun by then)\n"
            << wrenly.debugLog();
    }
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// The calendar link's own thread held still (the hold shim preloaded into
// Wrenly), as a busy machine may leave it unrun past a check's deadlines:
// the check's read gives the calendars' last answers, not the calendar files
// alone, which hold none of the service's calendars, and Home keeps its
// meeting.
TEST_F(Application, HomeKeepsItsMeetingWhileTheCalendarLinksThreadIsHeld) {
    servicetest::ServiceCalendar calendar("Held link (tests)");
    calendar.create(meeting("held@example.org", "Kept while held", 50min));
    storeSession();
    const auto hold = scratch.path() / "hold";
    auto settings = options(/*onboarded=*/true);
    const testsupport::PreloadedShim shim(WRENLY_CALENDAR_LINK_HOLD_SHIM);
    settings.environment = {{"LD_PRELOAD", shim.preload()}, {"WRENLY_CALENDAR_LINK_HOLD_FILE", hold.string()}};
    WrenlyProcess wrenly(settings);
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Next: Kept while held"); }, hangBound()))
        << showing(wrenly.pid()) << "\n"
        << wrenly.debugLog();

    // The check's stamp waits out its deadline and says so, then its read
    // does. A check that begins with the store no longer busy comes after
    // that read's events reached Home.
    const std::string late = ": it did not answer in time";
    const auto aCheckAfterTheLateRead = [&] {
        const auto log = wrenly.debugLog();
        const auto lateAt = log.find(late);
        if (lateAt == std::string::npos) return false;
        for (auto at = log.find("[Wrenly] Calendar check #", lateAt); at != std::string::npos;
             at = log.find("[Wrenly] Calendar check #", at + 1)) {
            const auto line = log.substr(at, log.find('\n', at) - at);
            if (line.find("still busy") == std::string::npos) return true;
        }
        return false;
    };
    std::ofstream(hold) << "held\n";
    ASSERT_TRUE(platform::testing::waitUntil(aCheckAfterTheLateRead, hangBound()))
        << "no check read the calendar while the link's thread was held\n"
        << wrenly.standardError() << "\n"
        << wrenly.debugLog();
    EXPECT_NE(wrenly.standardError().find("[calendar link] held"), std::string::npos) << wrenly.standardError();
    EXPECT_TRUE(shows(wrenly.pid(), "Next: Kept while held")) << showing(wrenly.pid()) << "\n" << wrenly.debugLog();
    std::filesystem::remove(hold);
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// The settings file the README names is the one read: a file named in it is
// read beside the service, and with the service turned off in it, a sooner
// meeting kept only in the service is not Home's next meeting.
TEST_F(Application, TheCalendarSettingsOfTheSettingsFileDecideHomesNextMeeting) {
    servicetest::ServiceCalendar calendar("Personal (tests)");
    calendar.create(meeting("service-only@example.org", "Kept in the service", 15min));
    storeSession();
    struct Case {
        const char* settings;
        std::chrono::minutes fileMeetingIn;
    } cases[] = {
        {"", 10min},
        {"useDesktopService=false\n", 25min},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto file = scratch.path() / "work.ics";
        std::ofstream(file, std::ios::binary)
            << inCalendar(meeting("file@example.org", "From the named file", c.fileMeetingIn));
        WrenlyProcess wrenly(options(/*onboarded=*/true));
        addSetting(wrenly, "\n[calendar]\nsources=" + file.string() + "\n" + c.settings);
        wrenly.start();
        ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
        ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
        EXPECT_TRUE(
            platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Next: From the named file"); }, hangBound()))
            << showing(wrenly.pid()) << "\n"
            << wrenly.debugLog();
        wrenly.signal(SIGTERM);
        expectQuitsWithStatusZero(wrenly);
    }
}

// The calendar is read at start and then not again for minutes, as nothing
// in it changes: the minutes until its meeting still count down on Home with
// the calendar's 30 s checks on the event loop.
TEST_F(Application, HomesNextMeetingCountsDownBetweenReadsOfTheCalendar) {
    const auto file = scratch.path() / "work.ics";
    // Half a minute past a whole minute: the first minute changes soon after start.
    std::ofstream(file, std::ios::binary) << inCalendar(meeting("countdown@example.org", "Counting down", 10min + 30s));
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    addSetting(wrenly, "\n[calendar]\nsources=" + file.string() + "\nuseDesktopService=false\n");
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    const auto shownMinutes = [&]() -> std::optional<int> {
        for (const auto& name : testsupport::showingNames(testsupport::accessibleTreeOf(wrenly.pid()))) {
            int minutes = 0;
            if (std::sscanf(name.c_str(), "in %d min", &minutes) == 1 && name.ends_with(" 1 participants"))
                return minutes;
        }
        return std::nullopt;
    };
    std::optional<int> first;
    ASSERT_TRUE(platform::testing::waitUntil([&] { return (first = shownMinutes()).has_value(); }, hangBound()))
        << showing(wrenly.pid());
    // A minute turns at most 60 s on, and a check follows within 30 s.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return shownMinutes() == *first - 1; }, hangBound()))
        << "still " << *first << " min: " << showing(wrenly.pid());
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

namespace {

// A session bus of its own that can start nothing (no service folder holds
// the calendar service), with an unlocked Secret Service on it for the
// sign-in that lets the meeting subsystem start.
class BusWithoutCalendarService {
public:
    explicit BusWithoutCalendarService(const std::filesystem::path& folder) : bus_(folder) {
        std::filesystem::create_directories(folder / "keyring");
        std::filesystem::create_directories(folder / "runtime");
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
        // The keyring's password on standard input unlocks (makes) its login collection.
        std::ofstream(folder / "password") << "wrenly-test";
        keyring_ = std::make_unique<Child>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            folder / "keyring.log",
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address(), "HOME=" + folder.string(),
                                     "XDG_DATA_HOME=" + (folder / "keyring").string(),
                                     "XDG_RUNTIME_DIR=" + (folder / "runtime").string()},
            folder / "password");
    }
    [[nodiscard]] const std::string& address() const { return bus_.address(); }

    // Stores secrets as the application stores them, in this bus's Secret Service.
    void storeSecrets(const std::vector<std::pair<std::string, std::string>>& secrets) const {
        std::vector<std::string> argv{
            "/usr/bin/python3", "-c",
            "import sys, gi\n"
            "gi.require_version('Secret', '1')\n"
            "from gi.repository import Secret\n"
            "schema = Secret.Schema.new('ai.getwrenly.wrenly.Secret', Secret.SchemaFlags.NONE,\n"
            "    {'application': Secret.SchemaAttributeType.STRING, 'key': Secret.SchemaAttributeType.STRING})\n"
            "for key, value in zip(sys.argv[2::2], sys.argv[3::2]):\n"
            "    assert Secret.password_store_sync(schema, {'application': sys.argv[1], 'key': key},\n"
            "        Secret.COLLECTION_DEFAULT, key, value, None)\n",
            std::string(rilo::RiloConstants::bundleIdentifier)};
        for (const auto& [key, value] : secrets) {
            argv.push_back(key);
            argv.push_back(value);
        }
        if (!platform::testing::waitUntil([&] { return runWithBus(argv); }, hangBound()))
            throw std::runtime_error("the private Secret Service did not take the session");
    }

private:
    bool runWithBus(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"env", "DBUS_SESSION_BUS_ADDRESS=" + address()});
        return testsupport::runForOutput(argv).has_value();
    }

    PrivateBus bus_;
    std::unique_ptr<Child> keyring_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST_F(Application, WithoutTheCalendarServiceWrenlyStartsAndOneLineSaysWhy) {
    BusWithoutCalendarService bus(scratch.path() / "bus");
    platform::InMemorySecretStore written;
    rilo::SessionStore session(std::shared_ptr<platform::SecretStore>(&written, [](auto*) {}));
    session.setAuthToken("access-1");
    session.setRefreshToken("refresh-1");
    session.setTokenExpiresAt(4102444800.0);
    std::vector<std::pair<std::string, std::string>> secrets;
    for (const char* key :
         {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey, rilo::SessionStore::expiresAtKey})
        if (auto value = written.load(key)) secrets.emplace_back(key, *value);
    bus.storeSecrets(secrets);

    const auto file = scratch.path() / "work.ics";
    std::ofstream(file, std::ios::binary) << inCalendar(meeting("file@example.org", "From the named file", 25min));
    auto settings = options(/*onboarded=*/true);
    settings.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    WrenlyProcess wrenly(settings);
    addSetting(wrenly, "\n[calendar]\nsources=" + file.string() + "\n");
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    const std::string why = "Calendar service unavailable, reading calendar files only";
    EXPECT_TRUE(wrenly.waitForLogLine(why)) << wrenly.debugLog();
    // The 30-second check asks the service again: still one line.
    std::this_thread::sleep_for(35s);
    EXPECT_EQ(occurrences(wrenly.debugLog(), why), 1u) << wrenly.debugLog();
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// `calendar/sources` names a file on a network share that does not answer:
// with the slow folder shim preloaded into Wrenly, every look at the share
// waits ten minutes. Only the calendar's reader may wait for it: the window
// comes up and Wrenly finishes starting while the reader waits, and Quit,
// with the reader still waiting, ends Wrenly through its own quitting with
// status 0 within half a minute. The waits below give up long before the
// share answers, so a start or a quit held by the share fails.
TEST_F(Application, ACalendarSourceOnAShareThatDoesNotAnswerHoldsNeitherStartNorQuit) {
    const auto share = scratch.path() / "share";
    std::filesystem::create_directories(share);
    std::ofstream(share / "work.ics", std::ios::binary)
        << inCalendar(meeting("share@example.org", "From the share", 25min));
    storeSession();
    auto settings = options(/*onboarded=*/true);
    const testsupport::PreloadedShim shim(WRENLY_SLOW_FOLDER_SHIM);
    settings.environment = {{"LD_PRELOAD", shim.preload()},
                            {"WRENLY_SLOW_FOLDER", share.string()},
                            {"WRENLY_SLOW_FOLDER_MS", "600000"}};
    static_assert(testsupport::hangLimit < std::chrono::minutes(10));
    WrenlyProcess wrenly(settings);
    addSetting(wrenly, "\n[calendar]\nsources=" + (share / "work.ics").string() + "\n");
    const auto started = std::chrono::steady_clock::now();
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    std::cout
        << "[ figure ] window after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms with a calendar source on the slow share\n";
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return wrenly.standardError().find("[slow folder]") != std::string::npos; }, hangBound()))
        << "the calendar's reader never reached the share\n"
        << wrenly.standardError();

    // Quit lets go of the waiting reader after two seconds: half a minute is
    // far past a quit on a busy machine, and far short of the share's wait.
    const auto quit = std::chrono::steady_clock::now();
    wrenly.signal(SIGTERM);
    const auto status = wrenly.waitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "still running half a minute after Quit\n" << wrenly.standardError();
    std::cout << "[ figure ] quit took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit).count()
              << " ms with the calendar's reader waiting on the share\n";
    EXPECT_EQ(*status, 0) << wrenly.standardError();
    EXPECT_TRUE(wrenly.waitForLogLine("[Wrenly] Quitting", 1s)) << wrenly.debugLog();
}
