// Opening the store, start-up with its time limit, the Accessibility poller,
// the meeting mirror, and the dictionary and engine operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "AppStateFixture.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using testsupport::AppStateFixture;
using Phase = AppState::Phase;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CustomWord word(std::string text) {
    CustomWord w;
    w.text = std::move(text);
    return w;
}

}  // namespace

TEST(AppStateStore, AFileThatIsNotADatabaseIsMovedAsideWithItsJournalFiles) {
    AppStateFixture f(false);
    const std::string garbage(8192, 'x');
    writeFile(f.databaseURL(), garbage);
    writeFile(f.databaseURL().string() + "-shm", "shm bytes");
    f.state = f.make();

    const auto aside = f.state->movedAsideDatabase();
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(aside->parent_path(), f.databaseURL().parent_path());
    EXPECT_TRUE(aside->filename().string().starts_with("wrenly.sqlite.unreadable-"));
    EXPECT_EQ(readFile(*aside), garbage);
    EXPECT_EQ(readFile(aside->string() + "-shm"), "shm bytes");
    ASSERT_TRUE(f.state->errorMessage.get().has_value());
    EXPECT_NE(f.state->errorMessage.get()->find(aside->string()), std::string::npos);
    // The new store works.
    EXPECT_EQ(f.state->storage().loadSettings(), AppSettings::defaults());
    f.state->addWord(word("kept"));
    EXPECT_EQ(f.state->storage().getAllWords().size(), 1u);
}

