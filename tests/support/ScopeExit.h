// Runs an action when a test's scope ends, however it ends: for undoing
// what a test installed process-wide (a log observer, a handler) so that a
// test that throws half-way does not leave it behind for the next test.
#pragma once

#include <utility>

namespace testsupport {

template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action_(); }

private:
    Action action_;
};

}  // namespace testsupport
