// Delivery of named notifications. Observers are copied out under the lock and
// called outside it, so an observer may post or stop observing.
#include "platform/foundation/NotificationCenter.h"

#include <vector>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

Subscription NotificationCenter::addObserver(std::string name, Observer observer) {
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->entries.emplace(id, Entry{std::move(name), std::make_shared<Observer>(std::move(observer))});
    }
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->entries.erase(id);
        }
    });
}

void NotificationCenter::post(const std::string& name, UserInfo userInfo) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, entry] : state_->entries)
            if (entry.name == name) matching.push_back(entry.observer);
    }
    const Notification notification{name, std::move(userInfo)};
    for (auto& observer : matching) (*observer)(notification);
}

}  // namespace platform
