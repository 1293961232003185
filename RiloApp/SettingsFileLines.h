// The lines of the settings file as its reader sees them, and the one change
// Wrenly makes to them: people write this file by hand, with comments, blank
// lines and their own order, and all of that is theirs to keep. Lines are
// split at line feeds; a carriage return before one belongs to the line's end.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace rilo {

struct SettingsLine {
    enum class Kind { blank, comment, section, value, other };
    Kind kind = Kind::blank;
    int number = 0;   // from 1
    QString section;  // a section's name, or the section a value is in ("General" before any)
    QString key;      // a value's key as written, without surrounding blanks
    QString text;     // the whole line, without surrounding blanks
};

// Every line of `text`. A line whose first character (after blanks) is "#"
// or ";" is a comment, whatever follows; "[name]" is a section, "General"
// in any case naming the top one; a line with "=" is a value.
[[nodiscard]] std::vector<SettingsLine> settingsLines(const QByteArray& text);

// `text` with each comment line emptied and every other byte kept, so that
// nothing in a comment (a quote, an "=", a closing backslash) reaches a
// reader that does not know "#" comments, and line numbers stay the same.
[[nodiscard]] QByteArray withoutComments(const QByteArray& text);

// `text` with `key` of the top section ([General], or before any section)
// set to `value`: each line that sets it keeps what precedes its value and
// its line end and gets the new value; when none does, the line is added at
// the end of the last [General] section, or "[General]" and the line at the
// end of the file when it has none. Every other byte stays as it was.
[[nodiscard]] QByteArray withTopValue(const QByteArray& text, const QString& key, const QString& value);

}  // namespace rilo
