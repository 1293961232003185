// Filling the embedding model's waveform and mask inputs and reading its output.
#include "Sonavex/diarization/chunked/EmbeddingExtractor.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Sonavex/shared/DiarizerError.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/ml/MLError.h"

namespace sonavex {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Repeats values[0, filled) end to end until `length` values are filled,
// doubling the filled stretch with each block copy.
void repeatToFill(float* values, std::size_t filled, std::size_t length) {
    if (filled == 0) return;
    while (filled < length) {
        const std::size_t count = std::min(length - filled, filled);
        std::memcpy(values + filled, values, count * sizeof(float));
        filled += count;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(platform::MLModel embeddingModel) : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    if (masks.empty()) return {};
    const std::size_t frameCount = masks.front().size();
    const auto frames = static_cast<std::int64_t>(frameCount);
    const MLMultiArray waveform =
        memoryOptimizer_.createAlignedArray({3, waveformLength}, MLMultiArrayDataType::float32);
    const MLMultiArray maskArray = memoryOptimizer_.createAlignedArray({3, frames}, MLMultiArrayDataType::float32);

    // Rows follow each other without padding (160000 is a multiple of the
    // tile), so audio past the first row runs on into rows 1 and 2.
    const auto copied = std::min<std::size_t>(audio.size(), static_cast<std::size_t>(3 * waveformLength));
    memoryOptimizer_.optimizedCopy(audio.first(copied), waveform, 0, false);
    if (copied < static_cast<std::size_t>(waveformLength))
        repeatToFill(waveform.data<float>(), copied, static_cast<std::size_t>(waveformLength));

    // The mask frames the real audio covers, rounded half up.
    const std::size_t keptFrames =
        std::min<std::size_t>(frameCount, (frameCount * audio.size() + static_cast<std::size_t>(waveformLength / 2)) /
                                              static_cast<std::size_t>(waveformLength));

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    std::vector<float> fittedMask(frameCount);
    for (const std::vector<float>& mask : masks) {
        // A mask of another length than the first would not fit row 0.
        std::fill(fittedMask.begin(), fittedMask.end(), 0.0f);
        std::copy_n(mask.begin(), std::min(mask.size(), frameCount), fittedMask.begin());
        const float activity = std::accumulate(fittedMask.begin(), fittedMask.end(), 0.0f);
        if ((!mask.empty() && activity < minActivityThreshold) || (mask.empty() && minActivityThreshold > 0)) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }

        maskArray.fillZero();
        float* row = maskArray.data<float>();
        std::copy_n(fittedMask.begin(), keptFrames, row);
        repeatToFill(row, keptFrames, frameCount);

        const ZeroCopyDiarizerFeatureProvider input(
            {{"waveform", platform::MLFeatureValue(waveform)}, {"mask", platform::MLFeatureValue(maskArray)}});
        embeddings.push_back(embeddingFrom(wespeakerModel_.prediction(input)));
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::embeddingFrom(const platform::MLDictionaryFeatureProvider& outputs) {
    const MLMultiArray* output = outputs.multiArrayValue("embedding");
    // An output too small to hold an embedding counts as missing: reading
    // 256 values from it would run past its end.
    if (!output || output->count() < static_cast<std::int64_t>(embeddingSize))
        return std::vector<float>(embeddingSize, 0.0f);

    const auto size = static_cast<std::int64_t>(embeddingSize);
    if (output->dataType() == MLMultiArrayDataType::float32 && output->isContiguous()) {
        try {
            const MLMultiArray view = memoryOptimizer_.createZeroCopyView(*output, {size}, 0);
            const float* values = view.data<float>();
            return std::vector<float>(values, values + size);
        } catch (const DiarizerError&) {
            // The view needs more room than the output's storage offers; copy instead.
        }
    }
    std::vector<float> embedding(embeddingSize);
    for (std::int64_t i = 0; i < size; ++i)
        embedding[static_cast<std::size_t>(i)] = static_cast<float>(output->value(i));
    return embedding;
}

}  // namespace sonavex