TEST(AppStateStore, AnyOtherFailureKeepsTheFileAndStopsWithTheRecoveryMessage) {
    AppStateFixture f(false);
    // A folder where the database file should be: it cannot be opened, and it
    // is not a damaged database either.
    fs::create_directories(f.databaseURL());
    writeFile(f.databaseURL() / "inside", "user data");
    try {
        f.state = f.make();
        FAIL() << "the store opened";
    } catch (const DatabaseRecoveryError& failure) {
        EXPECT_TRUE(std::string(failure.what()).starts_with("Cannot initialize database after recovery: "));
        EXPECT_EQ(std::string(failure.what()), "Cannot initialize database after recovery: " + failure.detail());
    }
    EXPECT_EQ(readFile(f.databaseURL() / "inside"), "user data");
    for (const auto& entry : fs::directory_iterator(f.databaseURL().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().find("unreadable") != std::string::npos);
}

TEST(AppStateStore, AnExistingStoreIsOpenedAsItIs) {
    AppStateFixture f;
    f.state->addWord(word("Zoom"));
    f.state.reset();
    f.state = f.make();
    f.state->initialize();
    f.settle();
    EXPECT_EQ(f.state->customWords.get().size(), 1u);
    EXPECT_FALSE(f.state->movedAsideDatabase().has_value());
    EXPECT_EQ(f.state->errorMessage.get(), std::nullopt);
}

// Pages past the first are overwritten: the header and the schema still
// read, so the engine opens the file, but the history's rows are gone.
TEST(AppStateStore, AStoreDamagedBehindAnIntactHeaderIsMovedAsideAtOpening) {
    AppStateFixture f;
    f.state->addWord(word("kept"));
    for (int i = 0; i < 200; ++i)
        f.state->storage().saveDictation(DictationEntry(platform::Uuid(), "dictation " + std::to_string(i),
                                                        "Dictation number " + std::to_string(i) + ".", "general", 1.0,
                                                        0, f.scheduler.clock().now()));
    f.state.reset();  // closes the store
    const auto size = fs::file_size(f.databaseURL());
    const std::size_t pageSize = 4096;
    ASSERT_GE(size, 4 * pageSize);
    {
        std::fstream file(f.databaseURL(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 2 * pageSize));
        const std::string garbage(2 * pageSize, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string damaged = readFile(f.databaseURL());

    f.state = f.make();
    const auto aside = f.state->movedAsideDatabase();
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(readFile(*aside), damaged);
    ASSERT_TRUE(f.state->errorMessage.get().has_value());
    EXPECT_NE(f.state->errorMessage.get()->find(aside->string()), std::string::npos);
    f.state->initialize();
    f.settle();
    f.dictate();
    EXPECT_EQ(f.state->storage().getRecentDictations(-1).size(), 1u);
}

// A write the store refuses (a full disk, a lock held past the time-out, a
// read-only file) is logged and shown. A dictation still happens; a word or
// shortcut the store did not take is not shown as if it had.
TEST(AppStateStore, AFailedWriteIsLoggedAndShownWhileTheActionGoesOn) {
    struct Case {
        const char* table;
        const char* operation;
        const char* logged;  // the write the log line names
        std::function<void(AppStateFixture&)> act;
        std::function<void(AppStateFixture&)> stillDone;
    };
    const auto dictate = [](AppStateFixture& f) { f.dictate(); };
    const auto inserted = [](AppStateFixture& f) {
        EXPECT_EQ(f.inserted().size(), 1u);
        EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
    };
    const std::vector<Case> cases = {
        {"dictationHistory", "INSERT", "dictation history", dictate,
         [&](AppStateFixture& f) {
             inserted(f);
             EXPECT_TRUE(f.state->storage().getRecentDictations(-1).empty());
             EXPECT_EQ(f.state->storage().getUnsyncedEvents().size(), 1u);
         }},
        {"usageEvents", "INSERT", "usage event", dictate,
         [&](AppStateFixture& f) {
             inserted(f);
             EXPECT_EQ(f.state->storage().getRecentDictations(-1).size(), 1u);
         }},
        {"customWords", "INSERT", "word", [](AppStateFixture& f) { EXPECT_TRUE(f.state->addWord(word("Wrenly"))); },
         [](AppStateFixture& f) { EXPECT_TRUE(f.state->customWords.get().empty()); }},
        {"shortcuts", "INSERT", "shortcut",
         [](AppStateFixture& f) { EXPECT_TRUE(f.state->addShortcut(VoiceShortcut{})); },
         [](AppStateFixture& f) { EXPECT_TRUE(f.state->shortcuts.get().empty()); }},
        {"customWords", "UPDATE", "word removal",
         [](AppStateFixture& f) {
             f.state->addWord(word("Wrenly"));
             EXPECT_TRUE(f.state->removeWord({0}));
         },
         [](AppStateFixture& f) { EXPECT_EQ(f.state->customWords.get().size(), 1u); }},
        {"shortcuts", "UPDATE", "shortcut removal",
         [](AppStateFixture& f) {
             f.state->addShortcut(VoiceShortcut{});
             EXPECT_TRUE(f.state->removeShortcut({0}));
         },
         [](AppStateFixture& f) { EXPECT_EQ(f.state->shortcuts.get().size(), 1u); }},
        {"settings", "INSERT", "settings", [](AppStateFixture& f) { EXPECT_TRUE(f.state->saveSettings()); }, {}},
        {"settings", "INSERT", "settings",
         [](AppStateFixture& f) {
             f.onDevice->setupResult = false;
             f.state->ensureParakeetLoaded();
             f.settle();
         },
         [](AppStateFixture& f) { EXPECT_EQ(f.state->settings.get().sttEngine, STTEngineType::appleSpeech); }},
    };
    for (const auto& c : cases) {
        const std::string refusal = std::string("disk full under ") + c.table + " " + c.operation;
        SCOPED_TRACE(refusal);
        AppStateFixture f;
        f.state->initialize();
        f.settle();
        f.refuseStoreWrites(c.table, c.operation, refusal);
        c.act(f);
        if (c.stillDone) c.stillDone(f);
        ASSERT_TRUE(f.state->errorMessage.get().has_value());
        EXPECT_TRUE(f.state->errorMessage.get()->starts_with("Failed to save data: ")) << *f.state->errorMessage.get();
        EXPECT_NE(f.state->errorMessage.get()->find(refusal), std::string::npos);
        const std::string log = f.debugLogText();
        const auto line = log.find(std::string("[Wrenly] ERROR saving ") + c.logged + ": ");
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.find(refusal, line), std::string::npos);
    }
}

TEST(AppStateStartup, EachStoredPartLoadsOnItsOwn) {
    struct Case {
        const char* name;
        std::function<void(AppStateFixture&)> damage;
        bool settingsLoaded;
        std::size_t shortcuts;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"an undecodable settings document",
         [](AppStateFixture& f) {
             f.storeExecute("UPDATE settings SET value = json_set(value, '$.dictationMode', 'x')");
         },
         false, 1, "dictationMode"},
        {"a missing shortcut table", [](AppStateFixture& f) { f.storeExecute("DROP TABLE shortcuts"); }, true, 0,
         "no such table: shortcuts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStateFixture f;
        auto stored = AppSettings::defaults();
        stored.dictationSuffix = DictationSuffix::period;
        f.state->storage().saveSettings(stored);
        f.state->addWord(word("Wrenly"));
        f.state->addShortcut(VoiceShortcut{});
        f.dictate();
        c.damage(f);
        f.state.reset();
        f.state = f.make();
        f.state->initialize();
        f.settle();

        EXPECT_EQ(f.state->settings.get(), c.settingsLoaded ? stored : AppSettings::defaults());
        EXPECT_EQ(f.state->customWords.get().size(), 1u);
        EXPECT_EQ(f.state->shortcuts.get().size(), c.shortcuts);
        EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
        EXPECT_EQ(f.state->stats.get().totalDictations, 1);
        ASSERT_TRUE(f.state->errorMessage.get().has_value());
        EXPECT_TRUE(f.state->errorMessage.get()->starts_with("Failed to load data: "));
        EXPECT_NE(f.state->errorMessage.get()->find(c.failure), std::string::npos) << *f.state->errorMessage.get();
        // Nothing but the user's own saving replaces the stored document.
        f.dictate();
        f.state->addWord(word("later"));
        if (!c.settingsLoaded) {
            EXPECT_ANY_THROW((void)f.state->storage().loadSettings());
        }
    }
}

TEST(AppStateStartup, LoadsTheStoreAndReportsReadiness) {
    struct Case {
        bool engineReady;
        bool loggedIn;
        std::string progress;
    };
    const std::vector<Case> cases = {
        {true, true, "Ready"},
        {true, false, "Ready — sign in for full features"},
        {false, true, "Voice unavailable — install the pocketsphinx-en-us package for speech recognition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        AppStateFixture f;
        f.speech->setupResult = c.engineReady;
        f.speech->isLoaded = false;
        f.web.loggedIn = c.loggedIn;
        std::vector<std::string> progress;
        auto watch = f.state->modelLoadingProgress.subscribe([&](const std::string& p) { progress.push_back(p); });
        bool completed = false;
        f.state->initialize([&] { completed = true; });
        f.settle();
        EXPECT_TRUE(completed);
        EXPECT_EQ(progress, (std::vector<std::string>{"Initializing...", "Setting up...", c.progress}));
        EXPECT_EQ(f.state->isModelLoaded.get(), c.engineReady);
        EXPECT_TRUE(f.state->hasAccessibility.get());
        EXPECT_TRUE(f.state->hasMicrophone.get());
        EXPECT_EQ(f.recorder->preWarms, 1);
        EXPECT_EQ(f.hotkeys->registrations, 1);
        EXPECT_EQ(f.web.heartbeats, 1);
        EXPECT_EQ(f.meetings->configures, 1);
        EXPECT_EQ(f.meetings->initializations, 1);
        EXPECT_EQ(f.injector->accessibilityRequests, 0);
    }
}

TEST(AppStateStartup, ARecogniserSlowerThanTenSecondsCountsAsNotReady) {
    AppStateFixture f;
    f.speech->isLoaded = false;
    bool completed = false;
    f.state->initialize([&] { completed = true; });
    // The set-up job is queued but does not run within the limit.
    f.scheduler.advance(platform::Seconds(10.5));
    EXPECT_FALSE(completed);  // the answer waits for the operation itself
    f.settle();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(f.state->isModelLoaded.get());
    EXPECT_EQ(f.state->modelLoadingProgress.get(),
              "Voice unavailable — install the pocketsphinx-en-us package for speech recognition");
}

TEST(AppStateStartup, WithoutPermissionsItPromptsAndStillCompletes) {
    AppStateFixture f;
    f.trusted = false;
    f.recorder->microphone = false;
    bool completed = false;
    f.state->initialize([&] { completed = true; });
    f.settle();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(f.state->hasAccessibility.get());
    EXPECT_FALSE(f.state->hasMicrophone.get());
    EXPECT_EQ(f.injector->accessibilityRequests, 1);
    EXPECT_EQ(f.recorder->preWarms, 0);
}

TEST(AppStateStartup, SelectedOnDeviceEngineIsSetUpAndAFailureKeepsTheSetting) {
    AppStateFixture f;
    auto s = AppSettings::defaults();
    s.sttEngine = STTEngineType::parakeet;
    f.state->storage().saveSettings(s);
    f.onDevice->setupResult = false;
    f.state->initialize();
    f.settle();
    EXPECT_EQ(f.onDevice->setups, std::vector<std::string>{"v3"});
    EXPECT_FALSE(f.state->parakeetReady.get());
    EXPECT_EQ(f.state->settings.get().sttEngine, STTEngineType::parakeet);
}

TEST(AppStateStartup, RunningItTwiceKeepsTheFirstLiveAssistService) {
    struct Service final : LiveAssistServiceProtocol {
        platform::Published<std::vector<LiveAssistItem>> items_{std::vector<LiveAssistItem>()};
        platform::Published<bool> flag_{false};
        platform::Published<std::optional<std::string>> error_{std::nullopt};
        platform::Published<std::vector<LiveAssistItem>>& items() override { return items_; }
        platform::Published<bool>& isActive() override { return flag_; }
        platform::Published<bool>& isLoading() override { return flag_; }
        platform::Published<std::optional<std::string>>& lastError() override { return error_; }
        void dismissItem(const platform::Uuid&) override {}
        void clearItems() override {}
    };
    AppStateFixture f(false);
    int made = 0;
    f.liveAssistFactory = [&](MeetingManagerProtocol&, WebServicePort&) {
        ++made;
        return std::make_unique<Service>();
    };
    f.state = f.make();
    EXPECT_EQ(f.state->liveAssistService(), nullptr);
    f.state->initialize();
    f.settle();
    auto* first = f.state->liveAssistService();
    EXPECT_EQ(made, 1);
    ASSERT_NE(first, nullptr);
    f.state->initialize();
    f.settle();
    EXPECT_EQ(f.state->liveAssistService(), first);
    EXPECT_EQ(made, 1);
}

TEST(AppStateStartup, RunningItTwiceMirrorsTheMeetingPhaseOnce) {
    AppStateFixture f;
    f.state->initialize();
    f.settle();
    f.state->initialize();
    f.settle();
    f.changes.clear();
    f.meetings->phase_ = MeetingManagerProtocol::Phase::detected;
    f.settle();
    EXPECT_EQ(f.states(), std::vector<std::string>{"meetingDetected"});
    f.meetings->phase_ = MeetingManagerProtocol::Phase::recording;
    f.meetings->phase_ = MeetingManagerProtocol::Phase::idle;
    f.settle();
    EXPECT_EQ(f.states(), (std::vector<std::string>{"meetingDetected", "meetingRecording", "idle"}));
    EXPECT_EQ(f.hotkeys->registrations, 2);
}

TEST(AppStateStartup, MeetingErrorsShowForAWhileAndDetectionWaitsForIdle) {
    AppStateFixture f;
    f.state->initialize();
    f.settle();
    f.state->phase = Phase::recording;  // a dictation
    f.meetings->phase_ = MeetingManagerProtocol::Phase::detected;
    f.settle();
    EXPECT_EQ(f.state->phase.get(), Phase::recording);
    f.meetings->error_ = std::string("Microphone failed to start. Try restarting the app.");
    f.settle();
    EXPECT_EQ(f.state->errorMessage.get(), "Microphone failed to start. Try restarting the app.");
    f.advance(5.9);
    EXPECT_TRUE(f.state->errorMessage.get().has_value());
    f.advance(0.2);
    EXPECT_EQ(f.state->errorMessage.get(), std::nullopt);
}

TEST(AppStateStartup, ThePollerNoticesAGrantAndRegistersTheHotKeysAgain) {
    AppStateFixture f;
    f.trusted = false;
    f.state->initialize();
    f.settle();
    EXPECT_EQ(f.hotkeys->registrations, 1);
    f.trusted = true;
    f.advance(2.0);
    EXPECT_TRUE(f.state->hasAccessibility.get());
    EXPECT_EQ(f.hotkeys->registrations, 2);
    f.trusted = false;
    f.advance(2.0);
    EXPECT_FALSE(f.state->hasAccessibility.get());
    EXPECT_EQ(f.hotkeys->registrations, 2);
    f.advance(26.0);  // the 15th poll writes the status lines
    EXPECT_EQ(f.meetings->detectorLines, 1);
}

// A stalled accessibility bus must not freeze the interface: the check runs
// off the main thread, which goes on serving its queue until the answer.
TEST(AppStateStartup, ThePollerChecksTrustOffTheMainThread) {
    AppStateFixture f;
    f.trusted = false;
    f.state->initialize();
    f.settle();
    const auto mainThread = std::this_thread::get_id();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> checking = false;
    std::atomic<bool> checkedOnMainThread = false;
    f.trustCheck = [&] {
        if (std::this_thread::get_id() == mainThread) checkedOnMainThread = true;
        checking = true;
        // Bounded, so that a check made on the main thread fails the test
        // instead of hanging it.
        released.wait_for(testsupport::hangBound());
        return true;
    };
    f.scheduler.advance(platform::Seconds(2.0));  // the next poll falls due
    std::jthread worker([&] { f.runner->runAll(); });
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return checking.load(); }, testsupport::hangBound(), std::chrono::milliseconds(1)));

    bool postedWorkRan = false;
    f.scheduler.post([&] { postedWorkRan = true; });
    f.scheduler.runPending();
    EXPECT_TRUE(postedWorkRan);
    EXPECT_FALSE(f.state->hasAccessibility.get());

    release.set_value();
    worker.join();
    f.settle();
    EXPECT_FALSE(checkedOnMainThread);
    EXPECT_TRUE(f.state->hasAccessibility.get());
    EXPECT_EQ(f.hotkeys->registrations, 2);
}

