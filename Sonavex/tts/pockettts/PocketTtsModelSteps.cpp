#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileError.h"
#include "platform/ml/MLError.h"

namespace sonavex {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t k = 1; k <= 4; ++k) {
        std::uint64_t z = seed + k * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state[k - 1] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next() {
    auto& s = state;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextUniform24() {
    constexpr std::uint64_t bound = (1ULL << 24) + 1;
    std::uint64_t m = (next() & 0xFFFFFFFFULL) * bound;
    if ((m & 0xFFFFFFFFULL) < bound) {
        constexpr std::uint64_t threshold = ((1ULL << 32) - bound) % bound;
        while ((m & 0xFFFFFFFFULL) < threshold) m = (next() & 0xFFFFFFFFULL) * bound;
    }
    return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::nextUnitFloat() {
    return static_cast<float>(nextUniform24()) * 0x1p-24F;
}

namespace PocketTtsSynthesizer {

namespace {

using platform::MLDictionaryFeatureProvider;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr int layers = PocketTtsConstants::kvCacheLayers;
constexpr int maxPromptFrames = 250;

MLMultiArray floatArray(std::vector<std::int64_t> shape) {
    return MLMultiArray(std::move(shape), MLMultiArrayDataType::float32);
}

void fillFloats(const MLMultiArray& array, std::span<const float> values) {
    std::memcpy(array.data<float>(), values.data(), values.size() * sizeof(float));
}

void addCacheInputs(MLDictionaryFeatureProvider& inputs, const KVCacheState& state) {
    for (int k = 0; k < layers; ++k) {
        inputs.set("cache" + std::to_string(k), state.caches.at(static_cast<std::size_t>(k)));
        inputs.set("position" + std::to_string(k), state.positions.at(static_cast<std::size_t>(k)));
    }
}

// The returned arrays replace the cache entries by handle; nothing is copied.
void takeCacheOutputs(const MLDictionaryFeatureProvider& output, KVCacheState& state,
                      const std::array<std::string, 6>& positionNames, const std::string& modelName) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(layers); ++k) {
        const MLMultiArray* cache = output.multiArrayValue(cacheOutputNames()[k]);
        if (!cache)
            throw PocketTTSError::processingFailed("Missing " + modelName + " cache output: " + cacheOutputNames()[k]);
        const MLMultiArray* position = output.multiArrayValue(positionNames[k]);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + modelName + " position output: " + positionNames[k]);
        state.caches[k] = *cache;
        state.positions[k] = *position;
    }
}

void requireValues(const MLMultiArray& array, std::size_t count, const std::string& what) {
    if (array.count() < 0 || static_cast<std::uint64_t>(array.count()) < count)
        throw PocketTTSError::processingFailed(what + " holds " + std::to_string(array.count()) +
                                               " values, fewer than " + std::to_string(count));
}

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace

const std::array<std::string, 6>& cacheOutputNames() {
    static const std::array<std::string, 6> names{
        "new_cache_1_internal_tensor_assign_2", "new_cache_3_internal_tensor_assign_2",
        "new_cache_5_internal_tensor_assign_2", "new_cache_7_internal_tensor_assign_2",
        "new_cache_9_internal_tensor_assign_2", "new_cache_internal_tensor_assign_2"};
    return names;
}

const std::array<std::string, 6>& condStepPositionOutputNames() {
    static const std::array<std::string, 6> names{"var_445", "var_864", "var_1283", "var_1702", "var_2121", "var_2365"};
    return names;
}

const std::array<std::string, 6>& flowlmStepPositionOutputNames() {
    static const std::array<std::string, 6> names{"var_458", "var_877", "var_1296", "var_1715", "var_2134", "var_2553"};
    return names;
}

const std::array<std::pair<std::string, std::string>, 26>& mimiStateTable() {
    static const std::array<std::pair<std::string, std::string>, 26> table{{
        {"upsample_partial", "var_82"},
        {"attn0_cache", "var_262"},
        {"attn0_offset", "var_840"},
        {"attn0_end_offset", "new_end_offset_1"},
        {"attn1_cache", "var_479"},
        {"attn1_offset", "var_843"},
        {"attn1_end_offset", "new_end_offset"},
        {"conv0_prev", "var_607"},
        {"conv0_first", "conv0_first"},
        {"convtr0_partial", "var_634"},
        {"res0_conv0_prev", "var_660"},
        {"res0_conv0_first", "res0_conv0_first"},
        {"res0_conv1_prev", "res0_conv1_prev"},
        {"res0_conv1_first", "res0_conv1_first"},
        {"convtr1_partial", "var_700"},
        {"res1_conv0_prev", "var_726"},
        {"res1_conv0_first", "res1_conv0_first"},
        {"res1_conv1_prev", "res1_conv1_prev"},
        {"res1_conv1_first", "res1_conv1_first"},
        {"convtr2_partial", "var_766"},
        {"res2_conv0_prev", "var_792"},
        {"res2_conv0_first", "res2_conv0_first"},
        {"res2_conv1_prev", "res2_conv1_prev"},
        {"res2_conv1_first", "res2_conv1_first"},
        {"conv_final_prev", "var_824"},
        {"conv_final_first", "conv_final_first"},
    }};
    return table;
}

KVCacheState emptyKVCacheState() {
    KVCacheState state;
    for (int k = 0; k < layers; ++k) {
        MLMultiArray cache = floatArray({2, 1, PocketTtsConstants::kvCacheMaxLen, 16, 64});
        cache.fillZero();
        MLMultiArray position = floatArray({1});
        position.data<float>()[0] = 0.0F;
        state.caches.push_back(std::move(cache));
        state.positions.push_back(std::move(position));
    }
    return state;
}

MLMultiArray createConditioningToken(std::span<const float> values, std::size_t offset, int dim) {
    const auto size = static_cast<std::size_t>(dim);
    if (dim < 0 || offset > values.size() || values.size() - offset < size)
        throw PocketTTSError::processingFailed("Conditioning token past the end of its values");
    MLMultiArray token = floatArray({1, 1, dim});
    fillFloats(token, values.subspan(offset, size));
    return token;
}

void runCondStep(const MLMultiArray& conditioning, KVCacheState& state, const MLModel& model) {
    MLDictionaryFeatureProvider inputs;
    inputs.set("conditioning", conditioning);
    addCacheInputs(inputs, state);
    const MLDictionaryFeatureProvider output = model.prediction(inputs);
    takeCacheOutputs(output, state, condStepPositionOutputNames(), "cond_step");
}

void requireValidVoiceData(const PocketTtsVoiceData& voiceData) {
    constexpr int dim = PocketTtsConstants::transformerDim;
    // A caller's prompt whose count does not match its length would be read
    // past its end.
    if (voiceData.promptLength < 0 || voiceData.promptLength > maxPromptFrames ||
        voiceData.audioPrompt.size() != static_cast<std::size_t>(voiceData.promptLength) * dim)
        throw PocketTTSError::processingFailed("Invalid voice data: " + std::to_string(voiceData.audioPrompt.size()) +
                                               " values for " + std::to_string(voiceData.promptLength) + " frames");
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const MLModel& model, const std::atomic<bool>* stopRequested) {
    constexpr int dim = PocketTtsConstants::transformerDim;
    requireValidVoiceData(voiceData);
    KVCacheState state = emptyKVCacheState();
    const auto stopped = [&] { return stopRequested != nullptr && stopRequested->load(); };
    for (int i = 0; i < voiceData.promptLength; ++i) {
        if (stopped()) return state;
        const MLMultiArray token =
            createConditioningToken(voiceData.audioPrompt, static_cast<std::size_t>(i) * dim, dim);
        runCondStep(token, state, model);
    }
    for (const std::vector<float>& embedding : textEmbeddings) {
        if (stopped()) return state;
        const MLMultiArray token = createConditioningToken(embedding, 0, dim);
        runCondStep(token, state, model);
    }
    const int position = static_cast<int>(state.positions[0].value(0));
    logger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

FlowLMStepResult runFlowLMStep(const MLMultiArray& sequence, const MLMultiArray& bosEmb, KVCacheState& state,
                               const MLModel& model) {
    MLDictionaryFeatureProvider inputs;
    inputs.set("sequence", sequence);
    inputs.set("bos_emb", bosEmb);
    addCacheInputs(inputs, state);
    const MLDictionaryFeatureProvider output = model.prediction(inputs);
    const MLMultiArray* transformerOut = output.multiArrayValue("input");
    if (!transformerOut) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const MLMultiArray* eos = output.multiArrayValue("var_2582");
    if (!eos || eos->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    FlowLMStepResult result{*transformerOut, static_cast<float>(eos->value(0))};
    takeCacheOutputs(output, state, flowlmStepPositionOutputNames(), "flowlm_step");
    return result;
}

MLMultiArray reshapeToFlat(const MLMultiArray& array, int dim) {
    const auto count = static_cast<std::size_t>(dim);
    requireValues(array, count, "flowlm_step transformer output");
    MLMultiArray flat = floatArray({1, dim});
    fillFloats(flat, readFloatArray(array, count));
    return flat;
}

std::vector<float> runFlowDecoderStep(const MLMultiArray& transformerOut, std::span<const float> latent, float s,
                                      float t, const MLModel& model) {
    constexpr int dim = PocketTtsConstants::latentDim;
    MLMultiArray latentArray = floatArray({1, dim});
    fillFloats(latentArray, latent.first(dim));
    MLMultiArray sArray = floatArray({1, 1});
    sArray.data<float>()[0] = s;
    MLMultiArray tArray = floatArray({1, 1});
    tArray.data<float>()[0] = t;
    const MLDictionaryFeatureProvider output = model.prediction(MLDictionaryFeatureProvider{
        {"transformer_out", transformerOut}, {"latent", latentArray}, {"s", sArray}, {"t", tArray}});
    const std::set<std::string> names = output.featureNames();
    const MLMultiArray* velocity = names.empty() ? nullptr : output.multiArrayValue(*names.begin());
    if (!velocity) throw PocketTTSError::processingFailed("Missing flow decoder velocity output");
    requireValues(*velocity, dim, "Flow decoder velocity output");
    return readFloatArray(*velocity, dim);
}

std::vector<float> flowDecode(const MLMultiArray& transformerOut, int numSteps, float temperature, const MLModel& model,
                              SeededRNG& rng) {
    constexpr int dim = PocketTtsConstants::latentDim;
    const float deviation = std::sqrt(temperature);
    std::vector<float> x(dim);
    for (float& value : x) {
        float u1 = rng.nextUnitFloat();
        const float u2 = rng.nextUnitFloat();
        // Keeps the logarithm finite when the draw is 0.
        u1 = u1 + std::numeric_limits<float>::denorm_min();
        const float z = std::sqrt(-2.0F * std::log(u1)) * std::cos(6.283185F * u2);
        value = deviation * z;
    }
    const MLMultiArray flat = reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim);
    if (numSteps <= 0) return x;
    const float dt = 1.0F / static_cast<float>(numSteps);
    for (int k = 0; k < numSteps; ++k) {
        const float s = dt * static_cast<float>(k);
        const float t = dt * static_cast<float>(k + 1);
        const std::vector<float> velocity = runFlowDecoderStep(flat, x, s, t, model);
        for (int j = 0; j < dim; ++j) x[static_cast<std::size_t>(j)] += velocity[static_cast<std::size_t>(j)] * dt;
    }
    return x;
}

std::vector<float> readFloatArray(const MLMultiArray& array, std::size_t count) {
    std::vector<float> values(count);
    if (count == 0) return values;
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.data<float>(), count * sizeof(float));
    } else {
        // Half floats, other types and strided storage go element by element
        // through the linear subscript, converted to single precision.
        for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

namespace {

// The element count of a manifest shape, or the runtime's error when a
// dimension is negative or the product overflows.
std::int64_t elementCount(const std::vector<std::int64_t>& shape, const std::string& name) {
    std::int64_t count = 1;
    for (const std::int64_t dim : shape) {
        if (dim < 0)
            throw platform::MLError(platform::MLError::Kind::invalidArray,
                                    "Negative dimension in the shape of Mimi state tensor " + name);
        if (dim != 0 && count > std::numeric_limits<std::int64_t>::max() / 4 / dim)
            throw platform::MLError(platform::MLError::Kind::invalidArray,
                                    "Shape of Mimi state tensor " + name + " is too large");
        count *= dim;
    }
    return count;
}

std::vector<char> readTensorBytes(const std::filesystem::path& file, std::uint64_t bytes, const std::string& name) {
    std::error_code status;
    if (std::filesystem::is_directory(file, status))
        throw platform::FileError(platform::FileError::Code::isDirectory, file, "is a directory");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw platform::FileError(platform::FileError::Code::readFailed, file, std::strerror(errno));
    const std::uint64_t size = std::filesystem::file_size(file);
    if (bytes > size) throw PocketTTSError::processingFailed("Mimi initial state size mismatch for " + name);
    std::vector<char> data(bytes);
    stream.read(data.data(), static_cast<std::streamsize>(bytes));
    if (static_cast<std::uint64_t>(stream.gcount()) != bytes)
        throw PocketTTSError::processingFailed("Mimi initial state size mismatch for " + name);
    return data;
}

}  // namespace

MimiState loadMimiInitialState(const std::filesystem::path& repository) {
    const std::filesystem::path folder = repository / "constants_bin";
    std::ifstream stream(folder / "manifest.json", std::ios::binary);
    if (!stream)
        throw platform::FileError(platform::FileError::Code::readFailed, folder / "manifest.json",
                                  std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    nlohmann::json manifest;
    try {
        manifest = platform::parseJson(text);
    } catch (const nlohmann::json::out_of_range&) {
        // Nested too deep or a number out of range: no state can be read from it.
        throw PocketTTSError::processingFailed("Failed to parse mimi_init_state from manifest.json");
    }
    if (!manifest.is_object() || !manifest.contains("mimi_init_state") || !manifest["mimi_init_state"].is_object())
        throw PocketTTSError::processingFailed("Failed to parse mimi_init_state from manifest.json");

    static const std::regex plainName("[A-Za-z0-9_]+");
    MimiState state;
    for (const auto& [name, descriptor] : manifest["mimi_init_state"].items()) {
        // A name that is not plain would lead the file path out of its folder.
        if (!std::regex_match(name, plainName) || !descriptor.is_object()) continue;
        const auto shapeField = descriptor.find("shape");
        const auto bytesField = descriptor.find("bytes");
        if (shapeField == descriptor.end() || !shapeField->is_array() || bytesField == descriptor.end() ||
            !bytesField->is_number_integer())
            continue;
        std::vector<std::int64_t> shape;
        bool integers = true;
        for (const auto& dim : *shapeField) {
            if (!dim.is_number_integer()) {
                integers = false;
                break;
            }
            if (dim.is_number_unsigned() && dim.get<std::uint64_t>() > std::uint64_t{INT64_MAX})
                throw platform::MLError(platform::MLError::Kind::invalidArray,
                                        "Shape of Mimi state tensor " + name + " is too large");
            shape.push_back(dim.get<std::int64_t>());
        }
        if (!integers) continue;
        const std::int64_t count = elementCount(shape, name);
        MLMultiArray array = floatArray(shape);
        array.fillZero();
        const bool unsignedBytes = bytesField->is_number_unsigned();
        const std::int64_t bytes = unsignedBytes && bytesField->get<std::uint64_t>() > std::uint64_t{INT64_MAX}
                                       ? INT64_MAX
                                       : bytesField->get<std::int64_t>();
        if (bytes > 0 && count > 0) {
            if (bytes / 4 > count)
                throw PocketTTSError::processingFailed("Mimi initial state size mismatch for " + name);
            const std::uint64_t used = static_cast<std::uint64_t>(bytes) / 4 * 4;
            const std::vector<char> data = readTensorBytes(folder / "mimi_init_state" / (name + ".bin"), used, name);
            std::memcpy(array.data<float>(), data.data(), used);
            if constexpr (std::endian::native == std::endian::big) {
                auto* words = reinterpret_cast<std::uint32_t*>(array.data<float>());
                for (std::uint64_t i = 0; i < used / 4; ++i) words[i] = __builtin_bswap32(words[i]);
            }
        }
        state.tensors.insert_or_assign(name, std::move(array));
    }
    for (const char* name : {"attn0_offset", "attn0_end_offset", "attn1_offset", "attn1_end_offset"}) {
        if (state.tensors.contains(name)) continue;
        MLMultiArray offset = floatArray({1});
        offset.data<float>()[0] = 0.0F;
        state.tensors.emplace(name, std::move(offset));
    }
    return state;
}

std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const MLModel& model) {
    constexpr int dim = PocketTtsConstants::latentDim;
    MLMultiArray latentArray = floatArray({1, dim});
    fillFloats(latentArray, latent.first(dim));
    MLDictionaryFeatureProvider inputs;
    inputs.set("latent", latentArray);
    for (const auto& [name, tensor] : state.tensors) inputs.set(name, tensor);
    const MLDictionaryFeatureProvider output = model.prediction(inputs);
    const MLMultiArray* audio = output.multiArrayValue("var_821");
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    constexpr auto frameSamples = static_cast<std::size_t>(PocketTtsConstants::samplesPerFrame);
    requireValues(*audio, frameSamples, "Mimi audio output");
    std::vector<float> samples = readFloatArray(*audio, frameSamples);
    for (const auto& [stateName, outputName] : mimiStateTable()) {
        const MLMultiArray* next = output.multiArrayValue(outputName);
        if (!next)
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + outputName + " (for " + stateName +
                                                   ")");
        state.tensors.insert_or_assign(stateName, *next);
    }
    return samples;
}

}  // namespace PocketTtsSynthesizer
}  // namespace sonavex
