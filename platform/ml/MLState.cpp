// Read access to a model state's arrays.
#include "platform/ml/MLState.h"

namespace platform {

std::set<std::string> MLState::stateNames() const {
    std::set<std::string> names;
    for (const auto& entry : values_) names.insert(entry.first);
    return names;
}

const MLMultiArray* MLState::stateValue(std::string_view name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
}

}  // namespace platform
