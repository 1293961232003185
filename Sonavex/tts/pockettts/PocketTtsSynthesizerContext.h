// The model store of the PocketTts manager, bound to the current call for the
// length of one synthesis. The engine's static operations find their models,
// constants and voices only here, and so does a streaming producer when its
// job was wrapped with TaskLocalBindings::bind while the binding lasted.
#pragma once

#include <memory>
#include <utility>

#include "Sonavex/shared/TaskLocal.h"

namespace sonavex {

class PocketTtsModelStore;

namespace PocketTtsSynthesizer::Context {

// Absent (null) unless withModelStore is running around the caller.
[[nodiscard]] std::shared_ptr<PocketTtsModelStore> modelStore();

const TaskLocal<std::shared_ptr<PocketTtsModelStore>>& modelStoreValue();

}  // namespace PocketTtsSynthesizer::Context

namespace PocketTtsSynthesizer {

// Runs `operation` with the store bound and returns its result or lets its
// error through unchanged; the binding before (normally none) is back in
// force once the operation returns or throws.
template <class Operation>
decltype(auto) withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    return Context::modelStoreValue().withValue(std::move(store), std::forward<Operation>(operation));
}

}  // namespace PocketTtsSynthesizer

}  // namespace sonavex
