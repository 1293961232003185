// The settings document (with its API key kept in the secret store), custom
// words and voice shortcuts with soft deletion.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/DecodingError.h"
#include "storage/DatabaseError.h"
#include "tests/storage/StoreFixture.h"

using namespace store_test;
using rilo::AppSettings;
using rilo::CustomWord;
using rilo::VoiceShortcut;

namespace {

CustomWord word(std::string text, TimePoint time) {
    return CustomWord{platform::Uuid(), std::move(text), std::nullopt, std::nullopt, 0, time, time, false};
}

VoiceShortcut shortcut(std::string command, TimePoint time) {
    return VoiceShortcut{platform::Uuid(), std::move(command), "expanded " + command, time, time, false};
}

std::string fileBytes(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

// A secret store whose every operation fails, as when the Secret Service is locked.
class FailingSecretStore final : public platform::SecretStore {
public:
    std::optional<std::string> load(const std::string&) override { throw platform::SecretStoreError("locked"); }
    void save(const std::string&, const std::string&) override { throw platform::SecretStoreError("locked"); }
    void remove(const std::string&) override { throw platform::SecretStoreError("locked"); }
    bool persistent() const override { return true; }
};

// A secret store that can be locked and unlocked, and counts the changes made to it.
class LockableSecretStore final : public platform::SecretStore {
public:
    bool locked = false;
    int changes = 0;
    std::optional<std::string> load(const std::string& key) override {
        refuseWhileLocked();
        return secrets_.load(key);
    }
    void save(const std::string& key, const std::string& secret) override {
        refuseWhileLocked();
        ++changes;
        secrets_.save(key, secret);
    }
    void remove(const std::string& key) override {
        refuseWhileLocked();
        ++changes;
        secrets_.remove(key);
    }
    bool persistent() const override { return true; }

private:
    void refuseWhileLocked() const {
        if (locked) throw platform::SecretStoreError("locked");
    }
    platform::InMemorySecretStore secrets_;
};

}  // namespace

TEST_F(StoreTest, SettingsAreDefaultsUntilSavedAndThenOneReplacedDocument) {
    auto& opened = open();
    EXPECT_EQ(opened.loadSettings(), AppSettings::defaults());
    EXPECT_EQ(rawText(file, "SELECT COUNT(*) FROM settings"), "0");

    AppSettings settings;
    settings.userName = "Ada";
    settings.dictationSuffix = rilo::DictationSuffix::period;
    settings.sttEngine = rilo::STTEngineType::parakeet;
    settings.hotkeyModifiers = 1u << 20;
    opened.saveSettings(settings);
    EXPECT_EQ(opened.loadSettings(), settings);
    EXPECT_EQ(rawText(file, "SELECT updatedAt FROM settings"), "2026-12-11 12:00:00.000");

    clock.advance(platform::Seconds(90));
    settings.privateMode = true;
    opened.saveSettings(settings);
    EXPECT_EQ(rawRows(file, "SELECT key, updatedAt FROM settings"),
              (std::vector<std::vector<std::string>>{{"appSettings", "2026-12-11 12:01:30.000"}}));
    EXPECT_EQ(opened.loadSettings(), settings);
    EXPECT_EQ(nlohmann::json::parse(rawText(file, "SELECT value FROM settings")), nlohmann::json(settings));
}

TEST_F(StoreTest, AStoredDocumentThatDoesNotDecodeFailsTheLoadAndStaysAsItIs) {
    auto& opened = open();
    auto document = nlohmann::json(AppSettings::defaults());
    document.erase("sttEngine");
    rawExecute(file,
               "INSERT INTO settings VALUES ('appSettings', '" + document.dump() + "', '2026-01-01 00:00:00.000')");
    try {
        (void)opened.loadSettings();
        FAIL() << "decoded a document without sttEngine";
    } catch (const rilo::DecodingError& error) {
        EXPECT_EQ(error.codingPath(), "sttEngine");
    }
    EXPECT_EQ(rawText(file, "SELECT value FROM settings"), document.dump());

    rawExecute(file, "UPDATE settings SET value = '{not json'");
    EXPECT_THROW((void)opened.loadSettings(), nlohmann::json::parse_error);
}

TEST_F(StoreTest, AStoredDocumentTooDeepOrOutOfRangeIsASettingsDecodingErrorAndStaysAsItIs) {
    auto& opened = open();
    auto others = nlohmann::json(AppSettings::defaults());
    others.erase("sttEngine");
    const std::string otherFields = others.dump().substr(1);  // without its opening brace
    const auto engineNestedIn = [&](int levels) {
        const auto count = static_cast<std::size_t>(levels);
        return R"({"sttEngine":)" + std::string(count, '[') + std::string(count, ']') + "," + otherFields;
    };
    const struct {
        std::string document;
        std::string codingPath;  // empty: refused before any field is read
    } cases[] = {
        // An earlier version's key makes the load write the document back.
        {R"({"openAIKey":"sk-legacy-key","extra":)" + std::string(200000, '[') + std::string(200000, ']') + "," +
             nlohmann::json(AppSettings::defaults()).dump().substr(1),
         ""},
        {engineNestedIn(200000), ""},
        {engineNestedIn(64), ""},
        {engineNestedIn(63), "sttEngine"},  // 64 levels are read, and the field is then refused
        {R"({"sttEngine":1e309,)" + otherFields, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.substr(0, 40));
        rawExecute(file, "DELETE FROM settings");
        rawExecute(file,
                   "INSERT INTO settings VALUES ('appSettings', '" + c.document + "', '2026-01-01 00:00:00.000')");
        try {
            (void)opened.loadSettings();
            FAIL() << "decoded the document";
        } catch (const rilo::DecodingError& error) {
            EXPECT_EQ(error.codingPath(), c.codingPath);
        }
        EXPECT_EQ(rawText(file, "SELECT value FROM settings"), c.document);
    }
}

TEST_F(StoreTest, TheApiKeyLivesInTheSecretStoreAndNeverInTheDatabase) {
    auto& opened = open();
    AppSettings settings;
    settings.openAIKey = "sk-very-secret-key";
    opened.saveSettings(settings);
    EXPECT_EQ(secrets.load(rilo::DatabaseStorage::openAIKeySecretName), "sk-very-secret-key");
    EXPECT_FALSE(nlohmann::json::parse(rawText(file, "SELECT value FROM settings")).contains("openAIKey"));
    store.reset();
    EXPECT_EQ(fileBytes(file).find("sk-very-secret-key"), std::string::npos);
    EXPECT_EQ(open().loadSettings(), settings);

    settings.openAIKey.reset();
    store->saveSettings(settings);
    EXPECT_EQ(secrets.load(rilo::DatabaseStorage::openAIKeySecretName), std::nullopt);
    EXPECT_EQ(store->loadSettings().openAIKey, std::nullopt);
}

TEST_F(StoreTest, AKeyFoundInAStoredDocumentMovesToTheSecretStore) {
    auto& opened = open();
    auto document = nlohmann::json(AppSettings::defaults());
    document["openAIKey"] = "sk-legacy";
    document["userName"] = "Grace";
    rawExecute(file,
               "INSERT INTO settings VALUES ('appSettings', '" + document.dump() + "', '2026-01-01 00:00:00.000')");

    const auto loaded = opened.loadSettings();
    EXPECT_EQ(loaded.openAIKey, "sk-legacy");
    EXPECT_EQ(loaded.userName, "Grace");
    EXPECT_EQ(secrets.load(rilo::DatabaseStorage::openAIKeySecretName), "sk-legacy");
    const auto rewritten = nlohmann::json::parse(rawText(file, "SELECT value FROM settings"));
    EXPECT_FALSE(rewritten.contains("openAIKey"));
    EXPECT_EQ(rewritten.at("userName"), "Grace");
    EXPECT_EQ(opened.loadSettings(), loaded);
}

TEST_F(StoreTest, ALockedSecretStoreNeitherLosesTheKeyNorBreaksTheSettings) {
    FailingSecretStore locked;
    fs::create_directories(file.parent_path());
    rilo::DatabaseStorage opened(file, locked, clock);
    EXPECT_EQ(opened.loadSettings(), AppSettings::defaults());

    auto document = nlohmann::json(AppSettings::defaults());
    document["openAIKey"] = "sk-legacy";
    rawExecute(file,
               "INSERT INTO settings VALUES ('appSettings', '" + document.dump() + "', '2026-01-01 00:00:00.000')");
    EXPECT_EQ(opened.loadSettings().openAIKey, "sk-legacy");
    EXPECT_EQ(rawText(file, "SELECT value FROM settings"), document.dump());

    AppSettings settings;
    settings.openAIKey = "sk-new";
    EXPECT_THROW(opened.saveSettings(settings), platform::SecretStoreError);
    EXPECT_EQ(rawText(file, "SELECT value FROM settings"), document.dump());
}

TEST_F(StoreTest, AKeyThatCouldNotBeReadIsNeverRemovedAndAnUnchangedKeyIsNotRewritten) {
    LockableSecretStore keyring;
    fs::create_directories(file.parent_path());
    AppSettings settings;
    settings.openAIKey = "sk-kept";
    rilo::DatabaseStorage(file, keyring, clock).saveSettings(settings);

    // Locked at start: the settings load without the key, and saving other
    // choices neither fails nor removes the key the store could not read.
    keyring.locked = true;
    {
        rilo::DatabaseStorage opened(file, keyring, clock);
        AppSettings loaded = opened.loadSettings();
        EXPECT_EQ(loaded.openAIKey, std::nullopt);
        loaded.privateMode = true;
        opened.saveSettings(loaded);
        keyring.locked = false;
        loaded.showInDock = false;
        opened.saveSettings(loaded);
    }
    rilo::DatabaseStorage reopened(file, keyring, clock);
    AppSettings loaded = reopened.loadSettings();
    EXPECT_EQ(loaded.openAIKey, "sk-kept");
    EXPECT_TRUE(loaded.privateMode);
    EXPECT_FALSE(loaded.showInDock);

    // A known, unchanged key costs no secret-store change; a new one is written once.
    keyring.changes = 0;
    loaded.autoLearnWords = false;
    reopened.saveSettings(loaded);
    reopened.saveSettings(loaded);
    EXPECT_EQ(keyring.changes, 0);
    loaded.openAIKey = "sk-new";
    reopened.saveSettings(loaded);
    EXPECT_EQ(keyring.changes, 1);
    EXPECT_EQ(keyring.load(rilo::DatabaseStorage::openAIKeySecretName), "sk-new");
}

TEST_F(StoreTest, WordsAreListedByBytesWithoutDeletedOnesAndDeletionIsSoft) {
    auto& opened = open();
    const auto apple = word("apple", clock.now());
    const auto zoom = word("Zoom", clock.now());
    auto described = word("Wrenly", clock.now());
    described.phonetic = "ren lee";
    described.context = "the app";
    for (const auto& w : {apple, zoom, described}) opened.addWord(w);
    EXPECT_EQ(opened.getAllWords(), (std::vector<CustomWord>{described, zoom, apple}));

    clock.advance(platform::Seconds(60));
    opened.deleteWord(described.id);
    opened.deleteWord(platform::Uuid());
    EXPECT_EQ(opened.getAllWords(), (std::vector<CustomWord>{zoom, apple}));
    EXPECT_EQ(opened.getWordCount(), 2);
    EXPECT_EQ(rawRows(file, "SELECT deleted, updatedAt, createdAt FROM customWords WHERE id = '" +
                                described.id.uuidString() + "'"),
              (std::vector<std::vector<std::string>>{{"1", "2026-12-11 12:01:00.000", "2026-12-11 12:00:00.000"}}));

    // Same text under another identifier is a second word; the same identifier is refused.
    opened.addWord(word("apple", clock.now()));
    EXPECT_EQ(opened.getWordCount(), 3);
    try {
        opened.addWord(apple);
        FAIL() << "stored a word twice";
    } catch (const rilo::DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT);
    }
    EXPECT_EQ(opened.getWordCount(), 3);
}

