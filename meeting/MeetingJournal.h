// The file that keeps a meeting safe until the web service has it: while a
// meeting records, its metadata and every change of its live timeline are
// appended to it, one JSON line each, written straight to the file so that a
// crash or a kill loses at most the line being written; once the note is
// built, the note alone replaces them. The file is private to the user (0600)
// in Wrenly's data folder. At the next start a leftover journal becomes a
// note again; a damaged one gives what its readable lines hold and a log line
// for the rest, and one that yields nothing is moved aside, never deleted.
// The journal names the account that recorded the meeting (the identifier
// the web service gives it, never a token) and the sign-in it was recorded
// under (a local random value), so that it is offered to its owner alone.
// A journal is never truncated by the next meeting: a kept one still in the
// file when a new meeting begins moves aside under a name of its own in the
// same folder, and waits there to be offered or dropped. The journal writes
// over or removes its file only while that file holds its own meeting, the
// one it began or took up; any other meeting there is removed only when
// dropped by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "meeting/MeetingNote.h"
#include "meeting/TranscriptSegment.h"

namespace rilo {

class MeetingJournal {
public:
    using Log = std::function<void(const std::string&)>;
    // Moves a file within the journal's folder, as std::filesystem::rename
    // does; tests hand in one that fails as a full disk would.
    using Rename =
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>;

    // What a recording knows of its meeting: what its note will be titled,
    // who takes part, the call application, when it began and the account
    // that recorded it (none when that was not known).
    struct Metadata {
        std::string title;
        std::vector<std::string> participants;
        std::optional<std::string> meetingApp;
        std::chrono::system_clock::time_point startTime;
        std::optional<std::string> account;
        // The sign-in it was recorded under; none in journals older than that.
        std::optional<std::string> signIn;
        bool operator==(const Metadata&) const = default;
    };

    // A meeting a journal kept, and who recorded it.
    struct Recovered {
        MeetingNote note;
        std::optional<std::string> account;
        std::optional<std::string> signIn;
    };

    // A kept meeting found in the folder, and the file that holds it.
    struct Kept {
        std::filesystem::path file;
        Recovered meeting;
    };

    // A journal larger than this is not read: no meeting's timeline comes near it.
    static constexpr std::uintmax_t maximumBytes = 64 * 1024 * 1024;

    // "Wrenly/meeting-journal.jsonl" in the application-data folder.
    [[nodiscard]] static std::filesystem::path defaultLocation();

    MeetingJournal(std::filesystem::path file, Log log, Rename rename = {});
    ~MeetingJournal();
    MeetingJournal(const MeetingJournal&) = delete;
    MeetingJournal& operator=(const MeetingJournal&) = delete;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Starts a new journal. A meeting still kept in the file moves aside
    // first (with a log line); when it cannot, nothing of this meeting is
    // written, its note included, rather than the kept one lost.
    void begin(const Metadata& metadata);
    // The meeting's metadata changed while it records.
    void updateMetadata(const Metadata& metadata);
    void segmentAdded(const TranscriptSegment& segment);
    // The last segment's text grew by `text` at its end.
    void lastSegmentExtended(const std::string& text);
    // The last segment's text became `content` (it changed other than at its end).
    void lastSegmentReplaced(const std::string& content);
    // The finished note replaces everything written before, in one step;
    // nothing when the file holds no meeting of this journal's.
    void keepNote(const MeetingNote& note, const std::optional<std::string>& account,
                  const std::optional<std::string>& signIn = std::nullopt);
    // Removes the file when it holds this journal's meeting; nothing of it is
    // offered at the next start.
    void discard();

    // Every meeting kept in the folder, in the journal's file or set aside,
    // newest (latest end) first. Files that give nothing are handled as by
    // recover(). Never throws.
    [[nodiscard]] std::vector<Kept> keptMeetings();
    // Makes a kept meeting's file the journal's own again (a meeting kept in
    // the journal's file moves aside first). False, with a log line, when it
    // cannot.
    bool take(const std::filesystem::path& keptFile);
    // Removes a kept meeting's file, the journal's own file included.
    void drop(const std::filesystem::path& keptFile);

    // The note a leftover journal holds: the finished note when it got that
    // far, else one built from the timeline (none when it holds no speech).
    // Unreadable lines are skipped with a log line each; a file that yields
    // nothing is moved aside with a log line. Never throws.
    [[nodiscard]] std::optional<Recovered> recover();

private:
    void append(const nlohmann::json& record);
    void closeFile() noexcept;
    [[nodiscard]] std::optional<Recovered> recoverFile(const std::filesystem::path& file);
    void setAside(const std::filesystem::path& file, const std::string& why);
    void remove(const std::filesystem::path& file);
    // Moves a meeting kept in the journal's file aside; false when it stays there.
    bool moveKeptAside();
    [[nodiscard]] bool isSetAsideKept(const std::filesystem::path& file) const;

    std::filesystem::path file_;
    Log log_;
    Rename rename_;
    // The file holds the meeting begun or taken up here, not one kept by someone else.
    bool owned_ = false;
    int descriptor_ = -1;
    bool failed_ = false;  // a write failed: said once, then the journal rests until the next begin
};

}  // namespace rilo
