#include "Sonavex/tts/G2PDecoding.h"

#include <limits>
#include <vector>

namespace sonavex::g2p_decoding {

std::optional<std::int32_t> greedyPrediction(const platform::MLMultiArray& logits, std::int64_t row) {
    const auto& shape = logits.shape();
    if (shape.empty()) return std::nullopt;
    const std::int64_t width = shape.back();
    if (width <= 0) return 0;
    if (width - 1 > std::numeric_limits<std::int32_t>::max()) return std::nullopt;

    // Index [0, ..., 0, row, 0]; a one-dimensional array is the row itself.
    std::vector<std::int64_t> index(shape.size(), 0);
    if (shape.size() >= 2) {
        if (row < 0 || row >= shape[shape.size() - 2]) return std::nullopt;
        index[shape.size() - 2] = row;
    }
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] <= 0) return std::nullopt;
    }
    const std::int64_t rowStart = logits.storageOffset(index);
    const std::int64_t stride = logits.strides().back();

    float best = -std::numeric_limits<float>::infinity();
    std::int64_t bestIndex = 0;
    if (logits.dataType() == platform::MLMultiArrayDataType::float32) {
        const float* values = logits.data<float>() + rowStart;
        for (std::int64_t i = 0; i < width; ++i) {
            const float value = values[i * stride];
            if (value > best) {
                best = value;
                bestIndex = i;
            }
        }
    } else {
        const std::int64_t rowLinear = [&] {
            std::int64_t linear = 0;
            for (std::size_t k = 0; k < shape.size(); ++k) linear = linear * shape[k] + index[k];
            return linear;
        }();
        for (std::int64_t i = 0; i < width; ++i) {
            const auto value = static_cast<float>(logits.value(rowLinear + i));
            if (value > best) {
                best = value;
                bestIndex = i;
            }
        }
    }
    return static_cast<std::int32_t>(bestIndex);
}

EncoderDecoder loadEncoderDecoder(const std::filesystem::path& folder, std::string_view encoderFile,
                                  std::string_view decoderFile, const std::function<void(const std::string&)>& refuse) {
    const std::filesystem::path encoderPath = folder / encoderFile;
    const std::filesystem::path decoderPath = folder / decoderFile;
    if (!std::filesystem::exists(encoderPath))
        refuse(std::string(encoderFile) + " not found at " + encoderPath.string());
    if (!std::filesystem::exists(decoderPath))
        refuse(std::string(decoderFile) + " not found at " + decoderPath.string());
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    platform::MLModel encoder = platform::MLModel::load(encoderPath, configuration);
    platform::MLModel decoder = platform::MLModel::load(decoderPath, configuration);
    return {std::move(encoder), std::move(decoder)};
}

}  // namespace sonavex::g2p_decoding