// An idle application is not woken for each poll: the poller ticks on a
// scheduler of its own, and the main thread hears only of a changed answer
// and of the status lines every 15th poll.
TEST(AppStateStartup, ThePollerWakesTheMainThreadOnlyForAChangeAndItsStatusLines) {
    platform::ManualScheduler polls;
    AppStateFixture f(false);
    f.pollScheduler = &polls;
    f.state = f.make();
    f.trusted = false;
    f.state->initialize();
    f.settle();
    const auto mainWork = f.scheduler.pendingTimers();
    const auto pollOnce = [&] {
        polls.advance(platform::Seconds(2.0));
        while (f.runner->runAll()) {
        }
    };
    for (int count = 1; count <= 13; ++count) {
        pollOnce();
        EXPECT_EQ(f.scheduler.pendingTimers(), mainWork) << "poll " << count;
    }
    f.trusted = true;
    pollOnce();
    EXPECT_EQ(f.scheduler.pendingTimers(), mainWork + 1) << "the grant";
    f.settle();
    EXPECT_TRUE(f.state->hasAccessibility.get());
    EXPECT_EQ(f.hotkeys->registrations, 2);
    pollOnce();
    EXPECT_EQ(f.scheduler.pendingTimers(), mainWork + 1) << "the 15th poll";
    f.settle();
    EXPECT_EQ(f.meetings->detectorLines, 1);
}

