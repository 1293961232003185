// A meeting in the built application on the test desktop: a call window the
// meeting detector recognises, "Start Notes" pressed on the Home page, speech
// played into the default output (the other side of the call), and the
// floating meeting panel read and pressed through the accessibility bus,
// with a screenshot of the whole screen for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <source_location>
#include <sstream>
#include <thread>

#include "AccessibleTree.h"
#include "ApplicationFixture.h"
#include "Screenshot.h"
#include "platform/desktop/X11Workspace.h"
#include "tests/fixtures/desktop/XClientWindow.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using testsupport::Application;
using testsupport::hangBound;
using testsupport::ScriptedAnswer;
using testsupport::WrenlyProcess;

namespace {

constexpr const char* answerText = "The rollout starts on the first of March.";
constexpr const char* objectionText = "Point out that the price includes a year of support.";

// How long the recogniser may take over the words of `audio`'s length.
std::chrono::milliseconds decodingBound(std::chrono::steady_clock::duration audio) {
    return testsupport::decodingBound(std::chrono::duration<double>(audio).count());
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        if (!name.empty()) text += "[" + name + "] ";
    return text;
}

class MeetingEndToEnd : public Application {
protected:
    // Signs in, starts `wrenly` with a call window open, starts the meeting's
    // notes from the Home page and opens the panel's tabs.
    void startMeeting(WrenlyProcess& wrenly) {
        ASSERT_TRUE(secrets->persistent()) << "the test desktop needs its Secret Service to keep the sign-in";
        platform::X11Workspace workspace;
        std::string running;
        ASSERT_TRUE(waitUntil(
            [&] {
                running.clear();
                for (const auto& app : workspace.runningApplications()) {
                    running += app.bundleIdentifier.value_or("?") + " ";
                    if (app.window == call.id()) return true;
                }
                return false;
            },
            hangBound()))
            << "the window manager does not list the call window: " << running;
        storeSession();
        wrenly.start();
        ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
        ASSERT_TRUE(wrenly.waitForLogLine(testsupport::fullyInitialized)) << wrenly.debugLog();

        ASSERT_TRUE(waitUntil([&] { return press(wrenly, "Start Notes"); }, hangBound()))
            << "the call was not detected: " << showing(wrenly) << wrenly.debugLog();
        ASSERT_TRUE(wrenly.waitForLogLine("[MeetingManager] Meeting recording fully started")) << wrenly.debugLog();
        ASSERT_TRUE(waitUntil([&] { return pressInPanel(wrenly, "Use Wrenly"); }, hangBound()))
            << "no meeting panel: " << showing(wrenly);
    }

    // Plays `words` into the default output, as the other side of the call.
    void otherSideSays(const std::string& words) {
        const auto speech = testaudio::makeSpeech(scratch.path(), "call", words);
        testaudio::run({"paplay", "--device=test_sink", speech.string()});
    }

    static bool press(WrenlyProcess& wrenly, const std::string& name) {
        return testsupport::pressAccessible(wrenly.pid(), name);
    }
    // The panel's own controls: the Home page has a "Stop" of its own.
    static bool pressInPanel(WrenlyProcess& wrenly, const std::string& name) {
        return testsupport::pressAccessible(wrenly.pid(), name, "Meeting panel");
    }
    // The panel builds its expanded controls after the press that opened it.
    static bool pressInPanelSoon(WrenlyProcess& wrenly, const std::string& name,
                                 const std::source_location& where = std::source_location::current()) {
        return waitUntil([&] { return pressInPanel(wrenly, name); }, hangBound(), nullptr, where);
    }
    // A reading that fails names `where`, the test's line that asked.
    static std::vector<std::string> names(WrenlyProcess& wrenly,
                                          const std::source_location& where = std::source_location::current()) {
        return testsupport::showingNames(testsupport::accessibleTreeOf(wrenly.pid(), where));
    }
    static bool shows(WrenlyProcess& wrenly, const std::string& name,
                      const std::source_location& where = std::source_location::current()) {
        const auto all = names(wrenly, where);
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    // The same names for a failure message, read within a few seconds.
    static std::string showing(WrenlyProcess& wrenly) { return testsupport::describeShowing(wrenly.pid()); }

    WrenlyProcess::Options meetingOptions() {
        auto chosen = options(/*onboarded=*/true);
        // No model download reaches past this machine: the on-device
        // recogniser fails at once and the platform recogniser takes over.
        chosen.environment["REGISTRY_URL"] = service.baseURL();
        return chosen;
    }

    // The live timeline as the journal beside the running meeting holds it,
    // replayed line by line: (speaker, text) for each segment.
    static std::vector<std::pair<std::string, std::string>> journalledTimeline(const std::filesystem::path& journal) {
        std::vector<std::pair<std::string, std::string>> timeline;
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_object()) continue;
            const std::string kind = record.value("kind", "");
            if (kind == "segment")
                timeline.emplace_back(record.value("speaker", ""), record.value("content", ""));
            else if (kind == "extend" && !timeline.empty())
                timeline.back().second += record.value("text", "");
            else if (kind == "replace" && !timeline.empty())
                timeline.back().second = record.value("content", "");
        }
        return timeline;
    }
    static std::size_t journalledWords(const std::filesystem::path& journal, const std::string& speaker) {
        std::size_t words = 0;
        for (const auto& [who, content] : journalledTimeline(journal)) {
            if (who != speaker) continue;
            std::istringstream text(content);
            for (std::string word; text >> word;) ++words;
        }
        return words;
    }

