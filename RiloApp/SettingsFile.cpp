// Reading the settings file, naming what in it cannot be used, and changing
// one value in it without touching the rest.
#include "RiloApp/SettingsFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>

#include "RiloApp/SettingValues.h"
#include "RiloApp/SettingsFileLines.h"
#include "core/DebugLog.h"
#include "platform/foundation/OneLine.h"

namespace rilo {

namespace {

namespace fs = std::filesystem;

std::string systemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool writeAll(int descriptor, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(descriptor, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += wrote;
    }
    return true;
}

// Qt's reader takes only a file by its name. A temporary file has a name no
// other read has used, so Qt's cache of the files it read cannot hand back an
// older text; where none can be made (the temporary folder full, missing or
// closed to this user) an anonymous file in memory, named through /proc,
// stands in. Which it was, or nothing.
std::optional<QString> readableCopy(const QByteArray& text, QTemporaryFile& copy, int& memoryFile) {
    if (copy.open() && copy.write(text) == text.size() && copy.flush()) return copy.fileName();
    memoryFile = ::memfd_create("wrenly-settings", MFD_CLOEXEC);
    if (memoryFile < 0 || !writeAll(memoryFile, text)) return std::nullopt;
    // Its name comes back with the descriptor's number, and Qt reads a name it
    // has read before again only when its size or time differs: each copy
    // gets a time of its own.
    static std::atomic<std::time_t> copies{0};
    const timespec times[2] = {{0, UTIME_OMIT}, {++copies, 0}};
    if (::futimens(memoryFile, times) != 0) return std::nullopt;
    return QString("/proc/self/fd/%1").arg(memoryFile);
}

// The settings `text` gives as Wrenly reads its file: Qt's reader, given the
// text with its comments made Qt's own, reads the values exactly as it
// always has. Nothing when no copy of it could be made for Qt's reader.
std::optional<QSettings::SettingsMap> settingsIn(const QByteArray& text) {
    QTemporaryFile copy;
    int memoryFile = -1;
    const auto name = readableCopy(withoutComments(text), copy, memoryFile);
    std::optional<QSettings::SettingsMap> map;
    if (name) {
        map.emplace();
        const QSettings values(*name, QSettings::IniFormat);
        for (const QString& key : values.allKeys()) map->insert(key, values.value(key));
    }
    if (memoryFile >= 0) ::close(memoryFile);
    return map;
}

bool readWithoutComments(QIODevice& device, QSettings::SettingsMap& map) {
    auto settings = settingsIn(device.readAll());
    if (!settings) {
        const auto* file = qobject_cast<const QFile*>(&device);
        wrenlyLog("[Wrenly] The settings file " + platform::oneLine(file ? file->fileName().toStdString() : "") +
                  " could not be read: no copy of it could be made for Qt's reader");
        return false;
    }
    map = std::move(*settings);
    return true;
}

// Whether two readings of a value are the same. A value Qt's reader builds
// from "@Variant(...)" may be of a type that cannot be compared: its bytes
// are.
bool sameValue(const QVariant& left, const QVariant& right) {
    if (left == right) return true;
    if (left.metaType() != right.metaType()) return false;
    const auto bytes = [](const QVariant& value) {
        QByteArray saved;
        QDataStream stream(&saved, QIODevice::WriteOnly);
        stream << value;
        return saved;
    };
    return bytes(left) == bytes(right);
}

// Qt lists a key of a section with no name ("[]", or a lone "[") as "/key",
// but asking for that name asks for the top-level "key": no one can read it
// by its own name, and what Qt gives for it changes with the top-level key.
// Such keys are no settings to keep.
bool readableByName(const QString& key) {
    return !key.startsWith('/') && !key.endsWith('/') && !key.contains(QLatin1String("//"));
}

bool sameSettings(const QSettings::SettingsMap& left, const QSettings::SettingsMap& right) {
    const auto readable = [](const QSettings::SettingsMap& map) {
        QSettings::SettingsMap kept;
        for (auto each = map.keyValueBegin(); each != map.keyValueEnd(); ++each)
            if (readableByName(each->first)) kept.insert(each->first, each->second);
        return kept;
    };
    const auto a = readable(left), b = readable(right);
    return a.size() == b.size() &&
           std::equal(a.keyValueBegin(), a.keyValueEnd(), b.keyValueBegin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && sameValue(x.second, y.second); });
}

// Why no way of setting `key` kept the file's other lines and settings: the
// line of the key whose value runs on into the lines after it (the last,
// which is the one read), so that the user can mend it.
std::string whyNotWritten(const QByteArray& text, const QString& key) {
    const auto lines = settingsLines(text);
    const auto runsOn = std::find_if(lines.rbegin(), lines.rend(), [&](const SettingsLine& line) {
        return line.kind == SettingsLine::Kind::value && line.top && line.key == key &&
               line.runsOn != SettingsLine::RunsOn::no;
    });
    if (runsOn == lines.rend()) return "no change to it was found that keeps its other lines and settings as they are";
    const char* why =
        runsOn->runsOn == SettingsLine::RunsOn::openQuote ? "a quote on it is not closed" : "it ends with a backslash";
    const QString written = runsOn->text.left(runsOn->text.indexOf(QRegularExpression("[\\r\\n]")));
    return "line " + std::to_string(runsOn->number) + ", " + settingTextForLog(written) +
           ", runs on into the lines after it (" + why +
           "), and no change to the file was found that keeps those lines and its other settings as they are";
}

// The file `text` with `key` set to `value`, in the first way of withTopValue
// that keeps every other line the user wrote and, read back as the file is
// read, gives every setting the file gave and the key its new value; nothing
// when no way does. No change may move or lose a setting, or a line, whatever
// in the file Wrenly's reading of it has missed.
std::optional<QByteArray> checkedChange(const QByteArray& text, const QString& key, const QString& value) {
    const auto before = settingsIn(text);
    if (!before) return std::nullopt;
    QSettings::SettingsMap expected = *before;
    expected.insert(key, value);
    for (QByteArray& way : withTopValue(text, key, value)) {
        if (!keepsOtherLines(text, way, key, value)) continue;
        const auto after = settingsIn(way);
        if (after && sameSettings(*after, expected)) return std::move(way);
    }
    return std::nullopt;
}

bool neverWrite(QIODevice&, const QSettings::SettingsMap&) {
    return false;
}

// The file's bytes, or why they cannot be had. A missing file reads as empty.
struct Contents {
    bool exists = false;
    QByteArray bytes;
    std::optional<std::string> problem;
};

Contents readContents(const fs::path& file) {
    Contents contents;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) contents.problem = systemReason(errno);  // a folder on the way cannot be searched
        return contents;
    }
    contents.exists = true;
    if (S_ISDIR(status.st_mode)) {
        contents.problem = "it is a folder";
        return contents;
    }
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        contents.problem = systemReason(errno);
        return contents;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) contents.problem = systemReason(errno);
        if (got <= 0) break;
        contents.bytes.append(buffer, got);
    }
    ::close(descriptor);
    return contents;
}

