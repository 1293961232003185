// The store's interface for settings, dictionary, shortcuts and usage events,
// so that callers can be handed a fake. Every operation may throw the
// database's or the decoder's error.
#pragma once

#include <cstdint>
#include <vector>

#include "core/AppSettings.h"
#include "core/CustomWord.h"
#include "core/UsageEvent.h"
#include "core/VoiceShortcut.h"
#include "platform/foundation/Uuid.h"

namespace rilo {

class StorageProtocol {
public:
    virtual ~StorageProtocol() = default;

    [[nodiscard]] virtual AppSettings loadSettings() = 0;
    virtual void saveSettings(const AppSettings& settings) = 0;

    [[nodiscard]] virtual std::vector<CustomWord> getAllWords() = 0;
    virtual void addWord(const CustomWord& word) = 0;
    virtual void updateWord(const CustomWord& word) = 0;
    virtual void deleteWord(const platform::Uuid& id) = 0;
    [[nodiscard]] virtual std::int64_t getWordCount() = 0;

    [[nodiscard]] virtual std::vector<VoiceShortcut> getAllShortcuts() = 0;
    virtual void addShortcut(const VoiceShortcut& shortcut) = 0;
    virtual void updateShortcut(const VoiceShortcut& shortcut) = 0;
    virtual void deleteShortcut(const platform::Uuid& id) = 0;
    [[nodiscard]] virtual std::int64_t getShortcutCount() = 0;

    virtual void logUsageEvent(const UsageEvent& event) = 0;
    [[nodiscard]] virtual std::vector<UsageEvent> getUnsyncedEvents() = 0;
    virtual void markEventsSynced(const std::vector<platform::Uuid>& ids) = 0;
};

}  // namespace rilo
