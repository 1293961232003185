// Wrenly's own reading of the settings file, and its one write to it, against
// Qt's reader of the format: every expected reading here is Qt's, each from a
// file of its own name (Qt reads a name again only when its size or time
// changes).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "RiloApp/CalendarSettings.h"
#include "RiloApp/ServiceSettings.h"
#include "RiloApp/SettingsFileDefaults.h"
#include "RiloApp/SettingsFileLines.h"

using namespace rilo;

namespace {

const QString flag = "wrenly.onboarding.completed";
const QStringList knownKeys{flag, serviceBaseURLKey, calendarSourcesKey, useDesktopCalendarServiceKey};

// Each key with its value's type and text. Qt lists a key of a section with
// no name ("[]") as "/key", but asking for it by that name reads the
// top-level key ("a//b" reads "a/b"): it is no setting of its own.
using Reading = std::map<std::string, std::string>;

Reading readingOf(const QSettings& settings) {
    Reading reading;
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith('/') || key.endsWith('/') || key.contains("//")) continue;
        const QVariant value = settings.value(key);
        const QString text =
            value.typeId() == QMetaType::QStringList ? value.toStringList().join("\" \"") : value.toString();
        reading[key.toStdString()] =
            std::string(value.typeName() ? value.typeName() : "none") + " \"" + text.toStdString() + "\"";
    }
    return reading;
}

Reading withFlag(Reading reading) {
    reading[flag.toStdString()] = "QString \"true\"";
    return reading;
}

std::string shown(const QByteArray& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\r')
            result += "\\r";
        else if (c == '\t')
            result += "\\t";
        else
            result += c;
    }
    return result;
}

