// One JSON object per line, each with a "kind": "meeting" (the metadata),
// "segment", "extend" and "replace" (changes of the timeline), "note" (the
// finished note, alone in the file). Lines go out with one write(2) each on a
// descriptor opened for appending, so a killed process leaves every line it
// finished; the note replaces the file through a private temporary file and a
// rename, so the file always holds either the timeline or the whole note.
// A kept meeting set aside is named "<journal>.kept-<random>.jsonl" beside
// the journal, so that the folder alone says what is kept.
#include "meeting/MeetingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/JsonFields.h"
#include "core/RiloConstants.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"

namespace rilo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string line(const json& record) {
    // Text that is not UTF-8 is kept with replacement characters rather than lost.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool writeWhole(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

json metadataRecord(const MeetingJournal::Metadata& metadata) {
    json record{{"kind", "meeting"},
                {"title", metadata.title},
                {"participants", metadata.participants},
                {"startTime", json_fields::encodeTime(metadata.startTime)}};
    if (metadata.meetingApp) record["meetingApp"] = *metadata.meetingApp;
    if (metadata.account) record["account"] = *metadata.account;
    if (metadata.signIn) record["signIn"] = *metadata.signIn;
    return record;
}

std::optional<std::string> optionalText(const json& record, const char* key) {
    if (const auto value = record.find(key); value != record.end() && !value->is_null())
        return json_fields::text(*value, key);
    return std::nullopt;
}

std::optional<std::string> accountOf(const json& record) {
    return optionalText(record, "account");
}

std::optional<std::string> signInOf(const json& record) {
    return optionalText(record, "signIn");
}

MeetingJournal::Metadata metadataOf(const json& record) {
    MeetingJournal::Metadata metadata;
    metadata.title = json_fields::text(json_fields::required(record, "title"), "title");
    const auto& participants = json_fields::required(record, "participants");
    if (!participants.is_array()) throw DecodingError::typeMismatch("participants", "an array of strings");
    for (const auto& name : participants) metadata.participants.push_back(json_fields::text(name, "participants"));
    metadata.startTime = json_fields::time(json_fields::required(record, "startTime"), "startTime");
    if (const auto app = record.find("meetingApp"); app != record.end() && !app->is_null())
        metadata.meetingApp = json_fields::text(*app, "meetingApp");
    metadata.account = accountOf(record);
    metadata.signIn = signInOf(record);
    return metadata;
}

std::string transcriptLines(const std::vector<TranscriptSegment>& timeline) {
    std::string lines;
    for (const auto& segment : timeline) {
        if (!lines.empty()) lines += '\n';
        lines += segment.speaker + ": " + segment.content;
    }
    return lines;
}

// What the lines of a journal add up to.
struct Replay {
    std::optional<MeetingJournal::Metadata> metadata;
    std::vector<TranscriptSegment> timeline;
    std::optional<MeetingNote> note;
    std::optional<std::string> noteAccount;
    std::optional<std::string> noteSignIn;
    std::size_t skipped = 0;

    // Throws when the record cannot be applied.
    void apply(const json& record) {
        if (!record.is_object()) throw DecodingError::typeMismatch("record", "an object");
        const std::string kind = json_fields::text(json_fields::required(record, "kind"), "kind");
        if (kind == "meeting") {
            metadata = metadataOf(record);
        } else if (kind == "segment") {
            timeline.push_back(record.get<TranscriptSegment>());
        } else if (kind == "extend" || kind == "replace") {
            if (timeline.empty()) throw DecodingError::typeMismatch(kind.c_str(), "a change after a segment");
            const std::string key = kind == "extend" ? "text" : "content";
            std::string text = json_fields::text(json_fields::required(record, key.c_str()), key.c_str());
            if (kind == "extend")
                timeline.back().content += text;
            else
                timeline.back().content = std::move(text);
        } else if (kind == "note") {
            note = json_fields::required(record, "note").get<MeetingNote>();
            noteAccount = accountOf(record);
            noteSignIn = signInOf(record);
        } else {
            throw DecodingError::typeMismatch("kind", "a known kind of record");
        }
    }
};

}  // namespace

fs::path MeetingJournal::defaultLocation() {
    return platform::applicationSupportDirectory() / std::string(RiloConstants::appName) / "meeting-journal.jsonl";
}

MeetingJournal::MeetingJournal(fs::path file, Log log, Rename rename)
    : file_(std::move(file)), log_(std::move(log)), rename_(std::move(rename)) {
    if (!rename_)
        rename_ = [](const fs::path& from, const fs::path& to, std::error_code& error) { fs::rename(from, to, error); };
}

