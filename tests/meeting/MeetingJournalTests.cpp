// The meeting journal on disk: what a journal left by a killed run gives back,
// how it stays private, and what damaged or hostile files give (a log line,
// never a crash, nothing else lost).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "meeting/MeetingJournal.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using rilo::MeetingJournal;
using rilo::MeetingNote;
using rilo::TranscriptSegment;
using ::testing::HasSubstr;

struct JournalFolder {
    testsupport::ScratchFolder folder{"wrenly-journal"};
    fs::path file = folder.path() / "Wrenly" / "meeting-journal.jsonl";
    std::vector<std::string> log;
    MeetingJournal journal{file, [this](const std::string& line) { log.push_back(line); }};

    void write(const std::string& text) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    [[nodiscard]] std::string text() const {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) found.push_back(entry.path().filename());
        return found;
    }
    [[nodiscard]] std::vector<std::string> segments(const MeetingNote& note) const {
        std::vector<std::string> lines;
        for (const auto& s : note.segments)
            lines.push_back(s.speaker + "|" + s.content + "|" + std::to_string(static_cast<int>(s.timestampSeconds)));
        return lines;
    }
};

const MeetingJournal::Metadata planning{
    "Planning", {"Ada", "Bo"}, std::string("Zoom"), std::chrono::system_clock::now() - std::chrono::minutes(5),
    "user-a",   std::nullopt};

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
}

}  // namespace

// Every change is on disk as soon as it is made (the journal is still open,
// as it would be when the process is killed), and a new run rebuilds the
// note from it: segments, extensions and replacements of the last one, the
// latest metadata, the timeline's lines as the transcript.
TEST(MeetingJournal, ATimelineLeftByAKilledRunComesBackAsANote) {
    JournalFolder f;
    f.journal.begin(planning);
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_EQ(modeOf(f.file.parent_path()), 0700u);
    f.journal.segmentAdded(TranscriptSegment{"Them", "Hello there", 1.5});
    f.journal.lastSegmentExtended(" how are you");
    f.journal.segmentAdded(TranscriptSegment{"You", "fine thanks", 9});
    f.journal.lastSegmentReplaced("fine thank you");
    auto renamed = planning;
    renamed.title = "Planning (moved)";
    // The note ends at the journal's last change, which comes between these.
    const auto beforeLastChange = std::chrono::system_clock::now();
    f.journal.updateMetadata(renamed);

    MeetingJournal nextRun(f.file, [](const std::string&) {});
    const auto kept = nextRun.recover();
    const auto recovered = std::chrono::system_clock::now();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->account, std::optional<std::string>("user-a"));
    const auto note = std::optional(kept->note);
    EXPECT_EQ(f.segments(*note), (std::vector<std::string>{"Them|Hello there how are you|1", "You|fine thank you|9"}));
    EXPECT_EQ(note->transcript, "Them: Hello there how are you\nYou: fine thank you");
    EXPECT_EQ(note->title, "Planning (moved)");
    EXPECT_EQ(note->participants, (std::vector<std::string>{"Ada", "Bo"}));
    EXPECT_EQ(note->meetingApp, "Zoom");
    EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(note->startTime),
              std::chrono::floor<std::chrono::milliseconds>(planning.startTime));
    // Some 300 s, and however long this process has run since `planning` was
    // made; a second either way for the file system's coarser clock.
    const auto since = [](std::chrono::system_clock::time_point at) {
        return std::chrono::duration<double>(at - planning.startTime).count();
    };
    EXPECT_GE(note->durationSeconds, since(beforeLastChange) - 1);
    EXPECT_LE(note->durationSeconds, since(recovered) + 1);
    EXPECT_FALSE(note->id.empty());
}

