// Calendar files as desktop, web and mail calendar programs write them, read
// in several user time zones over a week with a clock change and an ordinary
// week. The expected events of each file come from another implementation
// (python-dateutil and the system's zone data, see
// tests/fixtures/calendars/expected_occurrences.py), so every difference is a
// fault of the reader: an event lost, added or at another time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "CorpusReadings.h"
#include "platform/calendar/IcalEventStore.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace std::chrono;

using corpus::expectedReadings;
using corpus::kCorpus;
using corpus::kExpected;
using corpus::Reading;

std::vector<std::string> read(const std::filesystem::path& file, const Reading& reading,
                              std::vector<std::string>& logLines) {
    ScopedEnvironment environment;
    environment.set("TZ", reading.userZone);
    const platform::IcalEventStore store(
        {file}, [&](platform::LogLevel, const std::string& line) { logLines.push_back(line); });
    return corpus::readingLines(store.events(system_clock::time_point(seconds(reading.spanStart)),
                                             system_clock::time_point(seconds(reading.spanEnd))));
}

class CalendarCorpus : public ::testing::TestWithParam<std::string> {};

TEST(CalendarCorpusFixture, HoldsTheExpectedEventsOfEveryFile) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus))
        if (entry.path().extension() == ".ics") ++files;
    EXPECT_GT(files, 30u);
    EXPECT_EQ(expectedReadings().size(), files) << "regenerate " << kExpected;
}

// The lines of `a` that `b` lacks, one per line.
std::string linesMissingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::string missing;
    for (const auto& line : a)
        if (std::find(b.begin(), b.end(), line) == b.end()) missing += "\n    " + line;
    return missing;
}

TEST_P(CalendarCorpus, EveryEventIsReadAtItsTime) {
    const auto& readings = expectedReadings().at(GetParam());
    for (const auto& reading : readings) {
        std::vector<std::string> logLines;
        const auto events = read(kCorpus / GetParam(), reading, logLines);
        std::string log;
        for (const auto& line : logLines) log += "\n  log: " + line;
        EXPECT_EQ(events, reading.events) << "user zone " << reading.userZone << ", span from " << reading.spanStart
                                          << "\n  missing:" << linesMissingFrom(reading.events, events)
                                          << "\n  not expected:" << linesMissingFrom(events, reading.events) << log;
        EXPECT_TRUE(logLines.empty()) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CalendarCorpus, ::testing::ValuesIn(corpus::corpusFiles()), corpus::testNameOf);

}  // namespace