// The file a chain of links ends at (itself when it is no link), also when
// that file does not exist yet.
fs::path linkTarget(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(path, error)) return path;
        const fs::path next = fs::read_symlink(path, error);
        if (error) return path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// Puts `bytes` in `target` whole or not at all: a copy beside it, with its
// mode (and owner, where that can be kept), renamed over it. Why it failed,
// or nothing.
std::optional<std::string> replaceFile(const fs::path& target, const QByteArray& bytes) {
    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    std::error_code folderError;
    if (!exists) fs::create_directories(target.parent_path(), folderError);
    fs::path copy;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        copy = target.parent_path() / ("." + target.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(attempt));
        // A new file gets the mode the user's umask gives; an existing one keeps its own.
        descriptor = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (descriptor < 0 && (errno != EEXIST || attempt >= 100)) return systemReason(errno);
    }
    const auto fail = [&](int error) {
        if (descriptor >= 0) ::close(descriptor);
        ::unlink(copy.c_str());
        return std::optional<std::string>(systemReason(error));
    };
    if (exists) {
        if (::geteuid() == 0) (void)::fchown(descriptor, status.st_uid, status.st_gid);
        if (::fchmod(descriptor, status.st_mode & 07777) != 0) return fail(errno);
    }
    if (!writeAll(descriptor, bytes) || ::fsync(descriptor) != 0) return fail(errno);
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0) return fail(errno);
    if (::rename(copy.c_str(), target.c_str()) != 0) return fail(errno);
    return std::nullopt;
}