// The finished note replaces the timeline whole, stays private, and comes
// back exactly; a later meeting keeps it aside instead of replacing it.
TEST(MeetingJournal, AFinishedNoteReplacesTheTimelineAndComesBackExactly) {
    JournalFolder f;
    f.journal.begin(planning);
    f.journal.segmentAdded(TranscriptSegment{"You", "draft", 0});
    MeetingNote note;
    note.id = "N-1";
    note.title = "Planning";
    note.startTime = std::chrono::floor<std::chrono::milliseconds>(planning.startTime);
    note.endTime = note.startTime + std::chrono::minutes(5);
    note.durationSeconds = 300;
    note.participants = {"Ada"};
    note.transcript = "You: final words";
    note.segments = {TranscriptSegment{"You", "final words", 0}};
    note.meetingApp = "Zoom";
    f.journal.keepNote(note, "user-a");
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_EQ(f.files(), std::vector<fs::path>{"meeting-journal.jsonl"});

    const auto recovered = MeetingJournal(f.file, [](const std::string&) {}).recover();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(nlohmann::json(recovered->note), nlohmann::json(note));
    EXPECT_EQ(recovered->account, std::optional<std::string>("user-a"));

    // The next meeting does not replace it: the note moves aside whole, under
    // a name of its own, and the new journal starts private.
    ::chmod(f.file.c_str(), 0644);
    auto later = planning;
    later.title = "Retro";
    later.signIn = "sign-in-a";
    f.journal.begin(later);
    f.journal.segmentAdded(TranscriptSegment{"You", "later words", 0});
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_THAT(::testing::PrintToString(f.log), HasSubstr("moved aside"));
    auto kept = MeetingJournal(f.file, [](const std::string&) {}).keptMeetings();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].file, f.file) << "newest first";
    EXPECT_EQ(kept[0].meeting.note.title, "Retro");
    EXPECT_EQ(kept[0].meeting.signIn, std::optional<std::string>("sign-in-a"));
    EXPECT_EQ(nlohmann::json(kept[1].meeting.note), nlohmann::json(note));
    EXPECT_EQ(kept[1].meeting.account, std::optional<std::string>("user-a"));
    EXPECT_EQ(kept[1].file.parent_path(), f.file.parent_path());

    // Taken up again, it is the journal's own; dropped, it is gone.
    f.journal.discard();
    ASSERT_TRUE(f.journal.take(kept[1].file));
    EXPECT_EQ(f.files(), std::vector<fs::path>{"meeting-journal.jsonl"});
    ASSERT_TRUE(f.journal.recover());
    EXPECT_EQ(f.journal.recover()->note.id, "N-1");
    f.journal.drop(f.file);
    EXPECT_TRUE(f.files().empty());
}

