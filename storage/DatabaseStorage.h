// The application's local store: settings, custom words, voice shortcuts,
// usage events, a sync queue and the dictation history in one SQLite file.
// Every operation runs synchronously on one serialised connection and passes
// the engine's error on unchanged. The settings' API key is a secret: it lives
// in the secret store, never in the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/DictationEntry.h"
#include "core/DictationStats.h"
#include "core/StorageProtocol.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SecretStore.h"
#include "storage/DatabaseQueue.h"

namespace rilo {

// An item waiting to be sent to the web service; `id` is the stored text.
struct SyncQueueItem {
    std::string id;
    std::string eventType;
    std::string payload;
    std::chrono::system_clock::time_point timestamp;
};

class DatabaseStorage final : public StorageProtocol {
public:
    // The secret store's key under which the settings' API key is kept.
    static constexpr const char* openAIKeySecretName = "openAIKey";

    // Creates the containing folder (0700), opens or creates the file, checks
    // the structure of every page and applies the migrations. Throws the file
    // system's or the engine's error; a damaged file fails with SQLITE_CORRUPT.
    DatabaseStorage(const std::filesystem::path& url, platform::SecretStore& secrets,
                    const platform::Clock& clock = platform::SystemClock::shared());

    // The stored settings, or the defaults while none are saved, with the API
    // key from the secret store. A key still found in the stored document is
    // moved to the secret store and the document rewritten without it.
    // Throws the engine's error, or the decoder's for a document that does not decode.
    AppSettings loadSettings() override;
    // Replaces the stored document (without the API key) and keeps the key in
    // the secret store, or removes it there when the record has none. The
    // secret store is touched only when the key differs from the one last
    // read or written, and a key that could not be read is never removed.
    void saveSettings(const AppSettings& settings) override;

    std::vector<CustomWord> getAllWords() override;
    void addWord(const CustomWord& word) override;
    void updateWord(const CustomWord& word) override;
    void deleteWord(const platform::Uuid& id) override;
    std::int64_t getWordCount() override;
    void incrementWordFrequency(const platform::Uuid& id);
    // The words in one transaction, so that a long list costs one commit. A
    // word the engine refuses is left out and the others stored; its error
    // text is at its position in the result. Throws when the transaction
    // itself fails, and then none is stored.
    std::vector<std::optional<std::string>> addWords(const std::vector<CustomWord>& words);

    std::vector<VoiceShortcut> getAllShortcuts() override;
    void addShortcut(const VoiceShortcut& shortcut) override;
    void updateShortcut(const VoiceShortcut& shortcut) override;
    void deleteShortcut(const platform::Uuid& id) override;
    std::int64_t getShortcutCount() override;

    void logUsageEvent(const UsageEvent& event) override;
    // At most 100 unsynced events, oldest first.
    std::vector<UsageEvent> getUnsyncedEvents() override;
    void markEventsSynced(const std::vector<platform::Uuid>& ids) override;

    void saveDictation(const DictationEntry& entry);
    // Newest first; a negative limit means no limit.
    std::vector<DictationEntry> getRecentDictations(std::int64_t limit);
    DictationStats getDictationStats();

    void addToSyncQueue(const std::string& eventType, const std::string& payload);
    std::vector<SyncQueueItem> getUnsyncedQueueItems(std::int64_t limit);

private:
    std::int64_t computeStreak(Database& database) const;
    void writeSettingsDocument(const std::string& document);
    [[nodiscard]] std::optional<std::string> storedOpenAIKey();

    platform::SecretStore& secrets_;
    const platform::Clock& clock_;
    // The key the secret store holds as far as this store knows: unset while
    // it has not been read or written (a locked secret store, say). Like the
    // settings operations that use it, it belongs to the caller's one thread.
    std::optional<std::optional<std::string>> knownOpenAIKey_;
    DatabaseQueue dbQueue;
};

}  // namespace rilo
