// Words the user keeps typing that the dictionary does not know yet, offered
// as dictionary entries once they come up often enough. Only its state exists
// so far: nothing fills it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Published.h"
#include "platform/foundation/Uuid.h"
#include "storage/DatabaseStorage.h"

namespace rilo {

struct WordSuggestion {
    platform::Uuid id;
    std::string word;
    int count = 0;
    bool operator==(const WordSuggestion&) const = default;
};

class WordLearner {
public:
    explicit WordLearner(DatabaseStorage& storage) : storage(storage) {}

    platform::Published<std::vector<WordSuggestion>> pendingSuggestions{std::vector<WordSuggestion>()};
    std::map<std::string, int> wordCounts;
    int threshold = 3;
    DatabaseStorage& storage;
    std::set<std::string> knownWords;
};

}  // namespace rilo
