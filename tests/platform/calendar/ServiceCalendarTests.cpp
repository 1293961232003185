// The tests' own calendars in the desktop's calendar service: each test reads
// every calendar of the service, so it must start from a service that holds
// only what it makes, and a calendar it cannot remove must fail it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "ServiceCalendar.h"
#include "StoppedCalendarFactory.h"
#include "platform/calendar/EdsEventStore.h"
#include "platform/foundation/FileContents.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono;
using servicetest::ServiceCalendar;
using testsupport::hangBound;

const platform::TimePoint kDay = sys_days(2025y / 3 / 25);

std::string eventOfTheDay(const std::string& uid) {
    return "BEGIN:VEVENT\r\nUID:" + uid +
           "\r\nSUMMARY:S\r\nDTSTART:20250325T130000Z\r\nDTEND:20250325T140000Z\r\n"
           "END:VEVENT\r\n";
}

// Whether the registry of this process lists the calendar, waiting up to
// `bound` for it to learn of one another process made.
bool listed(const std::string& uid, milliseconds bound = 0ms) {
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    if (!registry) return false;
    const auto end = steady_clock::now() + bound;
    ESource* source = nullptr;
    while (!(source = e_source_registry_ref_source(registry, uid.c_str())) && steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    if (source) g_object_unref(source);
    g_object_unref(registry);
    return source != nullptr;
}

void removeBehindItsBack(const std::string& uid) {
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    ASSERT_NE(registry, nullptr);
    ESource* stored = e_source_registry_ref_source(registry, uid.c_str());
    EXPECT_TRUE(stored && e_source_remove_sync(stored, nullptr, nullptr)) << uid;
    if (stored) g_object_unref(stored);
    g_object_unref(registry);
}

void makeOneThatIsRemovedBehindItsBack() {
    const ServiceCalendar calendar("Removed behind its back (tests)");
    removeBehindItsBack(calendar.uid());
}

TEST(ServiceCalendar, OneThatCannotBeRemovedFailsTheTestNamingIt) {
    EXPECT_NONFATAL_FAILURE(makeOneThatIsRemovedBehindItsBack(), "\"Removed behind its back (tests)\" (wrenly-test-");
}

constexpr const char* kLeaveVariable = "WRENLY_TEST_LEAVE_A_CALENDAR";

// Run by the test below: a test that ends, as one killed at its time bound
// does, with its calendar made and its client open.
TEST(DISABLED_LeftBehind, ACalendarWhoseTestEndsWithoutRemovingIt) {
    if (!std::getenv(kLeaveVariable)) GTEST_SKIP() << "run by ANewOneClearsTheServiceOfCalendarsThatEndedTestsLeft";
    ServiceCalendar calendar("Left behind (tests)");
    calendar.create(eventOfTheDay("left@example.org"));
    std::cout << "left " << calendar.uid() << std::endl;
    std::_Exit(0);
}

TEST(ServiceCalendar, ANewOneClearsTheServiceOfCalendarsThatEndedTestsLeft) {
    const auto run = calendartest::runFreshProcess("DISABLED_LeftBehind.*", {std::string(kLeaveVariable) + "=1"},
                                                   calendartest::freshProcessBound());
    const auto at = run.output.find("left ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string left = run.output.substr(at + 5, run.output.find('\n', at) - at - 5);
    ASSERT_TRUE(listed(left, hangBound())) << "the calendar the ended test left, " << left;

    testing::internal::CaptureStdout();
    std::unique_ptr<ServiceCalendar> calendar;
    try {
        calendar = std::make_unique<ServiceCalendar>("Clean start (tests)");
    } catch (...) {
        std::cout << testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string said = testing::internal::GetCapturedStdout();
    calendar->create(eventOfTheDay("mine@example.org"));
    const platform::EdsEventStore store;
    std::vector<std::string> read;
    for (const auto& event : store.events(kDay, kDay + days(1))) read.push_back(event.identifier.value_or("?"));
    EXPECT_EQ(read, std::vector<std::string>{"mine@example.org"});
    EXPECT_FALSE(listed(left));
    EXPECT_NE(said.find("\"Left behind (tests)\" (" + left + ")"), std::string::npos) << said;
}

constexpr const char* kStopVariable = "WRENLY_TEST_STOP_AND_DIE";

// The state letter of /proc/<pid>/stat ("pid (name) S ..."), or '?'.
char stateOf(pid_t pid) {
    const std::string stat = platform::readFileIfReadable("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Run by the test below: a process that stops another and is then killed,
// as a test runner kills a test at its time bound, running no destructor.
TEST(DISABLED_StoppedAndKilled, StopsTheProcessItIsGivenAndDies) {
    const char* given = std::getenv(kStopVariable);
    if (!given) GTEST_SKIP() << "run by AreContinuedWhenTheProcessThatStoppedThemIsKilled";
    const pid_t process = static_cast<pid_t>(std::atoi(given));
    const servicetest::StoppedProcesses stopped({process});
    testsupport::waitUntil([&] { return stateOf(process) == 'T'; }, hangBound());
    std::cout << "state " << stateOf(process) << std::endl;
    ::raise(SIGKILL);
}

TEST(StoppedProcesses, AreContinuedWhenTheProcessThatStoppedThemIsKilled) {
    pid_t sleeper = -1;
    char program[] = "sleep";
    char seconds[] = "600";
    char* arguments[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&sleeper, program, nullptr, nullptr, arguments, environ), 0);
    const auto run = calendartest::runFreshProcess("DISABLED_StoppedAndKilled.*",
                                                   {std::string(kStopVariable) + "=" + std::to_string(sleeper)},
                                                   calendartest::freshProcessBound());
    EXPECT_NE(run.output.find("state T"), std::string::npos) << "the process was not stopped: " << run.output;
    testsupport::waitUntil([&] { return stateOf(sleeper) != 'T'; }, hangBound());
    const char state = stateOf(sleeper);
    EXPECT_TRUE(state == 'S' || state == 'R')
        << "the process stays stopped after the one that stopped it was killed: " << state;
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

// A calendar of the service made as a calendar program makes one, with a UID
// of the library's choosing; removed on destruction.
class ProgramsCalendar {
public:
    explicit ProgramsCalendar(const std::string& displayName) {
        GError* error = nullptr;
        registry_ = e_source_registry_new_sync(nullptr, &error);
        if (!registry_) throw std::runtime_error(error ? error->message : "no registry");
        ESource* source = e_source_new(nullptr, nullptr, nullptr);
        e_source_set_display_name(source, displayName.c_str());
        e_source_set_parent(source, "local-stub");
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                          "local");
        uid_ = e_source_get_uid(source);
        const gboolean committed = e_source_registry_commit_source_sync(registry_, source, nullptr, &error);
        g_object_unref(source);
        if (!committed) {
            g_object_unref(registry_);
            throw std::runtime_error(error ? error->message : "not committed");
        }
    }
    ~ProgramsCalendar() {
        ESource* stored = e_source_registry_ref_source(registry_, uid_.c_str());
        EXPECT_TRUE(stored && e_source_remove_sync(stored, nullptr, nullptr)) << "left in the service: " << uid_;
        if (stored) g_object_unref(stored);
        g_object_unref(registry_);
    }
    ProgramsCalendar(const ProgramsCalendar&) = delete;
    ProgramsCalendar& operator=(const ProgramsCalendar&) = delete;

    [[nodiscard]] const std::string& uid() const { return uid_; }

private:
    ESourceRegistry* registry_ = nullptr;
    std::string uid_;
};

TEST(ServiceCalendar, ACalendarThatNoTestMadeIsLeftAsItIsAndFailsTheNextOneNamingIt) {
    const ProgramsCalendar someones("Someone's");
    try {
        const ServiceCalendar calendar("Beside someone's (tests)");
        ADD_FAILURE() << "made beside a calendar no test made";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("\"Someone's\" (" + someones.uid() + ")"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(listed(someones.uid()));
}

}  // namespace
