// Adding and syncing the user's custom words.
#include "RiloApp/main/DictionaryModel.h"

#include <unordered_set>

#include "core/UnicodeText.h"

namespace rilo {

std::string wordCountText(std::size_t count) {
    return std::to_string(count) + " words";
}

CustomWord makeCustomWord(std::string text, std::optional<std::string> phonetic,
                          std::chrono::system_clock::time_point now) {
    CustomWord word;
    word.text = std::move(text);
    word.phonetic = std::move(phonetic);
    word.frequency = 0;
    word.createdAt = now;
    word.updatedAt = now;
    word.deleted = false;
    return word;
}

std::vector<std::size_t> remoteItemsToAdd(const std::vector<CustomWord>& localWords,
                                          const std::vector<DictionaryItem>& remoteItems) {
    std::unordered_set<std::string> present;
    present.reserve(localWords.size());
    for (const auto& word : localWords) present.insert(unicode_text::lowercased(word.text));
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < remoteItems.size(); ++i)
        if (!present.contains(unicode_text::lowercased(remoteItems[i].label))) positions.push_back(i);
    return positions;
}

DictionaryModel::DictionaryModel(AppState& appState, RiloAPIClient& apiClient, TaskRunner& runner,
                                 platform::Scheduler& mainScheduler)
    : appState_(appState), apiClient_(apiClient), runner_(runner), mainScheduler_(mainScheduler) {}

void DictionaryModel::addWord() {
    if (newWord_.empty()) return;
    const std::string label = newWord_;
    if (auto failure = appState_.addWord(makeCustomWord(label, std::nullopt, mainScheduler_.clock().now()))) {
        notice = std::move(failure);
        return;
    }
    notice = std::nullopt;
    if (apiClient_.isLoggedIn()) {
        runner_.run([client = &apiClient_, label](std::stop_token stop) {
            try {
                (void)client->addDictionaryItem(label, std::nullopt, "spelling", stop);
            } catch (...) {
                // The word stays local; the service's copy is not retried.
            }
        });
    }
    newWord_.clear();
}

void DictionaryModel::syncDictionary() {
    if (!apiClient_.isLoggedIn()) return;
    syncing = true;
    runner_.run([client = &apiClient_, appState = &appState_, scheduler = &mainScheduler_,
                 weakAlive = std::weak_ptr<int>(alive_), this](std::stop_token stop) {
        std::vector<DictionaryItem> items;
        try {
            items = client->fetchDictionary(stop);
        } catch (...) {
            // A failed fetch adds nothing.
        }
        scheduler->post([appState, scheduler, weakAlive, this, items = std::move(items)] {
            // Read only now, so that words added while the fetch ran count as present.
            std::vector<CustomWord> words;
            for (const std::size_t position : remoteItemsToAdd(appState->customWords.get(), items))
                words.push_back(makeCustomWord(items[position].label, items[position].value, scheduler->clock().now()));
            // A word the store refuses is skipped and the next one still goes in.
            auto refused = appState->addWords(words);
            if (!weakAlive.lock()) return;
            if (refused) notice = std::move(refused);
            syncing = false;
        });
    });
}

}  // namespace rilo