    platform::testing::XClientWindow call{{.wmClass = "zoom", .title = "Zoom Meeting"}};
};

}  // namespace

TEST_F(MeetingEndToEnd, TheOtherSidesSpeechShowsAsThemInTheTranscriptUntilStopEndsTheRecording) {
    WrenlyProcess wrenly(meetingOptions());
    ASSERT_NO_FATAL_FAILURE(startMeeting(wrenly));
    ASSERT_TRUE(pressInPanelSoon(wrenly, "Transcript")) << showing(wrenly);

    otherSideSays("hello everyone thank you for joining the call today");
    std::vector<std::string> shown;
    const auto themRow = [&] {
        shown = names(wrenly);
        return std::any_of(shown.begin(), shown.end(),
                           [](const std::string& name) { return name.rfind("Them: ", 0) == 0; });
    };
    EXPECT_TRUE(waitUntil(themRow, hangBound())) << "no row of the other side's: " << joined(shown) << wrenly.debugLog();
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-meeting-transcript"));

    ASSERT_TRUE(pressInPanelSoon(wrenly, "Stop")) << showing(wrenly);
    EXPECT_TRUE(wrenly.waitForLogLine("[MeetingManager] stopRecording — stopping capture")) << wrenly.debugLog();
    // The Home page sums up the finished meeting's note.
    const auto noteReady = [&] {
        shown = names(wrenly);
        return std::any_of(shown.begin(), shown.end(),
                           [](const std::string& name) { return name.find("words transcribed") != std::string::npos; });
    };
    EXPECT_TRUE(waitUntil(noteReady, hangBound())) << joined(shown) << wrenly.debugLog();
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(MeetingEndToEnd, AskWrenlyShowsTheAnswerAndTheObjectionAndTheNoteTheAnswerAlone) {
    service.script("POST", "/api/live-assist",
                   {ScriptedAnswer::json(200, {{"type", "answer"}, {"content", answerText}, {"confidence", 0.9}}),
                    ScriptedAnswer::json(200, {{"type", "objection"}, {"content", objectionText}, {"confidence", 0.8}}),
                    ScriptedAnswer::json(200, {{"type", "idle"}, {"content", ""}, {"confidence", 0}})});
    WrenlyProcess wrenly(meetingOptions());
    ASSERT_NO_FATAL_FAILURE(startMeeting(wrenly));
    ASSERT_TRUE(pressInPanelSoon(wrenly, "Ask Wrenly")) << showing(wrenly);

    // Each burst of new words asks for one suggestion.
    otherSideSays("when does the rollout start for the whole team");
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", "/api/live-assist").size() >= 1; }, hangBound()))
        << wrenly.debugLog();
    otherSideSays("honestly the price seems far too high for us this year");
    std::vector<std::string> shown;
    const auto bothCards = [&] {
        shown = names(wrenly);
        return std::find(shown.begin(), shown.end(), answerText) != shown.end() &&
               std::find(shown.begin(), shown.end(), objectionText) != shown.end();
    };
    EXPECT_TRUE(waitUntil(bothCards, hangBound())) << joined(shown) << wrenly.debugLog();
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-meeting-ask-wrenly"));

    ASSERT_TRUE(pressInPanelSoon(wrenly, "Note")) << showing(wrenly);
    EXPECT_TRUE(waitUntil([&] { return shows(wrenly, answerText); }, hangBound())) << showing(wrenly);
    EXPECT_FALSE(shows(wrenly, objectionText)) << showing(wrenly);
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-meeting-note"));

    ASSERT_TRUE(pressInPanelSoon(wrenly, "Stop")) << showing(wrenly);
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// The platform recogniser ends a task after about a minute and starts the
// next on its own: speech for longer than that, a pause, then more speech,
// and the later words reach the live transcript before Stop and the note
// after it.
TEST_F(MeetingEndToEnd, SpeechPastTheFirstMinuteKeepsReachingTheTranscriptAndTheNote) {
    WrenlyProcess wrenly(meetingOptions());
    const auto journal = wrenly.dataHome() / "Wrenly" / "meeting-journal.jsonl";
    ASSERT_NO_FATAL_FAILURE(startMeeting(wrenly));
    const auto recordingFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(pressInPanelSoon(wrenly, "Transcript")) << showing(wrenly);

    // About 72 s of read speech with short pauses, then 10 s of silence.
    const auto firstPart = testaudio::readSpeechInTurn(scratch.path(), "first-part", {"numbers", "something"}, 9);
    ASSERT_GT(testaudio::readWav(firstPart).seconds(), 70);
    testaudio::play(firstPart, "test_sink");
    std::this_thread::sleep_for(10s);
    const std::size_t afterFirstPart = journalledWords(journal, "Them");

    const auto secondPart = testaudio::readSpeechInTurn(scratch.path(), "second-part", {"goforward", "numbers"});
    testaudio::play(secondPart, "test_sink");
    std::size_t beforeStop = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            beforeStop = journalledWords(journal, "Them");
            return beforeStop > afterFirstPart;
        },
        decodingBound(std::chrono::steady_clock::now() - recordingFrom)))
        << "no words after the pause reached the live transcript: " << afterFirstPart << " words before it, "
        << beforeStop << " after\n"
        << wrenly.standardError();
    std::cout << "[ words ] the other side's live transcript: " << afterFirstPart << " words after the first "
              << "72 s and the pause, " << beforeStop << " after the speech that followed\n";
    // The panel shows the latest of it.
    std::string latest;
    for (const auto& [who, content] : journalledTimeline(journal))
        if (who == "Them") latest = content;
    std::vector<std::string> rows;
    EXPECT_TRUE(waitUntil(
        [&] {
            rows = names(wrenly);
            return std::any_of(rows.begin(), rows.end(), [&](const std::string& name) {
                return name.rfind("Them: ", 0) == 0 && !latest.empty() && name.find(latest) != std::string::npos;
            });
        },
        hangBound()))
        << "the panel does not show \"" << latest << "\": " << joined(rows);
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-meeting-past-first-minute"));

    ASSERT_TRUE(pressInPanelSoon(wrenly, "Stop")) << showing(wrenly);
    std::vector<std::string> shown;
    std::size_t noteWords = 0;
    const auto noteReady = [&] {
        shown = names(wrenly);
        for (const auto& name : shown)
            if (const auto at = name.find(" words transcribed"); at != std::string::npos) {
                const auto start = name.rfind(' ', at - 1);
                noteWords = std::stoul(name.substr(start + 1, at - start - 1));
                return true;
            }
        return false;
    };
    ASSERT_TRUE(waitUntil(noteReady, decodingBound(std::chrono::steady_clock::now() - recordingFrom)))
        << joined(shown) << wrenly.debugLog();
    EXPECT_GE(noteWords, beforeStop) << "the note holds the later words too";
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// A meeting survives the death of the process: killed while it records, the
// next run offers its note on the Home page, and "Save & Sync" sends what the
// other side said and leaves nothing behind.
TEST_F(MeetingEndToEnd, AMeetingKilledWhileRecordingIsOfferedAtTheNextStartAndSyncs) {
    service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    WrenlyProcess wrenly(meetingOptions());
    const auto journal = wrenly.dataHome() / "Wrenly" / "meeting-journal.jsonl";
    const auto journalText = [&] {
        std::ostringstream text;
        text << std::ifstream(journal).rdbuf();
        return text.str();
    };
    ASSERT_NO_FATAL_FAILURE(startMeeting(wrenly));
    otherSideSays("hello everyone thank you for joining the call today");
    EXPECT_TRUE(waitUntil([&] { return journalText().find(R"("speaker":"Them")") != std::string::npos; }, hangBound()))
        << journalText() << wrenly.debugLog();
    wrenly.signal(SIGKILL);
    ASSERT_TRUE(wrenly.waitForExit());

    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    std::vector<std::string> shown;
    const auto offered = [&] {
        shown = names(wrenly);
        return std::find(shown.begin(), shown.end(), "Meeting Notes Ready") != shown.end();
    };
    ASSERT_TRUE(waitUntil(offered, hangBound())) << joined(shown) << wrenly.debugLog();
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-meeting-recovered"));
    ASSERT_TRUE(waitUntil([&] { return press(wrenly, "Save & Sync"); }, hangBound())) << showing(wrenly);
    ASSERT_TRUE(waitUntil([&] { return !service.requests("POST", "/api/notes").empty(); }, hangBound()))
        << wrenly.debugLog();
    const auto note = service.requests("POST", "/api/notes").front().json();
    ASSERT_TRUE(note.contains("segments")) << note.dump();
    EXPECT_EQ(note["segments"].at(0).value("speaker", ""), "Them") << note.dump();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(journal); }, hangBound())) << journalText();
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}
