// The speech package's logger: level values and the exact standard-error echo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "platform/foundation/Paths.h"

using sonavex::AppLogger;

namespace {

// Points `fd` at a private temporary file for the duration of `body` and
// returns what was written to it.
template <class Body>
std::string capture(int fd, Body body) {
    platform::TemporaryFile file("applogger-capture-", ".txt");
    std::fflush(nullptr);
    const int saved = ::dup(fd);
    ::dup2(file.descriptor(), fd);
    body();
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(AppLogger, LevelsHaveRawValuesZeroToFive) {
    EXPECT_EQ(AppLogger::levelFromRawValue(0), AppLogger::Level::debug);
    EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_EQ(AppLogger::levelFromRawValue(5), AppLogger::Level::fault);
    EXPECT_FALSE(AppLogger::levelFromRawValue(6));
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
    EXPECT_EQ(AppLogger::rawValue(AppLogger::Level::error), 4);
}

TEST(AppLogger, EchoesWarningsAndWorseToStandardErrorInOneFormattedLine) {
    const AppLogger logger("com.sonavex.tts", "KokoroModelCache");
    const std::string echoed = capture(STDERR_FILENO, [&] {
        logger.debug("quiet");
        logger.info("quiet");
        logger.notice("quiet");
        logger.warning("disk is slow");
        logger.error("download failed");
        logger.fault("");
    });
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[(WARN|ERROR|FAULT)\] \[Sonavex\.KokoroModelCache\] (.*)\n)");
    std::vector<std::string> words, messages;
    for (std::sregex_iterator it(echoed.begin(), echoed.end(), line), end; it != end; ++it) {
        words.push_back((*it)[1]);
        messages.push_back((*it)[2]);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"WARN", "ERROR", "FAULT"})) << echoed;
    EXPECT_EQ(messages, (std::vector<std::string>{"disk is slow", "download failed", ""}));
    EXPECT_EQ(echoed.find("quiet"), std::string::npos);
    EXPECT_EQ(echoed.find("com.sonavex.tts"), std::string::npos);
    // Three complete lines and nothing else.
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), 3);
    EXPECT_TRUE(echoed.ends_with("[Sonavex.KokoroModelCache] \n"));
}

TEST(AppLogger, CategoryLoggerKeepsTheSubsystemCurrentWhenItWasMade) {
    const AppLogger before("DownloadUtils");
    EXPECT_EQ(before.subsystem(), "com.talvenor");
    AppLogger::setDefaultSubsystem("org.example.host");
    const AppLogger after("ModelRegistry");
    AppLogger::setDefaultSubsystem("com.talvenor");
    EXPECT_EQ(before.subsystem(), "com.talvenor");
    EXPECT_EQ(after.subsystem(), "org.example.host");
    EXPECT_EQ(after.category(), "ModelRegistry");
}

TEST(AppLogger, ClosedStandardErrorReportsTheFailureOnStandardOutput) {
    const AppLogger logger("AudioConverter");
    const std::string printed = capture(STDOUT_FILENO, [&] {
        const int saved = ::dup(STDERR_FILENO);
        ::close(STDERR_FILENO);
        logger.warning("nobody hears this");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    });
    EXPECT_EQ(printed, "Failed to write to stderr: Bad file descriptor\n");
}

TEST(AppLogger, StandardErrorPipeWithoutReaderDoesNotEndTheProcess) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const AppLogger logger("AudioConverter");
    const std::string printed = capture(STDOUT_FILENO, [&] {
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        logger.error("into a broken pipe");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    });
    ::close(ends[1]);
    EXPECT_EQ(printed, "Failed to write to stderr: Broken pipe\n");
}

TEST(AppLogger, ObserverSeesEveryLevelWithItsCategoryUntilRemoved) {
    std::vector<std::string> seen;
    AppLogger::setObserver([&](std::string_view category, AppLogger::Level level, std::string_view message) {
        seen.push_back(std::string(category) + "|" + std::string(AppLogger::levelWord(level)) + "|" +
                       std::string(message));
    });
    const AppLogger logger("SpeakerManager");
    (void)capture(STDERR_FILENO, [&] {
        logger.debug("a");
        logger.warning("b");
    });
    AppLogger::setObserver(nullptr);
    logger.info("after");
    EXPECT_EQ(seen, (std::vector<std::string>{"SpeakerManager|DEBUG|a", "SpeakerManager|WARN|b"}));
}