TEST(AppStateStartup, HotKeyGesturesReachTheOperationsThroughTheMainQueue) {
    AppStateFixture f;
    f.state->initialize();
    f.settle();
    f.hotkeys->callbacks.onHotkeyDown();
    EXPECT_EQ(f.state->phase.get(), Phase::idle);  // not inside the hot-key handling
    f.settle();
    EXPECT_EQ(f.state->phase.get(), Phase::recording);
    f.hotkeys->callbacks.onHotkeyUp();
    f.advance(1.0);
    EXPECT_EQ(f.state->phase.get(), Phase::idle);
    EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
}

TEST(AppStateWords, AddAndRemoveChangeListAndStore) {
    AppStateFixture f;
    for (const char* text : {"alpha", "beta", "gamma"}) f.state->addWord(word(text));
    f.state->addWord(word("alpha"));  // no duplicate check
    f.state->removeWord({0, 2});
    ASSERT_EQ(f.state->customWords.get().size(), 2u);
    EXPECT_EQ(f.state->customWords.get()[0].text, "beta");
    EXPECT_EQ(f.state->customWords.get()[1].text, "alpha");
    EXPECT_EQ(f.state->storage().getAllWords().size(), 2u);

    VoiceShortcut one;
    one.command = "one";
    VoiceShortcut two;
    two.command = "two";
    f.state->addShortcut(one);
    f.state->addShortcut(two);
    f.state->removeShortcut({1});
    ASSERT_EQ(f.state->shortcuts.get().size(), 1u);
    EXPECT_EQ(f.state->storage().getAllShortcuts().front().command, "one");
}

