// iCalendar files for the calendar tests: a scratch folder that is removed
// afterwards, and writers for calendars and events with CRLF line ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/foundation/Uuid.h"

namespace ics {

// Lines written with "\n" get the "\r\n" that the format asks for.
inline std::string crlf(std::string_view lines) {
    std::string text;
    for (char c : lines) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

// `start` and `end` are what follows the property name, such as
// ":20250310T090000Z" or ";TZID=America/New_York:20250310T090000"; an empty
// one leaves the property out.
inline std::string event(std::string_view uid, std::string_view summary, std::string_view start, std::string_view end,
                         std::string_view moreLines = "") {
    std::string text = "BEGIN:VEVENT\n";
    if (!uid.empty()) text += "UID:" + std::string(uid) + "\n";
    if (!summary.empty()) text += "SUMMARY:" + std::string(summary) + "\n";
    if (!start.empty()) text += "DTSTART" + std::string(start) + "\n";
    if (!end.empty()) text += "DTEND" + std::string(end) + "\n";
    text += moreLines;
    text += "END:VEVENT\n";
    return text;
}

inline std::string calendar(std::string_view body, std::string_view name = "") {
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Wrenly tests//EN\n";
    if (!name.empty()) text += "X-WR-CALNAME:" + std::string(name) + "\n";
    text += body;
    text += "END:VCALENDAR\n";
    return crlf(text);
}

class ScratchFolder {
public:
    ScratchFolder()
        : path_(std::filesystem::temp_directory_path() / ("wrenly-calendar-" + platform::Uuid().uuidString())) {
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::filesystem::path& name, std::string_view contents) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace ics
