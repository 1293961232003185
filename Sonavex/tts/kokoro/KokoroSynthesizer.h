// The Kokoro synthesis engine: static operations that hold no reference to
// any manager. This header carries the reading of a loaded model's declared
// input sizes, which the model warm-up and the model cache use.
#pragma once

#include <cstdint>

#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelDescription.h"

namespace sonavex::KokoroSynthesizer {

inline constexpr std::int64_t defaultTokenLength = 124;
inline constexpr std::int64_t defaultReferenceDimension = 256;

// The last dimension of the declared shape of "input_ids" when the model
// declares it with at least two dimensions and a positive last one; else 124.
[[nodiscard]] std::int64_t inferTokenLength(const platform::MLModel& model) noexcept;
[[nodiscard]] std::int64_t inferTokenLength(const platform::MLModelDescription& description) noexcept;

// The same for "ref_s", with 256 in place of 124.
[[nodiscard]] std::int64_t refDim(const platform::MLModel& model) noexcept;
[[nodiscard]] std::int64_t refDim(const platform::MLModelDescription& description) noexcept;

}  // namespace sonavex::KokoroSynthesizer
