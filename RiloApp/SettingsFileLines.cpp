// Splitting the settings file into lines as Qt's reader does, and changing
// one value in it.
#include "RiloApp/SettingsFileLines.h"

#include <QByteArrayView>
#include <QStringView>
#include <algorithm>

namespace rilo {

namespace {

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

// What Qt's reader passes over before a line (not the other blanks that
// trimming removes: a line may begin with a form feed, and is then no
// section and no comment).
bool isSkipped(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBreak(char c) {
    return c == '\n' || c == '\r';
}

qsizetype startAfterByteOrderMark(const QByteArray& text) {
    return text.startsWith(byteOrderMark) ? qsizetype(sizeof byteOrderMark - 1) : 0;
}

// The length of the line break at `at`: a carriage return and a line feed
// are one, as editors count them.
qsizetype breakLength(const QByteArray& text, qsizetype at) {
    if (at >= text.size() || !isBreak(text[at])) return 0;
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// A name as Qt's reader takes it: "\" for "/", "%XX" and "%UXXXX" for the
// character of that code, and any other "%" as it is.
QString nameAsRead(const QByteArray& written) {
    const QString decoded = QString::fromUtf8(written);
    QString name;
    name.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar c = decoded[i];
        if (c == u'\\') {
            name += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == decoded.size() - 1) {
            name += c;
            ++i;
            continue;
        }
        const bool wide = decoded[i + 1] == u'U';
        const qsizetype first = i + (wide ? 2 : 1);
        const qsizetype digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code =
            first + digits <= decoded.size() ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            name += u'%';
            ++i;
            continue;
        }
        name += QChar(code);
        i = first + digits;
    }
    return name;
}

// Blanks before a comment on its written line: Qt's reader passes over only
// spaces and tabs, and a form feed or vertical tab before a ";" makes a line
// of its own that holds nothing.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// Where Qt's reader ends the line that begins at `begin`, its first "="
// outside quotes (-1 when none), and why it goes on into the written lines
// after its own: a line break inside quotes or after a backslash is part of
// the line.
struct LineEnd {
    qsizetype end = 0;
    qsizetype equals = -1;
    SettingsLine::RunsOn runsOn = SettingsLine::RunsOn::no;
};

LineEnd lineEndAndEquals(const QByteArray& text, qsizetype begin) {
    const qsizetype size = text.size();
    bool quoted = false;
    LineEnd line;
    // After the first line break that is part of the line, and why it is.
    qsizetype ownEnd = -1;
    SettingsLine::RunsOn why = SettingsLine::RunsOn::no;
    qsizetype i = begin;
    while (i < size) {
        const char c = text[i];
        if (!quoted && (isBreak(c) || c == ';')) break;
        ++i;
        if (isBreak(c)) {
            if (ownEnd < 0) {
                ownEnd = i - 1 + breakLength(text, i - 1);
                why = SettingsLine::RunsOn::openQuote;
            }
        } else if (c == '=' && !quoted && line.equals < 0) {
            line.equals = i - 1;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i < size) {
            // The escaped character, and a line break of two with it.
            const char escaped = text[i++];
            if (i < size && ((escaped == '\n' && text[i] == '\r') || (escaped == '\r' && text[i] == '\n'))) ++i;
            if (isBreak(escaped) && ownEnd < 0) {
                ownEnd = i;
                why = SettingsLine::RunsOn::closingBackslash;
            }
        }
    }
    line.end = i;
    // A quote left open, or a closing backslash, followed by nothing but
    // blank lines takes nothing the user wrote on another line.
    if (ownEnd >= 0 && std::any_of(text.begin() + ownEnd, text.begin() + i, [](char c) { return !isSkipped(c); }))
        line.runsOn = why;
    return line;
}

// `text` with each "#" that begins a comment made a ";". Qt's reader is
// followed through the text: a "#" first on a written line, after blanks,
// is a comment unless a quote is open there, as a ";" would be: at the start
// of a line, and after a line that ends with a backslash, where a ";" ends
// the line and begins a comment. A comment runs to the end of its written
// line, whatever it holds.
QByteArray withQtComments(const QByteArray& text) {
    QByteArray read = text;
    const qsizetype size = read.size();
    bool quoted = false;
    const auto writtenLineBegins = [&](qsizetype at) {
        if (quoted) return;
        while (at < size && isBlank(read[at])) ++at;
        if (at < size && read[at] == '#') read[at] = ';';
    };
    qsizetype i = startAfterByteOrderMark(read);
    writtenLineBegins(i);
    while (i < size) {
        const char c = read[i++];
        if (isBreak(c)) {
            writtenLineBegins(i);
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            while (i < size && !isBreak(read[i])) ++i;
        } else if (c == '\\' && i < size) {
            const char escaped = read[i++];
            if (i < size && ((escaped == '\n' && read[i] == '\r') || (escaped == '\r' && read[i] == '\n'))) ++i;
            if (isBreak(escaped)) writtenLineBegins(i);
        }
    }
    return read;
}

}  // namespace

std::vector<SettingsLine> settingsLines(const QByteArray& text) {
    // Split as Qt splits the text it is given, with "#" comments made its own.
    const QByteArray read = withQtComments(text);
    std::vector<SettingsLine> lines;
    const qsizetype size = read.size();
    qsizetype position = startAfterByteOrderMark(read);
    int number = 1;
    qsizetype counted = 0;  // line breaks before here are in `number`
    const auto numberAt = [&](qsizetype at) {
        while (counted < at) {
            const qsizetype length = breakLength(read, counted);
            if (length > 0 && counted + length <= at) {
                ++number;
                counted += length;
            } else {
                ++counted;
            }
        }
        return number;
    };
    bool top = true;
    QString sectionKey;
    for (;;) {
        while (position < size && isSkipped(read[position])) ++position;
        if (position == size) break;
        // Blanks before a comment are no line of their own to the user.
        qsizetype blanks = position;
        while (blanks < size && isBlank(read[blanks])) ++blanks;
        if (blanks < size && read[blanks] == ';') position = blanks;
        SettingsLine line;
        line.begin = position;
        line.number = numberAt(position);
        if (read[position] == ';') {
            line.kind = SettingsLine::Kind::comment;
            line.end = position;
            while (line.end < size && !isBreak(read[line.end])) ++line.end;
        } else {
            const LineEnd readTo = lineEndAndEquals(read, position);
            line.end = readTo.end;
            line.runsOn = readTo.runsOn;
            const QByteArray written = read.mid(position, line.end - position);
            if (written.startsWith('[')) {
                line.kind = SettingsLine::Kind::section;
                const qsizetype close = written.indexOf(']');
                line.closed = close >= 0;
                const QByteArray name = written.mid(1, (line.closed ? close : written.size()) - 1).trimmed();
                if (line.closed) line.passedOver = QString::fromUtf8(written.mid(close + 1).trimmed());
                top = name.compare("general", Qt::CaseInsensitive) == 0;
                // "[%General]" is how Qt's writer names a section "General" that is not the top one.
                line.name = top                                                  ? QString("General")
                            : name.compare("%general", Qt::CaseInsensitive) == 0 ? QString::fromLatin1(name.mid(1))
                                                                                 : nameAsRead(name);
                sectionKey = top ? QString() : line.name + "/";
            } else if (readTo.equals >= 0) {
                line.kind = SettingsLine::Kind::value;
                line.name = nameAsRead(read.mid(position, readTo.equals - position).trimmed());
                line.sectionKey = sectionKey;
                line.key = sectionKey + line.name;
                line.valueBegin = readTo.equals + 1;
                while (line.valueBegin < line.end && (read[line.valueBegin] == ' ' || read[line.valueBegin] == '\t'))
                    ++line.valueBegin;
            } else {
                line.kind = SettingsLine::Kind::other;
            }
        }
        line.top = top;
        line.text = QString::fromUtf8(text.mid(line.begin, line.end - line.begin).trimmed());
        line.lineEnd = line.end;
        while (line.lineEnd < size && !isBreak(read[line.lineEnd])) ++line.lineEnd;
        line.lineEnd += breakLength(read, line.lineEnd);
        position = line.end;
        lines.push_back(std::move(line));
    }
    return lines;
}

QByteArray withoutComments(const QByteArray& text) {
    return withQtComments(text);
}

std::vector<QByteArray> withTopValue(const QByteArray& text, const QString& key, const QString& value) {
    const auto lines = settingsLines(text);
    const QByteArray newValue = value.toUtf8();
    const QByteArray added = key.toUtf8() + "=" + newValue;
    // New lines end as the file's lines do.
    const auto firstBreak = std::find_if(text.begin(), text.end(), isBreak);
    const QByteArray lineBreak =
        firstBreak == text.end() ? QByteArray("\n")
                                 : text.mid(firstBreak - text.begin(), breakLength(text, firstBreak - text.begin()));
    const bool endsWithBreak = !text.isEmpty() && isBreak(text.back());
    std::vector<QByteArray> ways;

    // Copied piece by piece: a file of many such lines is changed in one pass.
    QByteArray changed;
    qsizetype copied = 0;
    bool found = false;
    for (const SettingsLine& line : lines) {
        if (line.kind != SettingsLine::Kind::value || !line.top || line.name != key) continue;
        // Its value goes on into lines that are not the flag's.
        if (line.runsOn != SettingsLine::RunsOn::no) continue;
        // A quote left open at the end of the file keeps its line break.
        qsizetype valueEnd = line.valueBegin;
        while (valueEnd < line.end && !isBreak(text[valueEnd])) ++valueEnd;
        while (valueEnd > line.valueBegin && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t')) --valueEnd;
        changed.append(text.mid(copied, line.valueBegin - copied)).append(newValue);
        copied = valueEnd;
        found = true;
    }
    if (found) ways.push_back(changed.append(text.mid(copied)));

    // After the last line of the last [General] section, where no line could
    // be changed in place.
    const auto header = std::find_if(lines.rbegin(), lines.rend(), [](const SettingsLine& line) {
        return line.kind == SettingsLine::Kind::section && line.top;
    });
    if (!found && header != lines.rend()) {
        auto last = header.base() - 1;
        while (last + 1 != lines.end() && (last + 1)->kind != SettingsLine::Kind::section) ++last;
        const qsizetype at = last->lineEnd;
        if (at > 0 && isBreak(text[at - 1])) {
            // With the line break of the line it follows.
            const qsizetype ownBreak = at >= 2 && text[at - 2] == '\r' && text[at - 1] == '\n' ? at - 2 : at - 1;
            ways.push_back(text.left(at) + added + text.mid(ownBreak, at - ownBreak) + text.mid(at));
        } else {
            ways.push_back(text.left(at) + lineBreak + added + lineBreak + text.mid(at));
        }
    }

    ways.push_back(text + (text.isEmpty() || endsWithBreak ? "" : lineBreak) + "[General]" + lineBreak + added +
                   lineBreak);

    const qsizetype start = startAfterByteOrderMark(text);
    ways.push_back(text.left(start) + added + lineBreak + text.mid(start));

    std::vector<QByteArray> distinct;
    for (QByteArray& way : ways)
        if (std::find(distinct.begin(), distinct.end(), way) == distinct.end()) distinct.push_back(std::move(way));
    return distinct;
}

namespace {

// A written line: its bytes up to its line break, and the break.
struct WrittenLine {
    QByteArrayView content;
    QByteArrayView lineBreak;
    bool keyLine = false;  // a line of the top section's key that stays on this line
};

std::vector<WrittenLine> writtenLines(const QByteArray& text, const QString& key) {
    std::vector<WrittenLine> written;
    qsizetype at = startAfterByteOrderMark(text);
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && !isBreak(text[end])) ++end;
        const qsizetype length = breakLength(text, end);
        written.push_back({QByteArrayView(text).sliced(at, end - at), QByteArrayView(text).sliced(end, length)});
        at = end + length;
    }
    for (const SettingsLine& line : settingsLines(text))
        if (line.kind == SettingsLine::Kind::value && line.top && line.key == key &&
            line.runsOn == SettingsLine::RunsOn::no)
            if (line.number <= qsizetype(written.size())) written[line.number - 1].keyLine = true;
    return written;
}

}  // namespace