bool isKnownSection(const QString& section, const QStringList& knownKeys) {
    for (const QString& key : knownKeys)
        if (key.startsWith(section + "/")) return true;
    return false;
}

// The known name that `name` differs from only in case, as a hint.
std::string caseHint(const QString& name, const QStringList& known, const char* before, const char* after) {
    for (const QString& candidate : known)
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return std::string(" (names differ in case: did you mean ") + before + candidate.toStdString() + after +
                   "?)";
    return "";
}

// Each line of a known setting that another line of the file sets again,
// with the line whose value is used. Qt reads the settings before any
// section and in [General] first, then each section by its name with all of
// its lines together, each line in file order; the last it reads is used.
void nameRepeatedSettings(const std::string& file, const std::vector<SettingsLine>& lines,
                          const QStringList& knownKeys) {
    std::vector<const SettingsLine*> values;
    for (const SettingsLine& line : lines)
        if (line.kind == SettingsLine::Kind::value && knownKeys.contains(line.key)) values.push_back(&line);
    std::stable_sort(values.begin(), values.end(), [](const SettingsLine* left, const SettingsLine* right) {
        return left->key < right->key || (left->key == right->key && left->sectionKey < right->sectionKey);
    });
    for (auto first = values.begin(); first != values.end();) {
        const auto last =
            std::find_if(first, values.end(), [&](const SettingsLine* line) { return line->key != (*first)->key; }) - 1;
        for (auto unused = first; unused != last; ++unused)
            wrenlyLog("[Wrenly] Lines " + std::to_string(std::min((*unused)->number, (*last)->number)) + " and " +
                      std::to_string(std::max((*unused)->number, (*last)->number)) + " of the settings file " + file +
                      " both set " + platform::oneLine((*last)->key.toStdString()) + ": the value of line " +
                      std::to_string((*last)->number) + " is used, and that of line " +
                      std::to_string((*unused)->number) + " is not");
        first = last + 1;
    }
}

void nameWhatCannotBeUsed(const QString& path, const QByteArray& text, const QStringList& knownKeys) {
    const std::string file = platform::oneLine(path.toStdString());
    const auto lines = settingsLines(text);
    for (const SettingsLine& line : lines) {
        // A line of blanks only (a form feed) is a blank line to the user.
        if (line.kind == SettingsLine::Kind::other && !line.text.isEmpty())
            wrenlyLog("[Wrenly] Line " + std::to_string(line.number) + " of the settings file " + file + " is " +
                      settingTextForLog(line.text) +
                      ", which is neither a setting (key=value), a section nor a comment, and is not used");
        if (line.kind == SettingsLine::Kind::section && !line.passedOver.isEmpty())
            wrenlyLog("[Wrenly] Line " + std::to_string(line.number) + " of the settings file " + file + " has " +
                      settingTextForLog(line.passedOver) +
                      " after its section's \"]\", which is not used (a setting goes on a line of its own)");
    }
    nameRepeatedSettings(file, lines, knownKeys);
    // The names as Qt reads them ("%55" for "U", "\\" for "/"), from this
    // file alone, so that what is named unknown is exactly what goes unused.
    QStringList knownSections;
    for (const QString& key : knownKeys)
        if (const auto slash = key.lastIndexOf('/'); slash > 0) knownSections << key.left(slash);
    std::set<QString> named;
    for (const QString& key : QSettings(path, settingsFileFormat()).allKeys()) {
        if (knownKeys.contains(key)) continue;
        const auto slash = key.lastIndexOf('/');
        if (slash > 0 && !isKnownSection(key.left(slash), knownKeys)) {
            const QString section = key.left(slash);
            if (named.insert("[" + section + "]").second)
                wrenlyLog("[Wrenly] The settings file " + file + " has the section " +
                          platform::oneLine(("[" + section + "]").toStdString()) +
                          ", which Wrenly does not know: its settings are not used" +
                          caseHint(section, knownSections, "[", "]"));
            continue;
        }
        if (named.insert(key).second)
            wrenlyLog("[Wrenly] The settings file " + file + " has the setting " +
                      platform::oneLine(key.toStdString()) + ", which Wrenly does not know, and it is not used" +
                      caseHint(key, knownKeys, "", ""));
    }
}

}  // namespace

