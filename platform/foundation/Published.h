// An observable value: views and controllers subscribe to it instead of polling.
// Every assignment notifies (an unchanged value too), and a new subscriber
// receives the current value at once, so late observers never miss the state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

// Ends a subscription when destroyed (or when cancel() is called).
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    [[nodiscard]] bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <typename T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    Published() : state_(std::make_shared<State>()) {}
    explicit Published(T initial) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    [[nodiscard]] T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    [[nodiscard]] T operator()() const { return get(); }

    // Stores the value and notifies every subscriber, outside the lock.
    void set(T value) {
        std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
        T snapshot;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            snapshot = state_->value;
            observers = state_->observers;
        }
        for (auto& [id, observer] : observers) (*observer)(snapshot);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Calls `observer` with the current value now and after every assignment
    // until the returned subscription ends.
    [[nodiscard]] Subscription subscribe(Observer observer) {
        auto shared = std::make_shared<Observer>(std::move(observer));
        std::uint64_t id;
        T snapshot;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->observers.emplace(id, shared);
            snapshot = state_->value;
        }
        (*shared)(snapshot);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->observers.erase(id);
            }
        });
    }

private:
    struct State {
        mutable std::mutex mutex;
        T value{};
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform
