#include "Sonavex/tts/kokoro/KokoroSynthesizer.h"

#include <string_view>

namespace sonavex::KokoroSynthesizer {

namespace {

std::int64_t declaredLastDimension(const platform::MLModelDescription& description, std::string_view inputName,
                                   std::int64_t fallback) noexcept {
    const auto input = description.inputDescriptionsByName.find(inputName);
    if (input == description.inputDescriptionsByName.end()) return fallback;
    if (input->second.type != platform::MLFeatureType::multiArray) return fallback;
    const std::vector<std::int64_t>& shape = input->second.multiArrayConstraint.shape;
    if (shape.size() < 2) return fallback;
    return shape.back() > 0 ? shape.back() : fallback;
}

}  // namespace

std::int64_t inferTokenLength(const platform::MLModelDescription& description) noexcept {
    return declaredLastDimension(description, "input_ids", defaultTokenLength);
}

std::int64_t inferTokenLength(const platform::MLModel& model) noexcept {
    return inferTokenLength(model.modelDescription());
}

std::int64_t refDim(const platform::MLModelDescription& description) noexcept {
    return declaredLastDimension(description, "ref_s", defaultReferenceDimension);
}

std::int64_t refDim(const platform::MLModel& model) noexcept {
    return refDim(model.modelDescription());
}

}  // namespace sonavex::KokoroSynthesizer
