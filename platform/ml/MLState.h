// The memory a stateful model keeps between predictions (for instance a
// key-value cache): made by the model, zero at first, handed to each
// prediction, which reads it and leaves the model's new values in it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/ml/MLMultiArray.h"

namespace platform {

class MLState {
public:
    [[nodiscard]] std::set<std::string> stateNames() const;
    // The current value of one state, or nullptr; the array is the state's
    // own memory, updated in place by every prediction.
    [[nodiscard]] const MLMultiArray* stateValue(std::string_view name) const;

private:
    friend class MLModel;
    MLState(std::shared_ptr<const void> owner, std::map<std::string, MLMultiArray, std::less<>> values)
        : owner_(std::move(owner)), values_(std::move(values)) {}

    std::shared_ptr<const void> owner_;  // identifies the model that made the state
    std::map<std::string, MLMultiArray, std::less<>> values_;
};

}  // namespace platform
