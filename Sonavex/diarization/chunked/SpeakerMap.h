// The speaker database's map from identifier to record, kept in insertion
// order so that ties in the closest-speaker scan and every listing come out
// the same way on every run. A replaced record keeps its place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Sonavex/diarization/chunked/Speaker.h"

namespace sonavex {

class SpeakerMap {
public:
    using Entry = std::pair<std::string, std::shared_ptr<Speaker>>;

    [[nodiscard]] std::shared_ptr<Speaker> find(const std::string& id) const {
        const auto found = index_.find(id);
        return found == index_.end() ? nullptr : entries_[found->second].second;
    }
    [[nodiscard]] bool contains(const std::string& id) const { return index_.contains(id); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

    // Replaces the record under id in place, or appends it.
    void set(const std::string& id, std::shared_ptr<Speaker> speaker) {
        const auto [found, inserted] = index_.try_emplace(id, entries_.size());
        if (inserted) {
            entries_.emplace_back(id, std::move(speaker));
        } else {
            entries_[found->second].second = std::move(speaker);
        }
    }

    bool erase(const std::string& id) {
        return eraseIf([&](const Entry& entry) { return entry.first == id; }) > 0;
    }

    // Removes, in one pass, every entry the predicate picks; returns how many.
    template <class Predicate>
    std::size_t eraseIf(Predicate&& remove) {
        std::vector<Entry> kept;
        kept.reserve(entries_.size());
        for (Entry& entry : entries_) {
            if (!remove(std::as_const(entry))) kept.push_back(std::move(entry));
        }
        const std::size_t removed = entries_.size() - kept.size();
        entries_ = std::move(kept);
        if (removed > 0) rebuildIndex();
        return removed;
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

private:
    void rebuildIndex() {
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace sonavex
