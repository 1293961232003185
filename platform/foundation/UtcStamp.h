// A moment as iCalendar writes it in UTC, "20260301T140509Z". The same text
// sorts by time and is safe in a file name. Inline so that the calendar
// service's link, a library loaded on its own, can use it too.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace platform {

inline std::string utcStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
    return text;
}

}  // namespace platform