MeetingJournal::~MeetingJournal() {
    closeFile();
}

void MeetingJournal::closeFile() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void MeetingJournal::begin(const Metadata& metadata) {
    closeFile();
    owned_ = false;
    failed_ = false;
    try {
        platform::createPrivateDirectories(file_.parent_path());
    } catch (const std::exception& error) {
        log_("[MeetingJournal] Cannot keep this meeting on disk: " + std::string(error.what()));
        failed_ = true;
        return;
    }
    if (!moveKeptAside()) {
        log_("[MeetingJournal] Cannot keep this meeting on disk: the meeting kept in " + file_.string() +
             " stays where it is");
        failed_ = true;
        return;
    }
    // Exclusive: whatever appeared in the meantime is not this meeting's to replace.
    descriptor_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
        log_("[MeetingJournal] Cannot keep this meeting on disk: " + file_.string() + ": " + std::strerror(errno));
        failed_ = true;
        return;
    }
    owned_ = true;
    append(metadataRecord(metadata));
}

void MeetingJournal::updateMetadata(const Metadata& metadata) {
    append(metadataRecord(metadata));
}

void MeetingJournal::segmentAdded(const TranscriptSegment& segment) {
    json record = segment;
    record["kind"] = "segment";
    append(record);
}

void MeetingJournal::lastSegmentExtended(const std::string& text) {
    append(json{{"kind", "extend"}, {"text", text}});
}

void MeetingJournal::lastSegmentReplaced(const std::string& content) {
    append(json{{"kind", "replace"}, {"content", content}});
}

void MeetingJournal::append(const json& record) {
    if (descriptor_ < 0 || failed_) return;
    if (!writeWhole(descriptor_, line(record))) {
        log_("[MeetingJournal] Writing the meeting journal failed (" + std::string(std::strerror(errno)) +
             "); the rest of this meeting is kept in memory only");
        failed_ = true;
    }
}

void MeetingJournal::keepNote(const MeetingNote& note, const std::optional<std::string>& account,
                              const std::optional<std::string>& signIn) {
    closeFile();
    if (!owned_) return;  // begin() has said why this meeting is not kept
    try {
        platform::createPrivateDirectories(file_.parent_path());
        platform::TemporaryFile next(".meeting-journal-", ".jsonl", file_.parent_path());
        json record{{"kind", "note"}, {"note", note}};
        if (account) record["account"] = *account;
        if (signIn) record["signIn"] = *signIn;
        if (!writeWhole(next.descriptor(), line(record)) || ::fsync(next.descriptor()) != 0)
            throw std::system_error(errno, std::generic_category(), "writing " + next.path().string());
        next.close();
        std::error_code error;
        rename_(next.path(), file_, error);
        if (error) throw std::system_error(error, "replacing " + file_.string());
        next.keep();
    } catch (const std::exception& error) {
        log_("[MeetingJournal] Cannot keep the meeting note on disk: " + std::string(error.what()));
    }
}

void MeetingJournal::discard() {
    closeFile();
    if (!owned_) return;
    owned_ = false;
    remove(file_);
}

void MeetingJournal::remove(const fs::path& file) {
    std::error_code error;
    if (fs::remove(file, error) || !error) return;
    log_("[MeetingJournal] Cannot remove " + file.string() + ": " + error.message());
}

bool MeetingJournal::isSetAsideKept(const fs::path& file) const {
    const std::string name = file.filename().string();
    const std::string prefix = file_.stem().string() + ".kept-";
    return file.parent_path() == file_.parent_path() && name.starts_with(prefix) &&
           name.ends_with(file_.extension().string()) && name.find(".unreadable-") == std::string::npos;
}

bool MeetingJournal::moveKeptAside() {
    struct stat status {};
    if (::lstat(file_.c_str(), &status) != 0) {
        if (errno == ENOENT) return true;
        log_("[MeetingJournal] Cannot look at " + file_.string() + ": " + std::strerror(errno));
        return false;
    }
    const fs::path aside = file_.parent_path() / (file_.stem().string() + ".kept-" +
                                                  platform::Uuid::random().uuidString() + file_.extension().string());
    std::error_code error;
    rename_(file_, aside, error);
    if (error) {
        log_("[MeetingJournal] Cannot move the meeting kept in " + file_.string() + " aside: " + error.message());
        return false;
    }
    log_("[MeetingJournal] A meeting kept from before was moved aside to " + aside.string() +
         "; it waits there for its account");
    return true;
}