bool keepsOtherLines(const QByteArray& before, const QByteArray& after, const QString& key, const QString& value) {
    if (before.startsWith(byteOrderMark) != after.startsWith(byteOrderMark)) return false;
    const auto old = writtenLines(before, key);
    const auto now = writtenLines(after, key);
    const QByteArray added = key.toUtf8() + "=" + value.toUtf8();
    const auto kept = [&](std::size_t i, std::size_t j) {
        // The last line may get the line break it lacked.
        const bool sameBreak = old[i].lineBreak == now[j].lineBreak ||
                               (old[i].lineBreak.isEmpty() && i + 1 == old.size() && !now[j].lineBreak.isEmpty());
        return sameBreak && (old[i].content == now[j].content || (old[i].keyLine && now[j].keyLine));
    };
    const auto isAdded = [&](std::size_t j) { return now[j].content == "[General]" || now[j].content == added; };
    // Which lines of `before` may have been matched by the lines of `after`
    // so far, each kept or changed in order, every other line of `after`
    // added. Few lines are added, so few stay possible at once.
    std::vector<std::size_t> possible{0};
    for (std::size_t j = 0; j < now.size() && !possible.empty(); ++j) {
        std::vector<std::size_t> next;
        const auto keep = [&](std::size_t i) {
            // Enough lines must be left in `after` for those left in `before`.
            if (old.size() - i <= now.size() - (j + 1) && std::find(next.begin(), next.end(), i) == next.end())
                next.push_back(i);
        };
        for (const std::size_t i : possible) {
            if (i < old.size() && kept(i, j)) keep(i + 1);
            if (isAdded(j)) keep(i);
        }
        possible = std::move(next);
    }
    return std::find(possible.begin(), possible.end(), old.size()) != possible.end();
}

}  // namespace rilo
