// A main loop on the benchmark's own thread, in real time: posted work runs
// as soon as it arrives and timers when they fall due, as in the
// application's event loop, so measured waits include no polling delay.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Scheduler.h"

namespace benchsupport {

using SteadyClock = std::chrono::steady_clock;

class LoopScheduler final : public platform::Scheduler {
public:
    platform::Subscription after(platform::Seconds delay, std::function<void()> work) override {
        return add(delay, platform::Seconds(0), std::move(work));
    }
    platform::Subscription every(platform::Seconds interval, std::function<void()> work) override {
        return add(interval, interval, std::move(work));
    }
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->posted.push_back(std::move(work));
        }
        state_->wake.notify_all();
    }
    const platform::Clock& clock() const override { return platform::SystemClock::shared(); }

    template <typename Predicate>
    void runUntil(Predicate done) {
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(state_->mutex);
                if (!state_->posted.empty()) {
                    work = std::move(state_->posted.front());
                    state_->posted.pop_front();
                } else {
                    auto next = state_->timers.end();
                    for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it)
                        if (next == state_->timers.end() || it->second.due < next->second.due) next = it;
                    const auto now = SteadyClock::now();
                    if (next != state_->timers.end() && next->second.due <= now) {
                        work = next->second.work;
                        if (next->second.interval.count() > 0)
                            next->second.due +=
                                std::chrono::duration_cast<SteadyClock::duration>(next->second.interval);
                        else
                            state_->timers.erase(next);
                    } else {
                        const auto until = next == state_->timers.end()
                                               ? now + std::chrono::milliseconds(5)
                                               : std::min(next->second.due, now + std::chrono::milliseconds(5));
                        state_->wake.wait_until(lock, until);
                        continue;
                    }
                }
            }
            work();
        }
    }

private:
    struct Timer {
        SteadyClock::time_point due;
        platform::Seconds interval;
        std::function<void()> work;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> posted;
        std::map<std::uint64_t, Timer> timers;
        std::uint64_t nextId = 0;
    };

    platform::Subscription add(platform::Seconds delay, platform::Seconds interval, std::function<void()> work) {
        std::uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->timers.emplace(
                id, Timer{SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(delay), interval,
                          std::move(work)});
        }
        state_->wake.notify_all();
        return platform::Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->timers.erase(id);
            }
        });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace benchsupport
