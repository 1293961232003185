// The settings file, ~/.config/ai.getwrenly.wrenly.conf, that people write by
// hand and that Wrenly reads through one QSettings object. Opening it says
// what cannot be used, where the user will look: a file that exists but
// cannot be read on standard error too (the windows then act on the default
// settings, which would otherwise look like some other fault), and in the
// debug log each line that is no setting, section or comment, text after a
// section's "]", and each section or setting Wrenly does not know (a name
// that differs from a known one only in case included). Wrenly's own writes
// change only their own line and keep every other byte, and the link the
// file may be, as the user wrote them; a file that could not be read is never
// written.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace rilo {

// Qt's own reading of settings files, except that a line that begins with
// "#" is a comment, as it is for ";" (Qt would take "# sources=/old.ics" as
// a setting and let a quote in such a line run on into the lines after it).
// Qt never writes a file of this format: Wrenly's writes go through
// SettingsFile.
[[nodiscard]] QSettings::Format settingsFileFormat();

class SettingsFile {
public:
    // Reads the file at `path` (it need not exist) and names in the log what
    // it cannot use. `knownKeys` are the settings Wrenly reads, as QSettings
    // names them ("calendar/sources"; a key of [General] by itself). With an
    // `application`, whose user file `path` is, the settings are read as
    // QSettings(application) reads them, with the system-wide file of that
    // name (in $XDG_CONFIG_DIRS) for what the user's does not set.
    SettingsFile(const QString& path, const QStringList& knownKeys, const QString& application = {});
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // What Wrenly reads: the file's settings, or none for a session in which
    // the file could not be read.
    [[nodiscard]] QSettings& settings() { return *settings_; }
    [[nodiscard]] const QString& path() const { return path_; }

    // Sets `key` of [General] to `value` in the file, in the first way of
    // withTopValue whose reading gives every other setting as the file gave
    // it: a new copy beside the file a link leads to, with that file's mode,
    // is renamed over it, and the settings read it back. False, with a
    // debug-log line and the file as it was, when the file could not be read
    // at the start or now, no way reads as it should, or the copy could not
    // be written in full.
    bool setTopValue(const QString& key, const QString& value);
    // Whether setTopValue would find a way to set `key` to `value` in the
    // file as it is now; when it would not, the debug log names the line
    // that keeps it out. Writes nothing.
    bool canSetTopValue(const QString& key, const QString& value) const;

private:
    QString path_;
    bool readable_ = true;
    std::optional<QTemporaryDir> standIn_;  // holds the settings of a session without the file
    std::unique_ptr<QSettings> settings_;
};

}  // namespace rilo
