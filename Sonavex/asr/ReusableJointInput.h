// The joint network's input for a whole window: one encoder frame and one
// decoder projection in two arrays that the decoder refills in place between
// predictions, so no feature dictionary is built per joint call.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/ml/MLFeatureProvider.h"

namespace sonavex {

class ReusableJointInput final : public platform::MLFeatureProvider {
public:
    ReusableJointInput(platform::MLMultiArray encoderStep, platform::MLMultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    [[nodiscard]] const platform::MLMultiArray& encoderStep() const noexcept { return encoderStep_.multiArrayValue(); }
    [[nodiscard]] const platform::MLMultiArray& decoderStep() const noexcept { return decoderStep_.multiArrayValue(); }

    [[nodiscard]] std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    [[nodiscard]] const platform::MLFeatureValue* featureValue(std::string_view name) const override {
        if (name == "encoder_step") return &encoderStep_;
        if (name == "decoder_step") return &decoderStep_;
        return nullptr;
    }

private:
    platform::MLFeatureValue encoderStep_;
    platform::MLFeatureValue decoderStep_;
};

}  // namespace sonavex
