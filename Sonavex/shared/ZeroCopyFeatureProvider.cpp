// Chaining and batching of dictionary feature providers.
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"

#include <algorithm>

namespace sonavex {

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::MLFeatureProvider& provider,
                                                                      const std::string& outputName,
                                                                      const std::string& inputName) {
    const platform::MLFeatureValue* value = provider.featureValue(outputName);
    if (!value) return std::nullopt;
    Dictionary features;
    features.insert_or_assign(inputName, *value);
    return ZeroCopyFeatureProvider(std::move(features));
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::MLFeatureProvider& provider, const std::string& outputName, const std::string& inputName,
    Dictionary additionalFeatures) {
    const platform::MLFeatureValue* value = provider.featureValue(outputName);
    if (!value) return std::nullopt;
    additionalFeatures.insert_or_assign(inputName, *value);
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<platform::MLMultiArray>& waveforms, const std::vector<platform::MLMultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        Dictionary features;
        features.insert_or_assign("waveform", platform::MLFeatureValue(waveforms[i]));
        features.insert_or_assign("mask", platform::MLFeatureValue(masks[i]));
        providers.emplace_back(std::move(features));
    }
    return providers;
}

}  // namespace sonavex
