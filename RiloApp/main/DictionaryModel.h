// The dictionary page's decisions, apart from its widgets: the count in the
// header, adding the typed word locally (and to the web service's dictionary
// while signed in), and merging the service's dictionary into the local list.
// Web requests run on the runner and answer on the main thread. A merge
// reaches the application state even after its page has gone; the page's own
// state (the spinning sync button, the store notice) only while it is there.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/state/AppState.h"
#include "core/TaskRunner.h"
#include "core/CustomWord.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIClient.h"

namespace rilo {

// "%lld words", also for one word or none.
[[nodiscard]] std::string wordCountText(std::size_t count);

// A word as the page makes it: a new identifier, no context, never used yet.
[[nodiscard]] CustomWord makeCustomWord(std::string text, std::optional<std::string> phonetic,
                                        std::chrono::system_clock::time_point now);

// The positions of the remote items whose label, lower-cased, matches no
// local word's lower-cased text, in the order received. Only local words
// count: two remote labels differing in case alone are both taken.
[[nodiscard]] std::vector<std::size_t> remoteItemsToAdd(const std::vector<CustomWord>& localWords,
                                                        const std::vector<DictionaryItem>& remoteItems);

class DictionaryModel {
public:
    DictionaryModel(AppState& appState, RiloAPIClient& apiClient, TaskRunner& runner,
                    platform::Scheduler& mainScheduler);
    DictionaryModel(const DictionaryModel&) = delete;
    DictionaryModel& operator=(const DictionaryModel&) = delete;

    // The add field's text, as typed (never trimmed).
    [[nodiscard]] const std::string& newWord() const { return newWord_; }
    void setNewWord(std::string text) { newWord_ = std::move(text); }
    [[nodiscard]] bool canAdd() const { return !newWord_.empty(); }

    // Adds the typed word and empties the field. A word the store refuses is
    // neither listed nor sent; the field keeps it and `notice` says why.
    void addWord();
    // Does nothing while signed out.
    void syncDictionary();

    // Asked anew at each evaluation: the client publishes nothing.
    [[nodiscard]] bool showsSyncButton() const { return apiClient_.isLoggedIn(); }

    platform::Published<bool> syncing{false};
    // The store's error for the last word it refused; none after an accepted add.
    platform::Published<std::optional<std::string>> notice{std::nullopt};

private:
    AppState& appState_;
    RiloAPIClient& apiClient_;
    TaskRunner& runner_;
    platform::Scheduler& mainScheduler_;
    std::string newWord_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the page
};

}  // namespace rilo
