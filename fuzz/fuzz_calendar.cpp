// The calendar reader over any file: it must answer events (or skip the file
// or a series with a log line) in bounded time, never crash, and every text it
// answers must be valid UTF-8, since it ends up in JSON request bodies.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/Utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const fs::path& calendarFile() {
    static const fs::path file = [] {
        std::string folder = (fs::temp_directory_path() / "wrenly-fuzz-calendar-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) std::abort();
        return fs::path(folder) / "calendar.ics";
    }();
    return file;
}

void requireUtf8(const std::optional<std::string>& text) {
    if (text && !platform::isValidUTF8(*text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "Europe/Berlin", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(calendarFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const platform::IcalEventStore store({calendarFile()}, [](platform::LogLevel, const std::string&) {});
    const auto start = sys_days(2025y / 3 / 9) + 23h;
    for (const auto& event : store.events(start, start + days(2))) {
        requireUtf8(event.identifier);
        requireUtf8(event.title);
        requireUtf8(event.notes);
        requireUtf8(event.location);
        requireUtf8(event.url);
        requireUtf8(event.calendarTitle);
        for (const auto& attendee : event.attendees) {
            requireUtf8(attendee.name);
            requireUtf8(attendee.url);
        }
    }
    return 0;
}
