// The web service's base address setting and its default.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "RiloApp/ServiceSettings.h"
#include "platform/foundation/ManualScheduler.h"
#include "service/RiloAPIClient.h"
#include "tests/support/DebugLogWatch.h"

using namespace rilo;

TEST(ServiceSettings, StoredAddressWinsOverTheDefault) {
    QTemporaryDir folder;
    QSettings settings(folder.filePath("wrenly.ini"), QSettings::IniFormat);
    EXPECT_EQ(serviceBaseURL(settings), "https://getwrenly.ai");
    settings.setValue(serviceBaseURLKey, "  ");
    EXPECT_EQ(serviceBaseURL(settings), "https://getwrenly.ai");
    settings.setValue(serviceBaseURLKey, "http://127.0.0.1:8080/");
    EXPECT_EQ(serviceBaseURL(settings), "http://127.0.0.1:8080");
}

// A value that is no web address, or plain http to another machine (which
// the network layer never sends to), is named in the debug log, as written
// but for an address's password, and the client made with what the reader
// gives sends nothing to it. No line shows a password, whether the address
// is usable or not, also one with "/", "#" or "?" in it.
TEST(ServiceSettings, AValueThatIsNoWebAddressIsNamedInTheLogAndNotSentTo) {
    struct Case {
        const char* written;
        const char* read;
        bool usable;
        const char* shown = nullptr;  // in the log line, when not the written text in quotes
    } cases[] = {
        {"https://staging.example.com", "https://staging.example.com", true},
        {"https://staging.example.com/", "https://staging.example.com", true},
        {"HTTPS://Staging.Example.com//", "HTTPS://Staging.Example.com", true},
        {"http://127.0.0.1:8766/", "http://127.0.0.1:8766", true},
        {"http://localhost:8766", "http://localhost:8766", true},
        {"https://example.com/wrenly", "https://example.com/wrenly", true},
        {"https://example.com/a,b/", "https://example.com/a,b", true},
        {"https://example.org", "https://example.org", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"http://[::1]:8080", "http://[::1]:8080", true},
        {"http://example.org", "http://example.org", false},
        {"http://ann:pa/ss@api.example.com", "http://ann:pa/ss@api.example.com", false,
         "\"http://ann:***@api.example.com\""},
        {"http://ann:pa#ss@api.example.com", "http://ann:pa#ss@api.example.com", false,
         "\"http://ann:***@api.example.com\""},
        {"http://ann:pa?ss@api.example.com", "http://ann:pa?ss@api.example.com", false,
         "\"http://ann:***@api.example.com\""},
        {"not a url", "not a url", false},
        {"127.0.0.1:8766", "127.0.0.1:8766", false},
        {"localhost:8766", "localhost:8766", false},
        {"getwrenly.ai", "getwrenly.ai", false},
        {"ftp://example.com", "ftp://example.com", false},
        {"https://", "https:", false},
        {"ftp://a,b", "ftp://a,b", false},
        {"htps://ann:s3cret@api.example.com", "htps://ann:s3cret@api.example.com", false,
         "\"htps://ann:***@api.example.com\""},
        {"htps://ann:s3,cret@api.example.com/", "htps://ann:s3,cret@api.example.com", false,
         "\"htps://ann:***@api.example.com/\""},
        {"ann:s3cret@api.example.com", "ann:s3cret@api.example.com", false, "\"***@api.example.com\""},
        {"htps://:s3cret@h", "htps://:s3cret@h", false, "\"htps://***@h\""},
        {"https://ann:p@ss@h/x", "https://ann:p@ss@h/x", false, "\"https://***@h/x\""},
        {"https://:s3cret@h", "https://:s3cret@h", true},
        {"https://ann:s3cret@api.example.com", "https://ann:s3cret@api.example.com", true},
        // A quote left open runs on into the next line, and a value may hold
        // other control characters: the line about it stays one line.
        {"\"not a url\nuseDesktopService=false\"", "not a url\nuseDesktopService=false", false,
         "\"not a url\\nuseDesktopService=false\""},
        {"\"not\ta\rurl\"", "not\ta\rurl", false, "\"not\\ta\\rurl\""},
        {"not\x1b[31ma url", "not\x1b[31ma url", false, "\"not\\x1B[31ma url\""},
        {"not\u2028a\u0085url", "not\u2028a\u0085url", false, "\"not\\u2028a\\u0085url\""},
        // A "#" after the address is read as part of it, as Qt reads it.
        {"https://staging.example.com # staging", "https://staging.example.com # staging", false},
    };
    const std::string commentHint = "a \"#\" after a value is part of the value: a comment there begins with \";\"";
    QTemporaryDir folder;
    int files = 0;
    platform::ManualScheduler scheduler;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString path = folder.filePath(QString("wrenly-%1.conf").arg(++files));
        std::ofstream(path.toStdString()) << "[service]\nbaseURL=" << c.written << "\n";
        DebugLogWatch log;
        QSettings settings(path, QSettings::IniFormat);
        const std::string read = serviceBaseURL(settings);
        EXPECT_EQ(read, c.read);
        const auto lines = log.linesWith("service/baseURL");
        ASSERT_EQ(lines.size(), c.usable ? 0u : 1u);
        if (!c.usable) {
            const std::string shown = c.shown ? c.shown : std::string("\"") + c.written + "\"";
            EXPECT_NE(lines.front().find(shown), std::string::npos) << lines.front();
            EXPECT_EQ(lines.front().find(commentHint) != std::string::npos,
                      std::string(c.written).find(" #") != std::string::npos)
                << lines.front();
            if (std::string(c.written) == "http://example.org") {
                EXPECT_NE(lines.front().find("use https"), std::string::npos) << lines.front();
            }
        }
        for (const char* password : {"s3cret", "p@ss", "pa/ss", "pa#ss", "pa?ss"})
            EXPECT_EQ(log.linesWith(password), std::vector<std::string>{});

        RiloAPIClient::Dependencies dependencies;
        dependencies.mainScheduler = &scheduler;
        EXPECT_EQ(RiloAPIClient(read, std::move(dependencies)).hasUsableBaseURL(), c.usable);
    }
}
