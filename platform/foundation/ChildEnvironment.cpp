#include "platform/foundation/ChildEnvironment.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

struct StartValue {
    std::string name;
    std::optional<std::string> value;
};

std::mutex startValuesMutex;
std::vector<StartValue> startValues;

// Built in the thread that forks, before the fork, where building is safe.
thread_local ChildEnvironment* prepared = nullptr;
// In a forked child, whose environment is already the one for children: a
// program it forks in turn (as Qt detaches one) inherits it as it is.
bool environmentIsForChildren = false;

void prepareFork() noexcept {
    if (environmentIsForChildren) return;
    try {
        prepared = new ChildEnvironment();
    } catch (...) {
        prepared = nullptr;  // the child then keeps this process's environment
    }
}

void afterForkInParent() noexcept {
    delete prepared;
    prepared = nullptr;
}

// After a fork in a threaded process the child may do little more than
// assign until it execs; the environment it points at lives until then.
void afterForkInChild() noexcept {
    if (prepared == nullptr) return;
    environ = const_cast<char**>(prepared->envp());
    prepared = nullptr;
    environmentIsForChildren = true;
}

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

void setForThisProcessOnly(const std::string& name, const std::string& value) {
    static std::once_flag handlersInstalled;
    std::call_once(handlersInstalled, [] { pthread_atfork(prepareFork, afterForkInParent, afterForkInChild); });
    std::lock_guard lock(startValuesMutex);
    const bool known = std::any_of(startValues.begin(), startValues.end(),
                                   [&](const StartValue& start) { return start.name == name; });
    if (!known) {
        const char* before = std::getenv(name.c_str());
        startValues.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ChildEnvironment::ChildEnvironment() {
    std::lock_guard lock(startValuesMutex);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool setHere = std::any_of(startValues.begin(), startValues.end(),
                                         [&](const StartValue& start) { return start.name == name; });
        if (!setHere) entries_.emplace_back(*entry);
    }
    for (const auto& start : startValues)
        if (start.value) entries_.push_back(start.name + "=" + *start.value);
    pointers_.reserve(entries_.size() + 1);
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace platform