// Damaged and hostile files: the readable lines count, every other line is
// named in the log, and a file that gives nothing is moved aside (not
// deleted) so that a new meeting's journal can take its place.
TEST(MeetingJournal, DamagedOrHostileFilesGiveWhatTheyHoldAndALogLine) {
    const std::string meeting =
        R"({"kind":"meeting","title":"Sync","participants":[],"startTime":"2026-01-01T10:00:00.000Z"})";
    const std::string hello = R"({"kind":"segment","speaker":"You","content":"hello","timestampSeconds":0})";
    std::string deep;
    for (int i = 0; i < 300000; ++i) deep += '[';
    struct Case {
        const char* name;
        std::function<void(JournalFolder&)> make;
        std::vector<std::string> segments;  // empty: nothing is recovered
        const char* logged;
        bool setAside;
    };
    const std::vector<Case> cases{
        {"truncated last line",
         [&](JournalFolder& f) { f.write(meeting + "\n" + hello + "\n" + R"({"kind":"extend","te)"); },
         {"You|hello|0"},
         "Skipped line 3 of",
         false},
        {"garbage between good lines",
         [&](JournalFolder& f) {
             f.write(meeting + "\n\x01\xff garbage\n" + hello + "\n" + R"({"kind":"extend","text":" world"})" + "\n");
         },
         {"You|hello world|0"},
         "Skipped line 2 of",
         false},
        {"a line nested 300,000 deep",
         [&](JournalFolder& f) { f.write(meeting + "\n" + deep + "\n" + hello + "\n"); },
         {"You|hello|0"},
         "Skipped line 2 of",
         false},
        {"wrong types and unknown kinds",
         [&](JournalFolder& f) {
             f.write(meeting + "\n" + R"({"kind":"segment","speaker":7,"content":"x","timestampSeconds":0})" + "\n" +
                     R"({"kind":"wipe"})" + "\n" + R"({"kind":"extend","text":"orphan"})" + "\n" + hello + "\n");
         },
         {"You|hello|0"},
         "Skipped line 4 of",
         false},
        {"nothing but garbage",
         [&](JournalFolder& f) {
             f.write(
                 "\x7f"
                 "ELF not a journal\n");
         },
         {},
         "holds no readable meeting",
         true},
        {"larger than any meeting",
         [&](JournalFolder& f) {
             f.write(meeting + "\n");
             fs::resize_file(f.file, MeetingJournal::maximumBytes + 1);
         },
         {},
         "more than any meeting writes",
         true},
        {"a folder in its place",
         [&](JournalFolder& f) { fs::create_directories(f.file); },
         {},
         "is no regular file",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFolder f;
        c.make(f);
        const auto kept = f.journal.recover();
        EXPECT_EQ(kept ? f.segments(kept->note) : std::vector<std::string>{}, c.segments);
        EXPECT_THAT(::testing::PrintToString(f.log), HasSubstr(c.logged));
        const auto files = f.files();
        ASSERT_EQ(files.size(), 1u);
        if (c.setAside)
            EXPECT_THAT(files[0].string(), ::testing::StartsWith("meeting-journal.unreadable-"));
        else
            EXPECT_EQ(files[0], "meeting-journal.jsonl");
    }
}

// A meeting that recorded no speech leaves nothing to offer, and no file.
TEST(MeetingJournal, AMeetingWithoutSpeechLeavesNothing) {
    JournalFolder f;
    f.journal.begin(planning);
    EXPECT_FALSE(MeetingJournal(f.file, [](const std::string&) {}).recover());
    EXPECT_FALSE(fs::exists(f.file));
    EXPECT_FALSE(f.journal.recover());  // no file at all
}

// The journal writes over and removes only the meeting it began or took up.
// A meeting it finds in its file and cannot move aside (a full disk), or one
// that appears there once it did, outlives the new meeting, its note and its
// end, byte for byte.
TEST(MeetingJournal, LeavesAMeetingItDidNotBeginOrTakeAsItIs) {
    const std::string other =
        R"({"kind":"meeting","title":"Kept","participants":[],"startTime":"2026-01-01T10:00:00.000Z"})"
        "\n";
    const auto setsAside = [](const fs::path& to) {
        return to.filename().string().find(".kept-") != std::string::npos;
    };
    struct Case {
        const char* name;
        bool begins;
        MeetingJournal::Rename rename;
        std::size_t files;  // in the folder at the end
    };
    const std::vector<Case> cases{
        {"found in the file, no meeting begun", false, {}, 1},
        {"cannot move aside", true,
         [&](const fs::path& from, const fs::path& to, std::error_code& error) {
             if (setsAside(to))
                 error = std::make_error_code(std::errc::no_space_on_device);
             else
                 fs::rename(from, to, error);
         },
         1},
        {"another appears once it moved aside", true,
         [&](const fs::path& from, const fs::path& to, std::error_code& error) {
             fs::rename(from, to, error);
             if (setsAside(to)) std::ofstream(from, std::ios::binary) << other;
         },
         2},
    };
    MeetingNote note;
    note.id = "N-2";
    note.transcript = "You: new words";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFolder f;
        f.write(other);
        MeetingJournal journal(
            f.file, [&f](const std::string& line) { f.log.push_back(line); }, c.rename);
        if (c.begins) {
            journal.begin(planning);
            journal.segmentAdded(TranscriptSegment{"You", "new words", 0});
            EXPECT_EQ(f.text(), other);
            EXPECT_THAT(::testing::PrintToString(f.log), HasSubstr("Cannot keep this meeting on disk"));
        }
        journal.keepNote(note, "user-a");
        EXPECT_EQ(f.text(), other);
        journal.discard();
        EXPECT_EQ(f.text(), other);
        EXPECT_EQ(f.files().size(), c.files);
    }
}
