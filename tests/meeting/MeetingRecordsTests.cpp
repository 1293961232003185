#include <gtest/gtest.h>

#include "core/DecodingError.h"
#include "meeting/CalendarEvent.h"
#include "meeting/MeetingNote.h"
#include "meeting/MeetingPhase.h"
#include "meeting/MeetingTrigger.h"
#include "platform/foundation/ManualScheduler.h"

namespace {

using namespace std::chrono;
using namespace rilo;

CalendarEvent event(std::string id, platform::TimePoint start, platform::TimePoint end, std::string title = "Sync") {
    CalendarEvent result;
    result.id = std::move(id);
    result.title = std::move(title);
    result.startDate = start;
    result.endDate = end;
    return result;
}

TEST(MeetingPhase, RawValuesAreExactAndCaseSensitive) {
    const std::pair<const char*, std::optional<MeetingPhase>> cases[] = {
        {"idle", MeetingPhase::idle},
        {"detected", MeetingPhase::detected},
        {"recording", MeetingPhase::recording},
        {"processing", MeetingPhase::processing},
        {"complete", MeetingPhase::complete},
        {"error", MeetingPhase::error},
        {"Idle", std::nullopt},
        {"idle ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, phase] : cases) {
        EXPECT_EQ(fromRawValue<MeetingPhase>(raw), phase) << raw;
        if (phase) {
            EXPECT_EQ(rawValue(*phase), raw);
        }
    }
    EXPECT_EQ(std::hash<MeetingPhase>{}(MeetingPhase::recording), std::hash<std::string_view>{}("recording"));
}

TEST(CalendarEvent, DerivedValuesReadTheClockAtTheirBoundaries) {
    platform::ManualClock clock;
    const auto now = clock.now();
    struct Case {
        const char* name;
        duration<double> startFromNow;
        duration<double> endFromNow;
        bool happening;
        bool upcoming;
        std::int64_t minutesUntilStart;
    } cases[] = {
        {"starts and ends now", 0s, 0s, true, false, 0},      {"starts in exactly 120 s", 120s, 1h, false, true, 2},
        {"starts in 121 s", 121s, 1h, false, false, 2},       {"starts in 119 s", 119s, 1h, false, true, 1},
        {"starts in 90 s", 90s, 1h, false, true, 1},          {"starts in 59 s", 59s, 1h, false, true, 0},
        {"starts in 30 s", 30s, 1h, false, true, 0},          {"ends now", -1h, 0s, true, false, 0},
        {"ended an instant ago", -1h, -1ns, false, false, 0}, {"started an hour ago", -1h, 1h, true, false, 0},
    };
    for (const auto& c : cases) {
        const auto e = event("e", now + duration_cast<system_clock::duration>(c.startFromNow),
                             now + duration_cast<system_clock::duration>(c.endFromNow));
        EXPECT_EQ(e.isHappening(clock), c.happening) << c.name;
        EXPECT_EQ(e.isUpcoming(clock), c.upcoming) << c.name;
        EXPECT_EQ(e.minutesUntilStart(clock), c.minutesUntilStart) << c.name;
    }
    // The derived values follow the clock instead of being kept.
    const auto soon = event("soon", now + 150s, now + 1h);
    EXPECT_FALSE(soon.isUpcoming(clock));
    clock.advance(30s);
    EXPECT_TRUE(soon.isUpcoming(clock));

    EXPECT_EQ(event("long", now, now + 89min + 59s).durationMinutes(), 89);
    EXPECT_EQ(event("backwards", now, now - 90s).durationMinutes(), -1);
}

TEST(CalendarEvent, EventsAndTriggersAreEqualByEventIdAlone) {
    const auto start = system_clock::now();
    const auto a = event("a", start, start + 1h, "Planning");
    const auto moved = event("a", start + 2h, start + 3h, "Planning (moved)");
    const auto b = event("b", start, start + 1h, "Planning");
    EXPECT_EQ(a, moved);
    EXPECT_NE(a, b);
    EXPECT_EQ(MeetingTrigger::active(a), MeetingTrigger::active(moved));
    EXPECT_NE(MeetingTrigger::active(a), MeetingTrigger::upcoming(a));
    EXPECT_NE(MeetingTrigger::active(a), MeetingTrigger::active(b));
    EXPECT_NE(MeetingTrigger::ended(a), MeetingTrigger::none());
    EXPECT_EQ(MeetingTrigger::none(), MeetingTrigger());
}

nlohmann::json fullNote() {
    MeetingNote note;
    note.id = "6F1C2D3E-0000-4000-8000-000000000001";
    note.title = "Weekly sync";
    note.startTime = sys_days(2025y / 3 / 10) + 9h + 123456789ns;
    note.endTime = note.startTime + 31min;
    note.durationSeconds = 1860.5;
    note.participants = {"Ann", "mailto:bob@example.org"};
    note.transcript = "You: Hello.\nThem: Hi.";
    note.segments = {{"You", "Hello.", 0.0}, {"Them", "Hi.", 2.25}};
    note.summary = "Said hello.";
    note.actionItems = std::vector<std::string>{"Send notes"};
    note.meetingApp = "Zoom";
    return note;
}

TEST(MeetingNote, WritesEveryFieldUnderItsNameAndReadsItBack) {
    const nlohmann::json written = fullNote();
    const auto read = written.get<MeetingNote>();
    EXPECT_EQ(nlohmann::json(read), written);
    EXPECT_EQ(read.startTime, sys_days(2025y / 3 / 10) + 9h + 123456789ns);
    ASSERT_EQ(read.segments.size(), 2u);
    EXPECT_EQ(read.segments[1].speaker, "Them");
    EXPECT_EQ(read.segments[1].timestampSeconds, 2.25);

    auto plain = fullNote().get<MeetingNote>();
    plain.summary.reset();
    plain.actionItems.reset();
    plain.meetingApp.reset();
    const nlohmann::json withoutOptionals = plain;
    EXPECT_FALSE(withoutOptionals.contains("summary"));
    EXPECT_FALSE(withoutOptionals.contains("actionItems"));
    EXPECT_FALSE(withoutOptionals.contains("meetingApp"));
    EXPECT_EQ(withoutOptionals.size(), 8u);
}

TEST(MeetingNote, ReadingTakesNullAsAbsentAndFailsClearlyOnBadInput) {
    using Kind = DecodingError::Kind;
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::optional<Kind> failure;  // nothing: reading succeeds with no summary
        const char* key = "";
    } cases[] = {
        {"no summary key", [](auto& j) { j.erase("summary"); }, std::nullopt},
        {"null summary", [](auto& j) { j["summary"] = nullptr; }, std::nullopt},
        {"segment without timestampSeconds", [](auto& j) { j["segments"][1].erase("timestampSeconds"); },
         Kind::keyNotFound, "timestampSeconds"},
        {"segment with a text time", [](auto& j) { j["segments"][0]["timestampSeconds"] = "0"; }, Kind::typeMismatch,
         "timestampSeconds"},
        {"segments not a list", [](auto& j) { j["segments"] = "none"; }, Kind::typeMismatch, "segments"},
        {"no id", [](auto& j) { j.erase("id"); }, Kind::keyNotFound, "id"},
        {"null title", [](auto& j) { j["title"] = nullptr; }, Kind::valueNotFound, "title"},
        {"duration as text", [](auto& j) { j["durationSeconds"] = "long"; }, Kind::typeMismatch, "durationSeconds"},
        {"summary as a number", [](auto& j) { j["summary"] = 5; }, Kind::typeMismatch, "summary"},
        {"participant as a number", [](auto& j) { j["participants"] = {1}; }, Kind::typeMismatch, "participants"},
        {"action items as text", [](auto& j) { j["actionItems"] = "all"; }, Kind::typeMismatch, "actionItems"},
        {"unreadable start", [](auto& j) { j["startTime"] = "yesterday"; }, Kind::dataCorrupted, "startTime"},
        {"not an object", [](auto& j) { j = nlohmann::json::array(); }, Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        nlohmann::json json = fullNote();
        c.change(json);
        if (!c.failure) {
            const auto note = json.get<MeetingNote>();
            EXPECT_EQ(note.summary, std::nullopt) << c.name;
            EXPECT_EQ(note.meetingApp, "Zoom") << c.name;
            continue;
        }
        try {
            (void)json.get<MeetingNote>();
            ADD_FAILURE() << c.name << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), *c.failure) << c.name;
            EXPECT_EQ(error.codingPath(), c.key) << c.name;
        }
    }
}

}  // namespace