TEST_F(StoreTest, UpdatingAndCountingWordsTouchOnlyTheirFields) {
    auto& opened = open();
    auto original = word("teh", clock.now());
    original.phonetic = "tee";
    opened.addWord(original);

    clock.advance(platform::Seconds(5));
    auto changed = original;
    changed.text = "the";
    changed.phonetic.reset();
    changed.frequency = 9;
    changed.createdAt = utc(2000, 1, 1);
    changed.updatedAt = utc(2000, 1, 1);
    changed.deleted = true;
    opened.updateWord(changed);
    opened.updateWord(word("unknown", clock.now()));

    auto expected = original;
    expected.text = "the";
    expected.phonetic.reset();
    expected.frequency = 9;
    expected.updatedAt = clock.now();
    EXPECT_EQ(opened.getAllWords(), std::vector<CustomWord>{expected});

    clock.advance(platform::Seconds(5));
    opened.incrementWordFrequency(original.id);
    opened.incrementWordFrequency(original.id);
    const auto listed = opened.getAllWords().at(0);
    EXPECT_EQ(listed.frequency, 11);
    EXPECT_EQ(listed.updatedAt, clock.now());
}

TEST_F(StoreTest, RowsWithUnreadableIdentifiersListWithAFreshIdentifierEachTime) {
    auto& opened = open();
    rawExecute(file,
               "INSERT INTO customWords VALUES ('not-a-uuid', 'odd', NULL, NULL, 0, '2026-01-01 00:00:00.000',"
               " '2026-01-01 00:00:00', 0)");
    const auto first = opened.getAllWords();
    const auto second = opened.getAllWords();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_EQ(first[0].phonetic, std::nullopt);
    EXPECT_EQ(first[0].context, std::nullopt);
    EXPECT_EQ(first[0].updatedAt, utc(2026, 1, 1));

    // Texts that are no time, and times the clock cannot hold, are refused
    // instead of turning into some other time.
    for (const char* unreadable :
         {"'some day'", "'9999-12-31 23:59:59.999'", "'1000-01-01 00:00:00.000'", "1e300", "-1e300", "9e18"}) {
        SCOPED_TRACE(unreadable);
        rawExecute(file, std::string("UPDATE customWords SET createdAt = ") + unreadable + " WHERE id = 'not-a-uuid'");
        EXPECT_THROW((void)opened.getAllWords(), rilo::RowDecodingError);
    }
    rawExecute(file, "UPDATE customWords SET createdAt = '2200-01-01 00:00:00.000' WHERE id = 'not-a-uuid'");
    EXPECT_EQ(opened.getAllWords()[0].createdAt, utc(2200, 1, 1));
}

