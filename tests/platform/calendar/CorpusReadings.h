// The calendar tests' corpus: calendar files as desktop, web and mail calendar
// programs write them, and the events each must read as, in several user time
// zones, computed by another implementation (python-dateutil and the system's
// zone data, see tests/fixtures/calendars/expected_occurrences.py). Shared by
// the file reader's tests and the calendar service's, which must read alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/calendar/EventStore.h"

namespace corpus {

inline const std::filesystem::path kCorpus = std::filesystem::path(WRENLY_SOURCE_DIR) / "tests/fixtures/calendars";
inline const std::filesystem::path kExpected =
    std::filesystem::path(WRENLY_BINARY_DIR) / "fixtures/calendars/expected.txt";

struct Reading {
    std::string userZone;
    std::int64_t spanStart = 0;
    std::int64_t spanEnd = 0;
    std::vector<std::string> events;  // "identifier start end all-day", as the expected file writes them
};

// Every file's readings, in the order of the expected file.
inline const std::map<std::string, std::vector<Reading>>& expectedReadings() {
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

inline std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    for (const auto& [name, readings] : expectedReadings()) names.push_back(name);
    return names;
}

// Events as the expected file writes them, ordered by start and identifier.
inline std::vector<std::string> readingLines(std::vector<platform::StoredEvent> events) {
    using namespace std::chrono;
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

// A test name of a corpus file: its stem with every other character than a
// letter or digit as "_".
inline std::string testNameOf(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

}  // namespace corpus