TEST(AppStateWords, ARemovalTheStoreRefusesKeepsThatRowAndTheOnesAfterIt) {
    AppStateFixture f;
    for (const char* text : {"alpha", "beta", "gamma", "delta"}) f.state->addWord(word(text));
    f.storeExecute(
        "CREATE TRIGGER refuseBeta BEFORE UPDATE ON customWords WHEN old.text = 'beta' "
        "BEGIN SELECT RAISE(ABORT, 'beta is locked'); END");
    const auto failure = f.state->removeWord({0, 1, 3});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("beta is locked"), std::string::npos) << *failure;
    std::vector<std::string> listed;
    for (const auto& w : f.state->customWords.get()) listed.push_back(w.text);
    EXPECT_EQ(listed, (std::vector<std::string>{"beta", "gamma", "delta"}));
    EXPECT_EQ(f.state->storage().getAllWords().size(), 3u);
}

TEST(AppStateWords, AFailedOnDeviceLoadFallsBackToThePlatformRecogniser) {
    AppStateFixture f;
    auto s = f.state->settings.get();
    s.sttEngine = STTEngineType::parakeet;
    f.state->settings = s;
    f.onDevice->setupResult = false;
    f.state->ensureParakeetLoaded();
    f.settle();
    EXPECT_FALSE(f.state->parakeetReady.get());
    EXPECT_EQ(f.state->errorMessage.get(), "Parakeet model failed to load — falling back to Apple Speech");
    EXPECT_EQ(f.state->settings.get().sttEngine, STTEngineType::appleSpeech);
    EXPECT_EQ(f.state->storage().loadSettings().sttEngine, STTEngineType::appleSpeech);

    f.onDevice->downloading = true;  // a load under way: nothing happens
    f.state->ensureParakeetLoaded();
    f.settle();
    EXPECT_EQ(f.onDevice->setups.size(), 1u);
}
