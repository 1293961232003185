// What the two grapheme-to-phoneme models share: loading their encoder and
// decoder, and, in their greedy decoding, reading the predicted id off the
// last row of a logits array.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex::g2p_decoding {

// The index of the largest of logits[0, row, 0..V-1] (V the last entry of
// the shape; the lowest index of equal maxima, 0 when no value beats minus
// infinity, 0 for V = 0). Nothing when the array has no dimensions, lacks the
// row, or the index would not fit a 32-bit id: the decoder's answer is then
// unusable.
[[nodiscard]] std::optional<std::int32_t> greedyPrediction(const platform::MLMultiArray& logits, std::int64_t row);

struct EncoderDecoder {
    platform::MLModel encoder;
    platform::MLModel decoder;
};

// Loads both models of `folder` on the processor. A missing one is handed to
// `refuse` as "<file> not found at <path>", which throws the model's own
// error; the runtime's load errors pass through as they are.
[[nodiscard]] EncoderDecoder loadEncoderDecoder(const std::filesystem::path& folder, std::string_view encoderFile,
                                                std::string_view decoderFile,
                                                const std::function<void(const std::string&)>& refuse);

}  // namespace sonavex::g2p_decoding