TEST_F(StoreTest, ShortcutsFollowTheSameListingUpdateAndDeletionRules) {
    auto& opened = open();
    const auto lower = shortcut("sign off", clock.now());
    const auto upper = shortcut("Address", clock.now());
    opened.addShortcut(lower);
    opened.addShortcut(upper);
    EXPECT_EQ(opened.getAllShortcuts(), (std::vector<VoiceShortcut>{upper, lower}));
    EXPECT_THROW(opened.addShortcut(lower), rilo::DatabaseError);

    clock.advance(platform::Seconds(3));
    auto changed = lower;
    changed.expansion = "Best, {{name}}";
    changed.deleted = true;
    opened.updateShortcut(changed);
    opened.deleteShortcut(upper.id);
    auto expected = lower;
    expected.expansion = "Best, {{name}}";
    expected.updatedAt = clock.now();
    EXPECT_EQ(opened.getAllShortcuts(), std::vector<VoiceShortcut>{expected});
    EXPECT_EQ(opened.getShortcutCount(), 1);
    EXPECT_EQ(rawText(file, "SELECT COUNT(*) FROM shortcuts"), "2");
}

TEST_F(StoreTest, ABatchOfWordsSkipsTheRefusedOnesAndKeepsTheRest) {
    auto& opened = open();
    const auto stored = word("apple", clock.now());
    opened.addWord(stored);
    const auto pear = word("pear", clock.now());
    const auto plum = word("plum", clock.now());
    const auto refusals = opened.addWords({pear, stored, plum});  // the second is already stored
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_FALSE(refusals[0]);
    ASSERT_TRUE(refusals[1]);
    EXPECT_NE(refusals[1]->find("UNIQUE"), std::string::npos) << *refusals[1];
    EXPECT_FALSE(refusals[2]);
    EXPECT_EQ(opened.getAllWords(), (std::vector<CustomWord>{stored, pear, plum}));
    EXPECT_TRUE(opened.addWords({}).empty());
}
