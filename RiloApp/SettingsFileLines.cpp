// Splitting the settings file into lines and changing one value in place.
#include "RiloApp/SettingsFileLines.h"

#include <QList>
#include <utility>

namespace rilo {

namespace {

constexpr const char* topSection = "General";

bool isTopSection(const QString& name) {
    return name.compare(QLatin1String(topSection), Qt::CaseInsensitive) == 0;
}

// Each line of `text` with its own line end, so that joining them gives `text`.
QList<QByteArray> linesWithEnds(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(start, next - start));
        start = next;
    }
    return lines;
}

bool isComment(const QByteArray& trimmed) {
    return trimmed.startsWith('#') || trimmed.startsWith(';');
}

// A line as a reader sees it: editors on some systems begin the file with a
// byte-order mark, which Qt's reader passes over, and so does this one.
QByteArray content(const QByteArray& line, bool first) {
    static constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
    return (first && line.startsWith(byteOrderMark) ? line.mid(3) : line).trimmed();
}

}  // namespace

std::vector<SettingsLine> settingsLines(const QByteArray& text) {
    std::vector<SettingsLine> lines;
    QString section = topSection;
    int number = 0;
    for (const QByteArray& raw : linesWithEnds(text)) {
        SettingsLine line;
        line.number = ++number;
        const QByteArray trimmed = content(raw, number == 1);
        line.text = QString::fromUtf8(trimmed);
        if (trimmed.isEmpty()) {
            line.kind = SettingsLine::Kind::blank;
        } else if (isComment(trimmed)) {
            line.kind = SettingsLine::Kind::comment;
        } else if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            line.kind = SettingsLine::Kind::section;
            const QString name = QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2)).trimmed();
            section = isTopSection(name) ? QString(topSection) : name;
            line.section = section;
        } else if (const qsizetype equals = trimmed.indexOf('='); equals > 0) {
            line.kind = SettingsLine::Kind::value;
            line.section = section;
            line.key = QString::fromUtf8(trimmed.left(equals)).trimmed();
        } else {
            line.kind = SettingsLine::Kind::other;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

QByteArray withoutComments(const QByteArray& text) {
    QByteArray kept;
    kept.reserve(text.size());
    bool first = true;
    for (const QByteArray& line : linesWithEnds(text)) {
        const bool comment = isComment(content(line, std::exchange(first, false)));
        if (!comment) {
            kept += line;
        } else if (line.endsWith('\n')) {
            kept += line.endsWith("\r\n") ? "\r\n" : "\n";
        }
    }
    return kept;
}

QByteArray withTopValue(const QByteArray& text, const QString& key, const QString& value) {
    QList<QByteArray> lines = linesWithEnds(text);
    const auto parsed = settingsLines(text);
    const QByteArray newValue = value.toUtf8();
    bool changed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const SettingsLine& line = parsed[static_cast<std::size_t>(i)];
        if (line.kind != SettingsLine::Kind::value || line.section != topSection || line.key != key) continue;
        QByteArray& raw = lines[i];
        const qsizetype equals = raw.indexOf('=');
        qsizetype valueStart = equals + 1;
        while (valueStart < raw.size() && (raw[valueStart] == ' ' || raw[valueStart] == '\t')) ++valueStart;
        const QByteArray end = raw.endsWith("\r\n") ? "\r\n" : raw.endsWith('\n') ? "\n" : "";
        raw = raw.left(valueStart) + newValue + end;
        changed = true;
    }
    if (changed) return lines.join();

    const QByteArray lineEnd = text.contains("\r\n") ? "\r\n" : "\n";
    const QByteArray added = key.toUtf8() + "=" + newValue + lineEnd;
    // Into the last [General] section, after its last line that is not blank.
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const SettingsLine& line = parsed[static_cast<std::size_t>(i)];
        if (line.kind == SettingsLine::Kind::section && line.section == topSection) header = i;
    }
    if (header >= 0) {
        qsizetype end = header + 1;
        while (end < lines.size() && parsed[static_cast<std::size_t>(end)].kind != SettingsLine::Kind::section) ++end;
        while (end - 1 > header && parsed[static_cast<std::size_t>(end - 1)].kind == SettingsLine::Kind::blank) --end;
        if (!lines[end - 1].endsWith('\n')) lines[end - 1] += lineEnd;
        lines.insert(end, added);
        return lines.join();
    }
    QByteArray result = lines.join();
    if (!result.isEmpty() && !result.endsWith('\n')) result += lineEnd;
    return result + "[" + topSection + "]" + lineEnd + added;
}

}  // namespace rilo
