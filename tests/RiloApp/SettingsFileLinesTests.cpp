// Wrenly's own reading of the settings file, and its one write to it, against
// Qt's reader of the format: every expected reading here is Qt's, each from a
// file of its own name (Qt reads a name again only when its size or time
// changes).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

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
// Wrenly's write must still keep its reading.
void expectReadAndWrittenAsQtReads(Files& files, const QByteArray& text,
                                   const std::optional<QByteArray>& expected = std::nullopt) {
    SCOPED_TRACE("the file: " + shown(text));
    const bool qtComments = !text.contains('#');
    const Reading before = files.wrenly(text);
    if (qtComments) {
        EXPECT_EQ(before, files.qt(text));
    }

    const QByteArray written = files.withFlagWritten(text);
    SCOPED_TRACE("written: " + shown(written));
    if (expected) {
        EXPECT_EQ(shown(written), shown(*expected));
    }
    EXPECT_EQ(files.wrenly(written), withFlag(before));
    if (qtComments) {
        EXPECT_EQ(files.qt(written), withFlag(files.qt(text)));
    }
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
};

// Files made of the pieces people write, by a fixed seed.
std::vector<QByteArray> generatedFiles(int count) {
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
    std::vector<QByteArray> files;
    for (int file = 0; file < count; ++file) {
        QByteArray text = below(5) == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t lineEnd = below(4);  // one of the three, or any of them on each line
        const std::size_t lines = 1 + below(10);
        for (std::size_t line = 0; line < lines; ++line) {
            text += pieces[below(std::size(pieces))];
            if (line + 1 < lines || below(2) == 0) text += lineEnds[lineEnd < 3 ? lineEnd : below(3)];
        }
        files.push_back(text);
    }
    return files;
}

}  // namespace

TEST(SettingsFileLines, HandWrittenFilesAreReadAsQtReadsThemAndTheFlagGoesInTheirTopSection) {
    Files files;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectReadAndWrittenAsQtReads(files, row.text, row.written);
    }
}

TEST(SettingsFileLines, GeneratedFilesAreReadAsQtReadsThemAndKeepTheirSettingsWhenTheFlagIsWritten) {
    Files files;
    for (const QByteArray& text : generatedFiles(300)) expectReadAndWrittenAsQtReads(files, text);
}

TEST(SettingsFileLines, LinesAreSplitWhereQtSplitsThem) {
    Files files;
    for (const Row& row : rows)
        if (!row.text.contains('#')) expectSplitAsQtSplits(files, row.text);
    for (const QByteArray& text : generatedFiles(300))
        if (!text.contains('#')) expectSplitAsQtSplits(files, text);
}