std::vector<MeetingJournal::Kept> MeetingJournal::keptMeetings() {
    std::vector<fs::path> files{file_};
    std::error_code error;
    for (fs::directory_iterator entry(file_.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (isSetAsideKept(entry->path())) files.push_back(entry->path());
    }
    std::vector<Kept> kept;
    for (const auto& file : files) {
        if (auto meeting = recoverFile(file)) kept.push_back(Kept{file, std::move(*meeting)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& left, const Kept& right) {
        return left.meeting.note.endTime > right.meeting.note.endTime;
    });
    return kept;
}

bool MeetingJournal::take(const fs::path& keptFile) {
    if (keptFile == file_) {
        owned_ = true;
        return true;
    }
    closeFile();
    owned_ = false;
    if (!moveKeptAside()) return false;
    std::error_code error;
    rename_(keptFile, file_, error);
    owned_ = !error;
    if (!error) return true;
    log_("[MeetingJournal] Cannot take up the meeting kept in " + keptFile.string() + ": " + error.message());
    return false;
}

void MeetingJournal::drop(const fs::path& keptFile) {
    if (keptFile == file_) {
        closeFile();
        owned_ = false;
    }
    remove(keptFile);
}

void MeetingJournal::setAside(const fs::path& file, const std::string& why) {
    if (file == file_) {
        closeFile();
        owned_ = false;
    }
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = file;
    aside.replace_extension(".unreadable-" + std::to_string(stamp) + ".jsonl");
    std::error_code error;
    rename_(file, aside, error);
    log_("[MeetingJournal] The meeting journal " + file.string() + " " + why + "; nothing was recovered" +
         (error ? " and it could not be moved aside: " + error.message() : "; it was kept as " + aside.string()));
}

std::optional<MeetingJournal::Recovered> MeetingJournal::recover() {
    return recoverFile(file_);
}

std::optional<MeetingJournal::Recovered> MeetingJournal::recoverFile(const fs::path& file) {
    try {
        std::error_code error;
        const auto status = fs::symlink_status(file, error);
        if (error || !fs::exists(status)) return std::nullopt;
        if (!fs::is_regular_file(status)) {
            setAside(file, "is no regular file");
            return std::nullopt;
        }
        const auto size = fs::file_size(file);
        if (size > maximumBytes) {
            setAside(file, "is " + std::to_string(size) + " bytes long, more than any meeting writes");
            return std::nullopt;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            setAside(file, "cannot be opened");
            return std::nullopt;
        }
        Replay replay;
        std::string text;
        std::size_t number = 0;
        while (std::getline(in, text)) {
            ++number;
            if (text.empty()) continue;
            const bool complete = !in.eof();  // the last line of a killed writer has no line feed
            try {
                const json record = platform::parseJsonOrDiscarded(text);
                if (record.is_discarded()) throw DecodingError::typeMismatch("line", "JSON");
                replay.apply(record);
            } catch (const std::exception& failure) {
                ++replay.skipped;
                log_("[MeetingJournal] Skipped line " + std::to_string(number) + " of " + file.string() +
                     (complete ? " (" : " (unfinished, ") + failure.what() + ")");
            }
        }
        if (replay.note) return Recovered{std::move(*replay.note), replay.noteAccount, replay.noteSignIn};
        if (replay.timeline.empty()) {
            if (replay.skipped > 0 || !replay.metadata)
                setAside(file, "holds no readable meeting");
            else
                drop(file);  // a meeting that recorded no speech: nothing to offer
            return std::nullopt;
        }
        MeetingNote note;
        note.id = platform::Uuid::random().uuidString();
        const auto metadata =
            replay.metadata.value_or(Metadata{"Meeting", {}, std::nullopt, {}, std::nullopt, std::nullopt});
        note.title = metadata.title;
        note.participants = metadata.participants;
        note.meetingApp = metadata.meetingApp;
        // The journal's last change is as near to the meeting's end as is known.
        const auto written = fs::last_write_time(file);
        note.endTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::system_clock::now() + (written - fs::file_time_type::clock::now()));
        note.startTime = replay.metadata ? metadata.startTime : note.endTime;
        note.durationSeconds = std::max(0.0, std::chrono::duration<double>(note.endTime - note.startTime).count());
        note.transcript = transcriptLines(replay.timeline);
        note.segments = std::move(replay.timeline);
        log_("[MeetingJournal] Recovered an unsaved meeting: " + note.title + " — " +
             std::to_string(note.segments.size()) + " segments");
        return Recovered{std::move(note), metadata.account, metadata.signIn};
    } catch (const std::exception& failure) {
        // Moved aside rather than left, so that the next meeting's journal does not replace it.
        setAside(file, std::string("cannot be read (") + failure.what() + ")");
        return std::nullopt;
    }
}

}  // namespace rilo
