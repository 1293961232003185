// Named values handed to a prediction and returned from it. Every feature the
// speech package exchanges with its models is a multi-array; a provider maps
// feature names to such values.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ml/MLMultiArray.h"

namespace platform {

enum class MLFeatureType { multiArray };

class MLFeatureValue {
public:
    explicit MLFeatureValue(MLMultiArray array) : array_(std::move(array)) {}
    [[nodiscard]] MLFeatureType type() const noexcept { return MLFeatureType::multiArray; }
    [[nodiscard]] const MLMultiArray& multiArrayValue() const noexcept { return array_; }

private:
    MLMultiArray array_;
};

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    [[nodiscard]] virtual std::set<std::string> featureNames() const = 0;
    // The value under `name`, or nullptr; valid while the provider lives unchanged.
    [[nodiscard]] virtual const MLFeatureValue* featureValue(std::string_view name) const = 0;

    // The multi-array under `name`, or nullptr.
    [[nodiscard]] const MLMultiArray* multiArrayValue(std::string_view name) const {
        const MLFeatureValue* value = featureValue(name);
        return value ? &value->multiArrayValue() : nullptr;
    }
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    using Dictionary = std::map<std::string, MLFeatureValue, std::less<>>;

    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(Dictionary features) : features_(std::move(features)) {}
    MLDictionaryFeatureProvider(std::initializer_list<std::pair<std::string, MLMultiArray>> arrays) {
        for (const auto& [name, array] : arrays) set(name, array);
    }

    [[nodiscard]] std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& entry : features_) names.insert(entry.first);
        return names;
    }
    [[nodiscard]] const MLFeatureValue* featureValue(std::string_view name) const override {
        const auto found = features_.find(name);
        return found == features_.end() ? nullptr : &found->second;
    }

    // Adds or replaces one feature.
    void set(const std::string& name, MLMultiArray array) {
        features_.insert_or_assign(name, MLFeatureValue(std::move(array)));
    }
    void set(const std::string& name, MLFeatureValue value) { features_.insert_or_assign(name, std::move(value)); }
    [[nodiscard]] const Dictionary& dictionary() const noexcept { return features_; }

private:
    Dictionary features_;
};

}  // namespace platform