class Files {
public:
    // A file of a name no read has used.
    QString fresh(const QByteArray& text) {
        const QString path = folder_.filePath(QString("%1.conf").arg(++count_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    QSettings::Status qtStatus(const QByteArray& text) { return QSettings(fresh(text), QSettings::IniFormat).status(); }
    Reading qt(const QByteArray& text) { return readingOf(QSettings(fresh(text), QSettings::IniFormat)); }
    Reading wrenly(const QByteArray& text) {
        SettingsFile file(fresh(text), knownKeys);
        return readingOf(file.settings());
    }
    // The file's bytes after Wrenly has set the flag in it.
    QByteArray withFlagWritten(const QByteArray& text) {
        const QString path = fresh(text);
        {
            SettingsFile file(path, knownKeys);
            SettingsFileDefaults defaults(file);
            defaults.setBool(flag.toStdString(), true);
            EXPECT_TRUE(defaults.boolForKey(flag.toStdString()));
        }
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

private:
    QTemporaryDir folder_;
    int count_ = 0;
};

// Wrenly's reading of `text` and of what its write makes of it, against Qt's.
// A file with "#" in it is read by Qt otherwise (Qt knows only ";" comments):
// Qt reads `twin`, the same file with ";" for each "#" comment, as Wrenly
// reads `text`, and Wrenly's write must keep its reading. Where the flag
// cannot be written the file is to stay as it was.
void expectReadAndWrittenAsQtReads(Files& files, const QByteArray& text,
                                   const std::optional<QByteArray>& expected = std::nullopt,
                                   const QByteArray& twin = {}, bool flagWritten = true) {
    SCOPED_TRACE("the file: " + shown(text));
    const bool qtComments = !text.contains('#');
    const Reading before = files.wrenly(text);
    if (qtComments) {
        EXPECT_EQ(before, files.qt(text));
    } else if (!twin.isEmpty()) {
        EXPECT_EQ(before, files.qt(twin)) << "as Qt reads " << shown(twin);
    }

    const QByteArray written = files.withFlagWritten(text);
    SCOPED_TRACE("written: " + shown(written));
    if (expected) {
        EXPECT_EQ(shown(written), shown(*expected));
    }
    EXPECT_EQ(files.wrenly(written), flagWritten ? withFlag(before) : before);
    if (qtComments) {
        EXPECT_EQ(files.qt(written), flagWritten ? withFlag(files.qt(text)) : files.qt(text));
    }
}

// The reading with "#" and ";" taken as one mark, for a file and its twin
// made piece by piece, where a "#" inside quotes is no comment and stays
// part of a value, as the ";" of its twin does.
Reading marksAlike(const Reading& reading) {
    Reading alike;
    for (const auto& [written, read] : reading) {
        std::string key = written, value = read;
        std::replace(key.begin(), key.end(), '#', ';');
        std::replace(value.begin(), value.end(), '#', ';');
        alike[key] = value;
    }
    return alike;
}

// Where Wrenly's lines of `text` begin and end, and what they are, against
// those of its twin.
void expectSplitAsItsTwin(const QByteArray& text, const QByteArray& twin) {
    SCOPED_TRACE("the file: " + shown(text) + " and its twin " + shown(twin));
    const auto place = [](const QByteArray& of) {
        std::vector<std::tuple<int, qsizetype, qsizetype, SettingsLine::Kind>> places;
        for (const SettingsLine& line : settingsLines(of))
            places.emplace_back(line.number, line.begin, line.end, line.kind);
        return places;
    };
    EXPECT_EQ(place(text), place(twin));
}

// The lines Wrenly splits a file into, each set apart, read by Qt as the file
// itself; the names Wrenly gives their settings are the ones Qt reads; and Qt
// finds fault exactly with a "[" line without its "]".
void expectSplitAsQtSplits(Files& files, const QByteArray& text) {
    SCOPED_TRACE("the file: " + shown(text));
    QByteArray apart;
    std::set<std::string> names;
    QString section;
    bool unclosed = false;
    for (const SettingsLine& line : settingsLines(text)) {
        if (line.kind == SettingsLine::Kind::comment) continue;
        // Two line feeds: a closing backslash takes at most one.
        if (!apart.isEmpty()) apart += "\n\n";
        apart += text.mid(line.begin, line.end - line.begin);
        if (line.kind == SettingsLine::Kind::section) {
            section = line.top ? QString() : line.name + "/";
            unclosed = unclosed || !line.closed;
        }
        if (line.kind == SettingsLine::Kind::value) names.insert((section + line.name).toStdString());
    }
    const Reading qt = files.qt(text);
    EXPECT_EQ(files.qt(apart), qt) << shown(apart);
    std::set<std::string> qtNames;
    for (const QString& key : QSettings(files.fresh(text), QSettings::IniFormat).allKeys())
        qtNames.insert(key.toStdString());
    EXPECT_EQ(names, qtNames);
    EXPECT_EQ(files.qtStatus(text) == QSettings::FormatError, unclosed);
}

struct Row {
    const char* name;
    QByteArray text;
    QByteArray written;
    QByteArray twin = {};  // with "#" comments: the same file with ";" for each
    bool flagWritten = true;
};

// Files as people write them by hand, and where the flag goes in each.
const Row rows[] = {
    {"a section line with a comment after it",
     "[General]\n#wrenly.onboarding.completed=true\n\n[calendar] ; my calendars\nsources=~/work.ics\n",
     "[General]\n#wrenly.onboarding.completed=true\nwrenly.onboarding.completed=true\n\n[calendar] ; my "
     "calendars\nsources=~/work.ics\n"},
    {"line ends of a lone carriage return",
     "; Wrenly settings\r[calendar]\rsources=~/work.ics, ~/home.ics\r[service]\rbaseURL=https://staging.example.com\r",
     "; Wrenly settings\r[calendar]\rsources=~/work.ics, ~/home.ics\r[service]\rbaseURL=https://staging.example.com\r"
     "[General]\rwrenly.onboarding.completed=true\r"},
    {"line feeds", "[General]\ntheme=dark\n\n[calendar]\nsources=~/a.ics\n",
     "[General]\ntheme=dark\nwrenly.onboarding.completed=true\n\n[calendar]\nsources=~/a.ics\n"},
    {"carriage returns and line feeds",
     "[calendar]\r\nsources=~/a.ics\r\n[general]\r\nwrenly.onboarding.completed = no\r\n",
     "[calendar]\r\nsources=~/a.ics\r\n[general]\r\nwrenly.onboarding.completed = true\r\n"},
    {"mixed line ends", "[calendar]\r\nsources=~/a.ics\r[General]\ntheme=dark\r\n",
     "[calendar]\r\nsources=~/a.ics\r[General]\ntheme=dark\r\nwrenly.onboarding.completed=true\r\n"},
    {"a byte-order mark",
     "\xEF\xBB\xBF"
     "[General]\r\nwrenly.onboarding.completed=false\r\n",
     "\xEF\xBB\xBF"
     "[General]\r\nwrenly.onboarding.completed=true\r\n"},
    {"a byte-order mark before a file without [General]",
     "\xEF\xBB\xBF"
     "[calendar]\nsources=~/a.ics",
     "\xEF\xBB\xBF"
     "[calendar]\nsources=~/a.ics\n[General]\nwrenly.onboarding.completed=true\n"},
    {"text after a section's ]", "[calendar] sources=~/lost.ics\nuseDesktopService=no\n[General] ; mine\ntheme=dark\n",
     "[calendar] sources=~/lost.ics\nuseDesktopService=no\n[General] ; "
     "mine\ntheme=dark\nwrenly.onboarding.completed=true\n"},
    {"[General] in another case", "[GENERAL]\nwrenly.onboarding.completed=0\n[calendar]\nsources=~/a.ics\n",
     "[GENERAL]\nwrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n"},
    {"comment lines",
     "; one\n# two\n[General]\n;wrenly.onboarding.completed=true\n  # wrenly.onboarding.completed=\"true\n"
     "theme=dark ; a comment\n[calendar]\n# sources=/old.ics\nsources=~/a.ics\n",
     "; one\n# two\n[General]\n;wrenly.onboarding.completed=true\n  # wrenly.onboarding.completed=\"true\n"
     "theme=dark ; a comment\nwrenly.onboarding.completed=true\n[calendar]\n# sources=/old.ics\nsources=~/a.ics\n"},
    {"a ; after a value", "[General]\nwrenly.onboarding.completed = no ; not yet\n",
     "[General]\nwrenly.onboarding.completed = true ; not yet\n"},
    {"quoted values with ; and = in them", "[calendar]\nsources=\"~/a;b.ics\"\n[General]\nq=\"a=b;c\" ; said\n",
     "[calendar]\nsources=\"~/a;b.ics\"\n[General]\nq=\"a=b;c\" ; said\nwrenly.onboarding.completed=true\n"},
    {"a quote left open in the middle",
     "[General]\nnote=\"one\n[calendar]\ntwo\" ; closed two lines on\n[calendar]\nsources=~/a.ics\n",
     "[General]\nnote=\"one\n[calendar]\ntwo\" ; closed two lines "
     "on\nwrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n"},
    {"a quote left open at the end", "[calendar]\nsources=~/a.ics\n[General]\nnote=\"never closed\n",
     "wrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n[General]\nnote=\"never closed\n"},
    {"a closing backslash in the middle", "[General]\nnote=one\\\n[calendar]\n[calendar]\nsources=~/a.ics\n",
     "[General]\nnote=one\\\n[calendar]\nwrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n"},
    {"a closing backslash at the end", "[calendar]\r\nsources=~/a.ics\\\r\n",
     "wrenly.onboarding.completed=true\r\n[calendar]\r\nsources=~/a.ics\\\r\n"},
    {"a [ line without ] in the middle", "[calendar\nsources=~/a.ics\n[General]\ntheme=dark\n",
     "[calendar\nsources=~/a.ics\n[General]\ntheme=dark\nwrenly.onboarding.completed=true\n"},
    {"a [ line without ] at the end", "[General]\ntheme=dark\n[calendar",
     "[General]\ntheme=dark\nwrenly.onboarding.completed=true\n[calendar"},
    {"a section with no name", "[]\nwrenly.onboarding.completed=false\n",
     "[]\nwrenly.onboarding.completed=false\n[General]\nwrenly.onboarding.completed=true\n"},
    {"a [ line alone", "[\ntheme=dark\n", "[\ntheme=dark\n[General]\nwrenly.onboarding.completed=true\n"},
    {"%-escaped keys", "[General]\nwrenly%2Eonboarding%2Ecompleted=no\n[calendar]\nuse%44esktopService=no\n",
     "[General]\nwrenly%2Eonboarding%2Ecompleted=true\n[calendar]\nuse%44esktopService=no\n"},
    {"the flag in another section", "[calendar]\nwrenly.onboarding.completed=true\nsources=~/a.ics\n",
     "[calendar]\nwrenly.onboarding.completed=true\nsources=~/a.ics\n[General]\nwrenly.onboarding.completed=true\n"},
    {"the flag before any section", "wrenly.onboarding.completed=no\n[calendar]\nsources=~/a.ics\n",
     "wrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n"},
    {"the flag already set", "[General]\nwrenly.onboarding.completed=true\n",
     "[General]\nwrenly.onboarding.completed=true\n"},
    {"no file yet", "", "[General]\nwrenly.onboarding.completed=true\n"},
    // A value that runs on past its line is not the flag's own line to change.
    {"a quote left open on the flag's line",
     "[General]\nwrenly.onboarding.completed=\"false\n[calendar]\nsources=~/a.ics\n",
     "[General]\nwrenly.onboarding.completed=\"false\n[calendar]\nsources=~/a.ics\n",
     {},
     false},
    {"a closing backslash on the flag's line",
     "[General]\nwrenly.onboarding.completed=false\\\ntheme=dark\n[calendar]\nsources=~/a.ics\n",
     "[General]\nwrenly.onboarding.completed=false\\\ntheme=dark\nwrenly.onboarding.completed=true\n"
     "[calendar]\nsources=~/a.ics\n"},
    {"a quote left open on the flag's line at the end of the file",
     "[calendar]\r\nsources=~/a.ics\r\n[General]\r\nwrenly.onboarding.completed=\"no\r\n",
     "[calendar]\r\nsources=~/a.ics\r\n[General]\r\nwrenly.onboarding.completed=true\r\n"},
    {"a # comment after a line that ends with a backslash", "[calendar]\nsources=~/cal\\\n# old: ~/x.ics\n",
     "[calendar]\nsources=~/cal\\\n# old: ~/x.ics\n[General]\nwrenly.onboarding.completed=true\n",
     "[calendar]\nsources=~/cal\\\n; old: ~/x.ics\n"},
    // Not a comment, as before: a reader that took every "#" at a line's
    // start for one would cut this value short.
    {"a # line inside quotes", "[General]\nnote=\"one\n# two\"\n",
     "[General]\nnote=\"one\n# two\"\nwrenly.onboarding.completed=true\n", "[General]\nnote=\"one\n# two\"\n"},
    {"# comments after a form feed and a vertical tab", "\f# note=1\n\v# note=2\n[calendar]\nsources=~/a.ics\n",
     "\f# note=1\n\v# note=2\n[calendar]\nsources=~/a.ics\n[General]\nwrenly.onboarding.completed=true\n",
     "\f; note=1\n\v; note=2\n[calendar]\nsources=~/a.ics\n"},
};

// A file made of pieces, and its twin with ";" where a piece begins with "#".
struct Generated {
    QByteArray text;
    QByteArray twin;
};

// Files made of the pieces people write, by a fixed seed.
std::vector<Generated> generatedFiles(int count) {
    static const char* const pieces[] = {
        "[calendar]",
        "[service]",
        "[General]",
        "[general]",
        "[GENERAL]",
        "[calendar] ; my calendars",
        "[calendar] sources=/lost.ics",
        "[extra",
        "  [ service ]  ",
        "[cal;endar]",
        "sources=~/work.ics, ~/home.ics",
        "baseURL=https://example.com",
        "theme = dark ; a comment",
        "q=\"a;b=c\"",
        "q2=\"x=y\"",
        "; a comment",
        "  ;x=\"y",
        "# a comment",
        "#wrenly.onboarding.completed=true",
        "# \"a quote in a comment",
        "open=\"runs on",
        "closed=here\"",
        "more=one\\",
        "a=b\\;c ; d",
        "wrenly.onboarding.completed=no",
        "wrenly%2Eonboarding.completed = false",
        "Wrenly.onboarding.completed=no",
        "use%44esktopService=no",
        "calendar\\sources=/a.ics",
        "just some words",
        "",
        "   ",
    };
    static const char* const lineEnds[] = {"\n", "\r\n", "\r"};
    std::mt19937 random(20261214);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<Generated> files;
    for (int file = 0; file < count; ++file) {
        Generated made;
        made.text = below(5) == 0 ? "\xEF\xBB\xBF" : "";
        made.twin = made.text;
        const std::size_t lineEnd = below(4);  // one of the three, or any of them on each line
        const std::size_t lines = 1 + below(10);
        for (std::size_t line = 0; line < lines; ++line) {
            const QByteArray piece = pieces[below(std::size(pieces))];
            made.text += piece;
            made.twin += piece.startsWith('#') ? ";" + piece.mid(1) : piece;
            if (line + 1 < lines || below(2) == 0) {
                const char* end = lineEnds[lineEnd < 3 ? lineEnd : below(3)];
                made.text += end;
                made.twin += end;
            }
        }
        files.push_back(made);
    }
    return files;
}

}  // namespace

TEST(SettingsFileLines, HandWrittenFilesAreReadAsQtReadsThemAndTheFlagGoesInTheirTopSection) {
    Files files;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectReadAndWrittenAsQtReads(files, row.text, row.written, row.twin, row.flagWritten);
    }
}

TEST(SettingsFileLines, GeneratedFilesAreReadAsQtReadsThemAndKeepTheirSettingsWhenTheFlagIsWritten) {
    Files files;
    for (const Generated& file : generatedFiles(300)) {
        expectReadAndWrittenAsQtReads(files, file.text);
        if (file.text != file.twin) {
            EXPECT_EQ(marksAlike(files.wrenly(file.text)), marksAlike(files.qt(file.twin)))
                << shown(file.text) << " as Qt reads " << shown(file.twin);
        }
    }
}

TEST(SettingsFileLines, LinesAreSplitWhereQtSplitsThem) {
    Files files;
    for (const Row& row : rows) {
        if (!row.text.contains('#')) expectSplitAsQtSplits(files, row.text);
        if (!row.twin.isEmpty()) expectSplitAsItsTwin(row.text, row.twin);
    }
    for (const Generated& file : generatedFiles(300)) {
        if (!file.text.contains('#')) expectSplitAsQtSplits(files, file.text);
        if (file.text != file.twin) expectSplitAsItsTwin(file.text, file.twin);
    }
}

// Every way of writing the flag is held to this before it is read back: no
// line but the flag's own may change, and none but "[General]" and the flag
// may be added, whatever the change reads as.
TEST(SettingsFileLines, AChangeKeepsEveryOtherLineByteForByte) {
    const QByteArray mark = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
        bool kept;
    } cases[] = {
        {"the flag's own line changes", "[General]\nwrenly.onboarding.completed = no ; not yet\ntheme=dark\n",
         "[General]\nwrenly.onboarding.completed = true ; not yet\ntheme=dark\n", true},
        {"[General] and the flag added after a last line without a line break", "[calendar]\nsources=~/a.ics",
         "[calendar]\nsources=~/a.ics\n[General]\nwrenly.onboarding.completed=true\n", true},
        {"the flag added first, after a byte-order mark", mark + "[calendar]\r\nx=1\r\n",
         mark + "wrenly.onboarding.completed=true\r\n[calendar]\r\nx=1\r\n", true},
        {"the flag added after a line of it that runs on",
         "[General]\nwrenly.onboarding.completed=false\\\ntheme=dark\n",
         "[General]\nwrenly.onboarding.completed=false\\\ntheme=dark\nwrenly.onboarding.completed=true\n", true},
        {"the lines a quote on the flag's line runs on into are replaced",
         "[General]\nwrenly.onboarding.completed=\"false\n[calendar]\nsources=~/a.ics\n",
         "[General]\nwrenly.onboarding.completed=true", false},
        {"the line a closing backslash on the flag's line runs on into is replaced",
         "[General]\nwrenly.onboarding.completed=false\\\ntheme=dark\n[calendar]\nsources=~/a.ics\n",
         "[General]\nwrenly.onboarding.completed=true\n[calendar]\nsources=~/a.ics\n", false},
        {"the flag's line is made to run on", "[General]\nwrenly.onboarding.completed=false\nx=1\n",
         "[General]\nwrenly.onboarding.completed=\"true\nx=1\n", false},
        {"a comment is dropped", "; mine\n[General]\nwrenly.onboarding.completed=false\n",
         "[General]\nwrenly.onboarding.completed=true\n", false},
        {"another line changes", "[General]\ntheme=dark\n",
         "[General]\ntheme=light\nwrenly.onboarding.completed=true\n", false},
        {"the flag of another section changes", "[calendar]\nwrenly.onboarding.completed=false\n",
         "[calendar]\nwrenly.onboarding.completed=true\n", false},
        {"line breaks change", "[General]\r\ntheme=dark\r\n",
         "[General]\ntheme=dark\nwrenly.onboarding.completed=true\n", false},
        {"another line is added", "[General]\n", "[General]\nwrenly.onboarding.completed=true\ntheme=dark\n", false},
        {"the byte-order mark is dropped", mark + "[General]\n", "[General]\nwrenly.onboarding.completed=true\n",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(keepsOtherLines(c.before, c.after, flag, "true"), c.kept) << c.name;
}
