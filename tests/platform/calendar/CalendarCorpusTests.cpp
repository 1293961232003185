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

#include "platform/calendar/IcalEventStore.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace std::chrono;

const std::filesystem::path kCorpus = std::filesystem::path(WRENLY_SOURCE_DIR) / "tests/fixtures/calendars";
const std::filesystem::path kExpected = std::filesystem::path(WRENLY_BINARY_DIR) / "fixtures/calendars/expected.txt";

struct Reading {
    std::string userZone;
    std::int64_t spanStart = 0;
    std::int64_t spanEnd = 0;
    std::vector<std::string> events;  // "identifier start end all-day", as the expected file writes them
};

// Every file's readings, in the order of the expected file.
const std::map<std::string, std::vector<Reading>>& expectedReadings() {
    static const auto readings = [] {
        std::map<std::string, std::vector<Reading>> byFile;
        std::ifstream file(kExpected);
        std::string line;
        Reading* current = nullptr;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string first;
            fields >> first;
            if (first == "case") {
                std::string name;
                Reading reading;
                fields >> name >> reading.userZone >> reading.spanStart >> reading.spanEnd;
                byFile[name].push_back(reading);
                current = &byFile[name].back();
            } else if (current != nullptr && !line.empty()) {
                current->events.push_back(line);
            }
        }
        return byFile;
    }();
    return readings;
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    for (const auto& [name, readings] : expectedReadings()) names.push_back(name);
    return names;
}

std::vector<std::string> read(const std::filesystem::path& file, const Reading& reading,
                              std::vector<std::string>& logLines) {
    ScopedEnvironment environment;
    environment.set("TZ", reading.userZone);
    const platform::IcalEventStore store(
        {file}, [&](platform::LogLevel, const std::string& line) { logLines.push_back(line); });
    auto events = store.events(system_clock::time_point(seconds(reading.spanStart)),
                               system_clock::time_point(seconds(reading.spanEnd)));
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return std::tie(a.startDate, a.identifier) < std::tie(b.startDate, b.identifier);
    });
    std::vector<std::string> lines;
    for (const auto& event : events) {
        const auto at = [](platform::TimePoint t) { return duration_cast<seconds>(t.time_since_epoch()).count(); };
        lines.push_back(event.identifier.value_or("?") + " " + std::to_string(at(event.startDate)) + " " +
                        std::to_string(at(event.endDate)) + " " + (event.isAllDay ? "1" : "0"));
    }
    return lines;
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

INSTANTIATE_TEST_SUITE_P(Files, CalendarCorpus, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
