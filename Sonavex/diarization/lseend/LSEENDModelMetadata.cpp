// Decoding of the LS-EEND metadata and the derivation of the front-end values
// a document leaves out, every step checked against 64-bit overflow.
#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDJsonFields.h"
#include "platform/foundation/BoundedJson.h"

namespace sonavex {

namespace {

// The mel count assumed when a document gives none.
constexpr std::int64_t assumedMelCount = 23;

[[noreturn]] void overflowing(const std::string& field, const std::string& value) {
    throw LSEENDError::invalidMetadata("\"" + field + "\" is too large to derive the " + value + ".");
}

std::int64_t checkedProduct(std::int64_t a, std::int64_t b, const std::string& field, const std::string& value) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) overflowing(field, value);
    return result;
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b, const std::string& field, const std::string& value) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) overflowing(field, value);
    return result;
}

// max(0, (inputDim / m − 1) / 2).
std::int64_t contextFrom(std::int64_t inputDim, std::int64_t melCount, const std::string& field) {
    std::int64_t less = 0;
    if (__builtin_sub_overflow(inputDim / melCount, std::int64_t{1}, &less)) overflowing(field, "context");
    return std::max<std::int64_t>(0, less / 2);
}

}  // namespace

LSEENDModelMetadata LSEENDModelMetadata::decode(std::string_view document) {
    return fromJson(platform::parseJson(document));
}

LSEENDModelMetadata LSEENDModelMetadata::fromJson(const nlohmann::json& json) {
    using namespace lseendjson;
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                                 &json);
    LSEENDModelMetadata metadata;
    metadata.inputDim_ = requiredInteger(json, "input_dim");
    metadata.fullOutputDim_ = requiredInteger(json, "full_output_dim");
    metadata.realOutputDim_ = requiredInteger(json, "real_output_dim");
    metadata.encoderLayers_ = requiredInteger(json, "encoder_layers");
    metadata.decoderLayers_ = requiredInteger(json, "decoder_layers");
    metadata.encoderDim_ = requiredInteger(json, "encoder_dim");
    metadata.numHeads_ = requiredInteger(json, "num_heads");
    metadata.keyDim_ = requiredInteger(json, "key_dim");
    metadata.headDim_ = requiredInteger(json, "head_dim");
    metadata.encoderConvCacheLen_ = requiredInteger(json, "encoder_conv_cache_len");
    metadata.topBufferLen_ = requiredInteger(json, "top_buffer_len");
    metadata.convDelay_ = requiredInteger(json, "conv_delay");
    metadata.maxNspks_ = requiredInteger(json, "max_nspks");
    metadata.frameHz_ = requiredDouble(json, "frame_hz");
    metadata.targetSampleRate_ = requiredInteger(json, "target_sample_rate");
    metadata.computePrecision_ = optionalString(json, "compute_precision");
    metadata.stateShapes_ = json.at("state_shapes").get<LSEENDStateShapes>();
    metadata.sampleRate_ = optionalInteger(json, "sample_rate");
    metadata.winLength_ = optionalInteger(json, "win_length");
    metadata.hopLength_ = optionalInteger(json, "hop_length");
    metadata.nFFT_ = optionalInteger(json, "n_fft");
    metadata.nMels_ = optionalInteger(json, "n_mels");
    metadata.contextRecp_ = optionalInteger(json, "context_recp");
    metadata.subsampling_ = optionalInteger(json, "subsampling");
    metadata.featType_ = optionalString(json, "feat_type");
    metadata.derive();
    return metadata;
}

void LSEENDModelMetadata::derive() {
    const std::int64_t window = resolvedWinLength();
    if (nFFT_) {
        derived_.fftSize = *nFFT_;
    } else {
        std::int64_t size = 1;
        while (size < window) size = checkedProduct(size, 2, "win_length", "FFT size");
        derived_.fftSize = size;
    }

    const std::string contextField = contextRecp_ ? "context_recp" : "input_dim";
    if (contextRecp_)
        derived_.contextRecp = *contextRecp_;
    else
        derived_.contextRecp =
            contextFrom(inputDim_, nMels_ ? std::max<std::int64_t>(1, *nMels_) : assumedMelCount, "input_dim");

    if (nMels_) {
        derived_.melCount = *nMels_;
    } else {
        // The mel count always divides by a context taken from the assumed
        // count, even when "n_mels" would have given another.
        const std::int64_t context =
            contextRecp_ ? *contextRecp_ : contextFrom(inputDim_, assumedMelCount, "input_dim");
        const std::int64_t width = context <= 0 ? 1
                                                : checkedSum(checkedProduct(2, context, contextField, "mel count"), 1,
                                                             contextField, "mel count");
        derived_.melCount = std::max<std::int64_t>(1, inputDim_ / width);
    }

    const std::int64_t hop = resolvedHopLength();
    const double hopSamplesPerSecond = frameHz_ * static_cast<double>(hop);
    if (!std::isfinite(hopSamplesPerSecond) || std::round(hopSamplesPerSecond) < -9223372036854775808.0 ||
        std::round(hopSamplesPerSecond) >= 9223372036854775808.0)
        throw LSEENDError::invalidMetadata("\"frame_hz\" times the hop length does not fit a 64-bit integer.");
    if (subsampling_) {
        derived_.subsampling = *subsampling_;
    } else {
        const auto hopRate = static_cast<std::int64_t>(std::round(hopSamplesPerSecond));
        derived_.subsampling = std::max<std::int64_t>(1, resolvedSampleRate() / std::max<std::int64_t>(1, hopRate));
    }

    const std::string latency = "streaming latency";
    const std::int64_t contextSamples = checkedProduct(derived_.contextRecp, hop, contextField, latency);
    const std::int64_t delaySamples = checkedProduct(
        checkedProduct(convDelay_, derived_.subsampling, "conv_delay", latency), hop, "conv_delay", latency);
    const std::int64_t total = checkedSum(checkedSum(contextSamples, derived_.fftSize / 2, contextField, latency),
                                          delaySamples, "conv_delay", latency);
    derived_.latencySeconds =
        static_cast<double>(total) / static_cast<double>(std::max<std::int64_t>(1, resolvedSampleRate()));
}

}  // namespace sonavex
