// Feature providers over a fixed dictionary of values, and the chaining of one
// model's output into the next model's input without copying: the value
// handed on is the same array. The diarizer variant adds further features to
// a chain and pairs waveforms with masks for batch predictions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.h"

namespace sonavex {

class ZeroCopyFeatureProvider : public platform::MLDictionaryFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(Dictionary features) : MLDictionaryFeatureProvider(std::move(features)) {}

    // A provider whose only feature is `provider`'s `outputName` value under
    // the name `inputName`; nothing when the provider has no such value.
    [[nodiscard]] static std::optional<ZeroCopyFeatureProvider> chain(const platform::MLFeatureProvider& provider,
                                                                      const std::string& outputName,
                                                                      const std::string& inputName);
};

class ZeroCopyDiarizerFeatureProvider final : public platform::MLDictionaryFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(Dictionary features) : MLDictionaryFeatureProvider(std::move(features)) {}

    // As ZeroCopyFeatureProvider::chain, with `additionalFeatures` beside the
    // chained value (which replaces an additional feature of its name).
    [[nodiscard]] static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::MLFeatureProvider& provider, const std::string& outputName, const std::string& inputName,
        Dictionary additionalFeatures = {});

    // One provider per position of the shorter list, holding "waveform" and "mask".
    [[nodiscard]] static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
        const std::vector<platform::MLMultiArray>& waveforms, const std::vector<platform::MLMultiArray>& masks);
};

}  // namespace sonavex
