// Splitting the settings file into lines as Qt's reader does, and changing
// one value in it.
#include "RiloApp/SettingsFileLines.h"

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

// Where Qt's reader ends the line that begins at `begin`, and its first "="
// outside quotes (-1 when none).
std::pair<qsizetype, qsizetype> lineEndAndEquals(const QByteArray& text, qsizetype begin) {
    const qsizetype size = text.size();
    bool quoted = false;
    qsizetype equals = -1;
    qsizetype i = begin;
    while (i < size) {
        const char c = text[i];
        if (!quoted && (isBreak(c) || c == ';')) break;
        ++i;
        if (c == '=' && !quoted && equals < 0) {
            equals = i - 1;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i < size) {
            // The escaped character, and a line break of two with it.
            const char escaped = text[i++];
            if (i < size && ((escaped == '\n' && text[i] == '\r') || (escaped == '\r' && text[i] == '\n'))) ++i;
        }
    }
    return {i, equals};
}

}  // namespace

std::vector<SettingsLine> settingsLines(const QByteArray& text) {
    std::vector<SettingsLine> lines;
    const qsizetype size = text.size();
    qsizetype position = startAfterByteOrderMark(text);
    int number = 1;
    qsizetype counted = 0;  // line breaks before here are in `number`
    const auto numberAt = [&](qsizetype at) {
        while (counted < at) {
            const qsizetype length = breakLength(text, counted);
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
    for (;;) {
        while (position < size && isSkipped(text[position])) ++position;
        if (position == size) break;
        SettingsLine line;
        line.begin = position;
        line.number = numberAt(position);
        if (text[position] == ';' || text[position] == '#') {
            line.kind = SettingsLine::Kind::comment;
            line.end = position;
            while (line.end < size && !isBreak(text[line.end])) ++line.end;
        } else {
            const auto [end, equals] = lineEndAndEquals(text, position);
            line.end = end;
            const QByteArray written = text.mid(position, end - position);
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
            } else if (equals >= 0) {
                line.kind = SettingsLine::Kind::value;
                line.name = nameAsRead(text.mid(position, equals - position).trimmed());
                line.valueBegin = equals + 1;
                while (line.valueBegin < end && (text[line.valueBegin] == ' ' || text[line.valueBegin] == '\t'))
                    ++line.valueBegin;
            } else {
                line.kind = SettingsLine::Kind::other;
            }
        }
        line.top = top;
        line.text = QString::fromUtf8(text.mid(line.begin, line.end - line.begin).trimmed());
        line.lineEnd = line.end;
        while (line.lineEnd < size && !isBreak(text[line.lineEnd])) ++line.lineEnd;
        line.lineEnd += breakLength(text, line.lineEnd);
        position = line.end;
        lines.push_back(std::move(line));
    }
    return lines;
}

QByteArray withoutComments(const QByteArray& text) {
    QByteArray kept = text;
    for (const SettingsLine& line : settingsLines(text))
        if (line.kind == SettingsLine::Kind::comment && text[line.begin] == '#') kept[line.begin] = ';';
    return kept;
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
        qsizetype valueEnd = line.end;
        while (valueEnd > line.valueBegin && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t')) --valueEnd;
        changed.append(text.mid(copied, line.valueBegin - copied)).append(newValue);
        copied = valueEnd;
        found = true;
    }
    if (found) ways.push_back(changed.append(text.mid(copied)));

    // After the last line of the last [General] section.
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

}  // namespace rilo