QSettings::Format settingsFileFormat() {
    static const QSettings::Format format = QSettings::registerFormat("conf", readWithoutComments, neverWrite);
    return format;
}

SettingsFile::SettingsFile(const QString& path, const QStringList& knownKeys, const QString& application)
    : path_(path) {
    const Contents contents = readContents(fs::path(path.toStdString()));
    if (contents.problem) {
        readable_ = false;
        const std::string line = "Wrenly cannot read its settings file " + platform::oneLine(path.toStdString()) +
                                 ": " + *contents.problem +
                                 ". It runs on the default settings until it is restarted and does not write to "
                                 "the file.";
        std::cerr << line << "\n";
        wrenlyLog("[Wrenly] " + line);
        standIn_.emplace();
        settings_ = std::make_unique<QSettings>(standIn_->filePath("defaults.conf"), settingsFileFormat());
        return;
    }
    // An application's settings are read as QSettings(application) reads
    // them: the system-wide file of the same name lies beneath the user's.
    settings_ = application.isEmpty()
                    ? std::make_unique<QSettings>(path, settingsFileFormat())
                    : std::make_unique<QSettings>(settingsFileFormat(), QSettings::UserScope, application);
    nameWhatCannotBeUsed(path, contents.bytes, knownKeys);
}

bool SettingsFile::setTopValue(const QString& key, const QString& value) {
    const std::string setting = platform::oneLine((key + "=" + value).toStdString());
    const std::string file = platform::oneLine(path_.toStdString());
    if (!readable_) {
        wrenlyLog("[Wrenly] " + setting + " is not written to the settings file " + file +
                  ", which Wrenly could not read when it started");
        return false;
    }
    const fs::path target = linkTarget(fs::path(path_.toStdString()));
    const Contents contents = readContents(target);
    if (contents.problem) {
        wrenlyLog("[Wrenly] " + setting + " is not written to the settings file " + file +
                  ", which cannot be read now: " + *contents.problem);
        return false;
    }
    const auto checked = checkedChange(contents.bytes, key, value);
    if (!checked) {
        wrenlyLog("[Wrenly] " + setting + " is not written to the settings file " + file +
                  ", which is left as it was: " + whyNotWritten(contents.bytes, key) + "; this session goes on with " +
                  setting + ", and the next one starts without it");
        return false;
    }
    const QByteArray& changed = *checked;
    if (contents.exists && changed == contents.bytes) return true;
    // A file the user made read-only, or one this user may not write, is
    // left as it is, though a copy could be renamed over it, and whoever
    // Wrenly runs as.
    struct stat status {};
    const bool readOnly = contents.exists && ::stat(target.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
    if (readOnly || (contents.exists && ::access(target.c_str(), W_OK) != 0)) {
        const std::string why = readOnly ? "it is read-only" : "it cannot be written: " + systemReason(errno);
        wrenlyLog("[Wrenly] " + setting + " is not written to the settings file " + file +
                  ", which is left as it was: " + why);
        return false;
    }
    if (const auto problem = replaceFile(target, changed)) {
        wrenlyLog("[Wrenly] " + setting + " could not be written to the settings file " + file +
                  ", which is left as it was: " + *problem);
        return false;
    }
    settings_->sync();  // reads the new file back
    return true;
}

bool SettingsFile::canSetTopValue(const QString& key, const QString& value) const {
    if (!readable_) return false;
    const Contents contents = readContents(linkTarget(fs::path(path_.toStdString())));
    if (contents.problem || checkedChange(contents.bytes, key, value)) return true;
    wrenlyLog("[Wrenly] " + platform::oneLine((key + "=" + value).toStdString()) +
              " cannot be written to the settings file " + platform::oneLine(path_.toStdString()) + ": " +
              whyNotWritten(contents.bytes, key) + "; until it is mended, the setting holds for one session at a time");
    return false;
}

}  // namespace rilo
