#include "Sonavex/shared/TaskLocal.h"

namespace sonavex {

namespace {
thread_local TaskLocalBindings::Snapshot currentBindings;
}  // namespace

TaskLocalBindings::Snapshot TaskLocalBindings::capture() noexcept {
    return currentBindings;
}

TaskLocalBindings::Adopt::Adopt(Snapshot snapshot) noexcept : previous_(std::move(currentBindings)) {
    currentBindings = std::move(snapshot);
}

TaskLocalBindings::Adopt::~Adopt() {
    currentBindings = std::move(previous_);
}

const std::any* TaskLocalBindings::find(const void* key) noexcept {
    for (const Node* node = currentBindings.get(); node != nullptr; node = node->parent.get())
        if (node->key == key) return &node->value;
    return nullptr;
}

}  // namespace sonavex
