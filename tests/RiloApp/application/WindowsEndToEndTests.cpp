// The main window and the floating orb of the built application on the test
// desktop, looked at as a user and a screen reader would: the windows the X
// server shows and where, the names the accessibility bus reports, and a
// screenshot of the whole screen for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <source_location>

#include "AccessibleTree.h"
#include "ApplicationFixture.h"
#include "Screenshot.h"
#include "storage/DatabaseStorage.h"

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using testsupport::Application;
using testsupport::hangBound;
using testsupport::orbOf;
using testsupport::polishedText;
using testsupport::WindowPlace;
using testsupport::WrenlyProcess;

namespace {

constexpr const char* listening = "Wrenly is listening…";
constexpr int screenWidth = 1280;  // the test display's

// A reading that fails names `where`, the test's line that asked.
std::vector<std::string> showingNames(pid_t pid, const std::source_location& where = std::source_location::current()) {
    return testsupport::showingNames(testsupport::accessibleTreeOf(pid, where));
}

std::ptrdiff_t indexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : at - names.begin();
}

// The number the Home page's word pill shows: the name just before "words".
std::string shownWordCount(const std::vector<std::string>& names) {
    const auto at = indexOf(names, "words");
    return at > 0 ? names[static_cast<std::size_t>(at) - 1] : std::string("(no word pill)");
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        if (!name.empty()) text += "[" + name + "] ";
    return text;
}

class WindowsEndToEnd : public Application {
protected:
    // Signs in, starts `wrenly` with onboarding done and waits until it is
    // fully up with its main window shown.
    void startSignedIn(WrenlyProcess& wrenly) {
        ASSERT_TRUE(secrets->persistent()) << "the test desktop needs its Secret Service to keep the sign-in";
        storeSession();
        wrenly.start();
        ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
        ASSERT_TRUE(wrenly.waitForLogLine(testsupport::fullyInitialized)) << wrenly.debugLog();
    }
};

}  // namespace

TEST_F(WindowsEndToEnd, HomePageShowsANewDictationFirstAndCountsItsWords) {
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    const std::string older = "An older note about the garden.";
    {
        std::filesystem::create_directories(wrenly.storeFile().parent_path());
        platform::InMemorySecretStore noSecrets;
        rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
        store.saveDictation(rilo::DictationEntry(platform::Uuid::random(), older, older, "general", 3, 0,
                                                 std::chrono::system_clock::now() - std::chrono::hours(1)));
    }
    ASSERT_NO_FATAL_FAILURE(startSignedIn(wrenly));

    std::vector<std::string> names;
    const auto greeted = [&] {
        names = showingNames(wrenly.pid());
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& name) { return name.rfind("Welcome back, ", 0) == 0; });
    };
    ASSERT_TRUE(waitUntil(greeted, hangBound())) << "no greeting on the Home page: " << joined(names);
    // The page needs 960 × 620: a smaller window cuts its cards and footer off.
    const auto windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly", 1s);
    const auto places = testsupport::viewableWindowsOf(wrenly.pid());
    const auto main = std::find_if(places.begin(), places.end(), [&](const WindowPlace& place) {
        return !windows.empty() && place.id == windows[0];
    });
    ASSERT_NE(main, places.end());
    EXPECT_GE(main->width, 960);
    EXPECT_GE(main->height, 620);
    EXPECT_EQ(shownWordCount(names), "6") << joined(names);
    EXPECT_GT(indexOf(names, older), indexOf(names, "RECENT DICTATIONS")) << joined(names);

    ASSERT_NO_FATAL_FAILURE(dictate(wrenly, "please send the report to the team today"));

    const auto showsNewest = [&] {
        names = showingNames(wrenly.pid());
        const auto section = indexOf(names, "RECENT DICTATIONS");
        const auto newest = indexOf(names, polishedText);
        return section >= 0 && newest > section && newest < indexOf(names, older);
    };
    EXPECT_TRUE(waitUntil(showsNewest, hangBound()))
        << "the new dictation is not the first history row: " << joined(names);
    const std::string words = shownWordCount(names);
    // Renewed statistics are still read before the lists below them.
    EXPECT_LT(indexOf(names, "words"), indexOf(names, "RECENT NOTES")) << joined(names);
    EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-home-after-dictation"));

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
    platform::InMemorySecretStore noSecrets;
    rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
    const auto dictations = store.getRecentDictations(-1);
    ASSERT_EQ(dictations.size(), 2u);
    EXPECT_EQ(dictations[0].polishedText, polishedText);
    EXPECT_EQ(words, std::to_string(6 + dictations[0].wordCount));
}

TEST_F(WindowsEndToEnd, HoldingTheDictationKeyShowsTheListeningOrbAtTheTopCentreUntilTheDictationEnds) {
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    ASSERT_NO_FATAL_FAILURE(startSignedIn(wrenly));
    ASSERT_FALSE(orbOf(wrenly.pid()).has_value()) << "an orb before any dictation";

    dictate(wrenly, "meet me at noon", [&] {
        const auto orb = orbOf(wrenly.pid());
        ASSERT_TRUE(orb.has_value());
        EXPECT_NEAR(orb->x + orb->width / 2.0, screenWidth / 2.0, 1.0) << "x " << orb->x << " width " << orb->width;
        EXPECT_GE(orb->y, 0);
        EXPECT_LE(orb->y, 60) << "not at the top of the screen";
        std::vector<std::string> names;
        EXPECT_TRUE(waitUntil(
            [&] {
                names = showingNames(wrenly.pid());
                return indexOf(names, listening) >= 0;
            },
            hangBound()))
            << joined(names);
        EXPECT_TRUE(testsupport::saveScreenshot("WrenlyEndToEnd-orb-listening"));
    });

    EXPECT_TRUE(waitUntil([&] { return !orbOf(wrenly.pid()).has_value(); }, hangBound()))
        << "the orb stays after the dictation";
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(WindowsEndToEnd, EveryClickableControlOfTheMainWindowHasANameAndTheSidebarIsPressedByName) {
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    ASSERT_NO_FATAL_FAILURE(startSignedIn(wrenly));
    const auto expectEveryControlNamed = [&](const std::string& page) {
        EXPECT_EQ(testsupport::unnamedClickable(testsupport::accessibleTreeOf(wrenly.pid())), "")
            << "unnamed on " << page;
    };
    std::vector<std::string> names;
    const auto shows = [&](const std::string& name) {
        return [&, name] {
            names = showingNames(wrenly.pid());
            return indexOf(names, name) >= 0;
        };
    };
    ASSERT_TRUE(waitUntil(shows("RECENT DICTATIONS"), hangBound())) << joined(names);
    expectEveryControlNamed("Home");

    // Each page by its sidebar button's name, and something only that page shows.
    const std::vector<std::pair<std::string, std::string>> pages = {{"My Notes", "New Note"},
                                                                    {"Dictionary", "Sync with cloud"},
                                                                    {"Integration", "Attio"},
                                                                    {"Settings", "Launch at Login"},
                                                                    {"Home", "RECENT DICTATIONS"}};
    for (const auto& [page, mark] : pages) {
        // A page rebuilding its sidebar may refuse a press for a moment.
        ASSERT_TRUE(waitUntil([&] { return testsupport::pressAccessible(wrenly.pid(), page); }, hangBound()))
            << page << " cannot be pressed: " << joined(names);
        EXPECT_TRUE(waitUntil(shows(mark), hangBound())) << page << " did not open: " << joined(names);
        expectEveryControlNamed(page);
    }
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}
