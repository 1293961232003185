// The lines of the settings file as Qt's reader of its format splits them,
// and the one change Wrenly makes to them: people write this file by hand,
// with comments, blank lines and their own order, and all of that is theirs
// to keep. Wrenly reads the file through Qt's reader, so any other split
// would name, blank or change lines other than the ones Qt reads.
//
// Qt's reader ends a line at a line feed, a carriage return or both, but not
// inside double quotes or right after a backslash; a ";" outside quotes
// begins a comment that runs to the end of the written line; a line that
// begins with "[" names a section up to its first "]" (or its end), and the
// rest of it is passed over. Wrenly adds one rule: a "#" that begins a
// written line (after blanks, outside quotes) is a comment wherever a ";"
// there would be one, also after a line that ends with a backslash or after
// a form feed.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace rilo {

struct SettingsLine {
    enum class Kind { comment, section, value, other };
    // Why the reader goes on past the written line it begins on.
    enum class RunsOn { no, openQuote, closingBackslash };
    Kind kind = Kind::other;
    RunsOn runsOn = RunsOn::no;
    int number = 0;            // the written line it begins on, from 1
    qsizetype begin = 0;       // its first byte, after blanks
    qsizetype end = 0;         // where the reader ends it (a line break, a ";" or the end of the text)
    qsizetype lineEnd = 0;     // after the line break of the written line it ends on
    qsizetype valueBegin = 0;  // a value's first byte after "=" and blanks
    bool top = false;          // a value or other line before any section or in [General]
    bool closed = true;        // a section line with its "]"
    QString name;              // a section's or value's name as Qt reads it ("%55" as "U", "\" as "/")
    QString key;               // a value's key as Qt lists it ("calendar/sources"; a top one by its name)
    QString sectionKey;        // for a value, its section as Qt orders them ("" for the top one)
    QString text;              // the line as written, without surrounding blanks
    QString passedOver;        // what follows a section's "]" on its line, without surrounding blanks
};

// Every line of `text` that is not blank, as Qt's reader splits them.
[[nodiscard]] std::vector<SettingsLine> settingsLines(const QByteArray& text);

// `text` as Qt's reader is to read it: each "#" that begins a comment is a
// ";", which Qt takes for one, and every other byte is kept, so that nothing
// in a comment (a quote, an "=", a closing backslash) reaches the values and
// the lines keep their places. A "#" elsewhere (after a value, inside quotes)
// stays part of what it is in.
[[nodiscard]] QByteArray withoutComments(const QByteArray& text);

// `text` with `key` of the top section ([General], or before any section)
// set to `value`, in each way to try, the first one first:
// - each line that sets it keeps what precedes its value and what follows
//   it, and gets the new value; when none does, the line is added after the
//   last line of the last [General] section;
// - "[General]" and the line added at the end of the file;
// - the line added as the file's first, after a byte-order mark.
// A line whose value runs on past its written line (a quote left open, a
// closing backslash) is not changed in place: the lines it runs on into are
// the user's. Every other byte stays as it was. Which one reads as it should
// is for the caller to find out by reading it.
[[nodiscard]] std::vector<QByteArray> withTopValue(const QByteArray& text, const QString& key, const QString& value);

// Whether `after` keeps every written line of `before` byte for byte, but for
// lines of the top section's `key` that stay on their written line, each of
// which may become another such line, and adds no line but "[General]" and
// `key`=`value` (and a line break after a last line without one). A change
// that passes loses nothing the user wrote, whatever it reads as.
[[nodiscard]] bool keepsOtherLines(const QByteArray& before, const QByteArray& after, const QString& key,
                                   const QString& value);

}  // namespace rilo
