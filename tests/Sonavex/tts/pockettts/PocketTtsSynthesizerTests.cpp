#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsStreaming.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/pockettts/PocketTtsHubSupport.h"

namespace {

namespace fs = std::filesystem;
namespace synth = sonavex::PocketTtsSynthesizer;
using platform::MLModel;
using platform::MLMultiArray;
using sonavex::PocketTTSError;
using sonavex::PocketTtsVoiceData;
using sonavex::SeededRNG;

MLModel repositoryModel(const std::string& name) {
    return MLModel::load(pocketttstest::fixtureRepository() / (name + ".mlmodelc"));
}

MLModel stepModel(const std::string& name) {
    return MLModel::load(wrenly_test::fixtureModelFolder("pockettts-steps") / (name + ".mlmodelc"));
}

template <class Action>
std::string processingFailure(Action&& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.detail();
    }
    ADD_FAILURE() << "no PocketTTSError";
    return {};
}

std::uint64_t inverseOdd(std::uint64_t a) {
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}

// A generator whose next word has the given low 32 bits.
SeededRNG generatorDrawing(std::uint32_t low) {
    const std::uint64_t rotated = inverseOdd(9) * low;
    const std::uint64_t product = (rotated >> 7) | (rotated << 57);
    SeededRNG rng(0);
    rng.state = {1, inverseOdd(5) * product, 2, 3};
    return rng;
}

TEST(SeededRNGTest, SeedsWithSplitMixAndDrawsXoshiro) {
    SeededRNG rng(0);
    EXPECT_EQ(rng.state, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                                       0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));
    // An independent xoshiro256** from the same words.
    std::array<std::uint64_t, 4> s = rng.state;
    const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t expected = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        ASSERT_EQ(rng.next(), expected) << i;
    }
    // Unbiased draws from 0 ... 2^24: the high word of x × (2^24 + 1), drawn
    // again while the low word is under (2^32 - B) mod B.
    constexpr std::uint64_t bound = (1ULL << 24) + 1;
    constexpr std::uint64_t threshold = ((1ULL << 32) - bound) % bound;
    SeededRNG a(42);
    SeededRNG b(42);
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t m = (b.next() & 0xFFFFFFFFULL) * bound;
        for (; (m & 0xFFFFFFFFULL) < threshold; ++rejected) m = (b.next() & 0xFFFFFFFFULL) * bound;
        ASSERT_EQ(a.nextUniform24(), m >> 32) << i;
    }
    EXPECT_GT(rejected, 0);
}

TEST(SeededRNGTest, DrawEndsGiveOneAndAFiniteNoise) {
    SeededRNG top = generatorDrawing(0xFFFFFFFFU);
    EXPECT_EQ(top.nextUnitFloat(), 1.0F);

    SeededRNG zero = generatorDrawing(1);  // r = 0 for the first u1
    const std::vector<float> noise =
        synth::flowDecode(synth::createConditioningToken(std::vector<float>(1024, 0.5F), 0, 1024), 0, 1.0F,
                          repositoryModel("flow_decoder"), zero);
    ASSERT_EQ(noise.size(), 32U);
    EXPECT_TRUE(std::isfinite(noise[0]));
    EXPECT_LE(std::fabs(noise[0]), 14.4F);
    EXPECT_GT(std::fabs(noise[0]), 10.0F);
}

TEST(FlowDecodeTest, StepsTemperatureAndNoise) {
    const MLMultiArray transformerOut = synth::createConditioningToken(std::vector<float>(1024, 0.25F), 0, 1024);
    const MLModel moments = stepModel("flow_moments");

    // No steps: the noise itself, drawn as two uniforms per value.
    SeededRNG rng(7);
    SeededRNG reference(7);
    const std::vector<float> noise = synth::flowDecode(transformerOut, 0, 0.5F, moments, rng);
    for (std::size_t i = 0; i < 32; ++i) {
        const float u1 = reference.nextUnitFloat() + std::numeric_limits<float>::denorm_min();
        const float u2 = reference.nextUnitFloat();
        EXPECT_EQ(noise[i], std::sqrt(0.5F) * (std::sqrt(-2.0F * std::log(u1)) * std::cos(6.283185F * u2)));
    }
    EXPECT_EQ(rng.state, reference.state);

    // Temperature 0 starts from zeros; the decoder's sums show each (s, t).
    struct Case {
        int steps;
        std::array<float, 7> expected;
    };
    for (const Case& c : {Case{1, {0.0F, 1.0F, 0.0F, 1.0F, 0.0F, 1.0F, 1.0F}},
                          Case{8, {0.4375F, 0.5625F, 0.2734375F, 0.3984375F, 0.328125F, 1.0F, 0.125F}}}) {
        SeededRNG cold(7);
        const std::vector<float> latent = synth::flowDecode(transformerOut, c.steps, 0.0F, moments, cold);
        EXPECT_EQ(cold.state, reference.state) << c.steps;
        for (std::size_t j = 0; j < 7; ++j) EXPECT_FLOAT_EQ(latent[j], c.expected[j]) << c.steps << " " << j;
        for (std::size_t j = 7; j < 32; ++j) EXPECT_EQ(latent[j], 0.0F);
    }
}

TEST(ModelStepsTest, PrefillCountsCallsAndChecksItsInputs) {
    const MLModel condStep = repositoryModel("cond_step");
    for (const auto& [frames, tokens] : {std::pair{0, 0}, std::pair{3, 2}}) {
        LogCapture log("PocketTtsSynthesizer");
        const PocketTtsVoiceData voice{std::vector<float>(static_cast<std::size_t>(frames) * 1024, 0.1F), frames};
        const synth::KVCacheState state = synth::prefillKVCache(
            voice, std::vector<std::vector<float>>(static_cast<std::size_t>(tokens), std::vector<float>(1024, 0.2F)),
            condStep);
        ASSERT_EQ(state.positions.size(), 6U);
        for (const MLMultiArray& position : state.positions) EXPECT_EQ(position.value(0), frames + tokens);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"KV cache prefilled to position " + std::to_string(frames + tokens)});
    }
    EXPECT_EQ(processingFailure([&] {
                  (void)synth::prefillKVCache(PocketTtsVoiceData{std::vector<float>(1023), 1}, {}, condStep);
              }),
              "Invalid voice data: 1023 values for 1 frames");
    EXPECT_EQ(processingFailure([&] {
                  (void)synth::prefillKVCache(PocketTtsVoiceData{{}, 251}, {}, condStep);
              }),
              "Invalid voice data: 0 values for 251 frames");
    EXPECT_EQ(processingFailure([&] {
                  (void)synth::prefillKVCache(PocketTtsVoiceData{std::vector<float>(1024), 1}, {},
                                              stepModel("cond_no_position"));
              }),
              "Missing cond_step position output: var_1283");

    synth::KVCacheState state = synth::emptyKVCacheState();
    const MLMultiArray nan = synth::createNaNSequence();
    const MLMultiArray bos = synth::createBosEmbedding(std::vector<float>(32, 0.0F));
    EXPECT_EQ(processingFailure([&] { (void)synth::runFlowLMStep(nan, bos, state, stepModel("flowlm_no_eos")); }),
              "Missing flowlm_step EOS logit");
}

// A scratch repository whose "constants_bin" holds the given manifest.
class MimiStateTest : public testing::Test {
protected:
    hubtest::ScratchFolder scratch;
    fs::path folder() const { return scratch.path() / "constants_bin"; }
    void writeManifest(const std::string& text) {
        fs::create_directories(folder() / "mimi_init_state");
        std::ofstream(folder() / "manifest.json") << text;
    }
    void writeTensor(const std::string& name, const std::vector<float>& values) {
        std::ofstream out(folder() / "mimi_init_state" / (name + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }
};

TEST_F(MimiStateTest, LoadsTensorsAndDefaultsTheOffsets) {
    writeManifest(R"({"mimi_init_state": {
        "a": {"shape": [1, 2], "bytes": 8},
        "attn0_offset": {"shape": [1], "bytes": 4},
        "empty": {"shape": [0, 3], "bytes": 12},
        "nobytes": {"shape": [2], "bytes": 0},
        "bad": {"shape": "x", "bytes": 4},
        "../x": {"shape": [1], "bytes": 4}}, "other": 1})");
    writeTensor("a", {1.5F, -2.0F});
    writeTensor("attn0_offset", {7.0F});
    const synth::MimiState state = synth::loadMimiInitialState(scratch.path());
    std::vector<std::string> names;
    for (const auto& entry : state.tensors) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "attn0_end_offset", "attn0_offset", "attn1_end_offset",
                                               "attn1_offset", "empty", "nobytes"}));
    EXPECT_EQ(state.tensors.at("a").value(1), -2.0);
    EXPECT_EQ(state.tensors.at("attn0_offset").value(0), 7.0);
    EXPECT_EQ(state.tensors.at("attn1_end_offset").shape(), std::vector<std::int64_t>{1});
    EXPECT_EQ(state.tensors.at("attn1_end_offset").value(0), 0.0);
    EXPECT_EQ(state.tensors.at("empty").count(), 0);
}

TEST_F(MimiStateTest, MalformedManifestsEndInAClearError) {
    struct Case {
        std::string manifest;
        std::string failure;  // processingFailed detail, or "" for the runtime's error
    };
    const std::string parse = "Failed to parse mimi_init_state from manifest.json";
    const std::string deep =
        R"({"mimi_init_state": {}, "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const Case& c :
         {Case{"[1, 2]", parse}, Case{R"({"mimi_init_state": [1]})", parse}, Case{R"({"other": {}})", parse},
          Case{deep, parse}, Case{R"({"mimi_init_state": {"a": {"shape": [-1, 2], "bytes": 0}}})", ""},
          Case{R"({"mimi_init_state": {"a": {"shape": [4294967296, 4294967296, 8], "bytes": 4}}})", ""},
          Case{R"({"mimi_init_state": {"a": {"shape": [2], "bytes": 400}}})", "Mimi initial state size mismatch for a"},
          Case{R"({"mimi_init_state": {"a": {"shape": [200], "bytes": 400}}})",
               "Mimi initial state size mismatch for a"}}) {
        writeManifest(c.manifest);
        writeTensor("a", {1.0F, 2.0F});
        if (c.failure.empty()) {
            EXPECT_THROW((void)synth::loadMimiInitialState(scratch.path()), platform::MLError) << c.manifest;
        } else {
            EXPECT_EQ(processingFailure([&] { (void)synth::loadMimiInitialState(scratch.path()); }), c.failure)
                << c.manifest;
        }
    }
}

synth::MimiState probeState(float gain) {
    synth::MimiState state = synth::loadMimiInitialState(pocketttstest::fixtureRepository());
    MLMultiArray extra({1}, platform::MLMultiArrayDataType::float32);
    extra.setValue(0, gain);
    state.tensors.emplace("extra_gain", extra);
    return state;
}

TEST(MimiDecoderTest, AdvancesTheStateAndPassesExtrasOnEveryCall) {
    const std::vector<float> latent(32, 0.25F);
    synth::MimiState plain = synth::loadMimiInitialState(pocketttstest::fixtureRepository());
    synth::MimiState probe = probeState(2.0F);
    synth::MimiState half = probeState(2.0F);
    const MLModel repositoryDecoder = repositoryModel("mimi_decoder_v2");
    for (int call = 0; call < 2; ++call) {
        const std::vector<float> expected = synth::runMimiDecoder(latent, plain, repositoryDecoder);
        const std::vector<float> probed = synth::runMimiDecoder(latent, probe, stepModel("mimi_probe"));
        const std::vector<float> halved = synth::runMimiDecoder(latent, half, stepModel("mimi_half"));
        ASSERT_EQ(probed.size(), 1920U);
        for (std::size_t i = 0; i < 1920; i += 97) {
            EXPECT_FLOAT_EQ(probed[i], expected[i] + 2.0F) << call;
            EXPECT_NEAR(halved[i], probed[i], 2e-3) << call;
        }
        EXPECT_EQ(probe.tensors.at("attn1_offset").value(0), call + 1.0);
        EXPECT_EQ(probe.tensors.at("extra_gain").value(0), 2.0);
    }

    const std::vector<std::pair<std::string, std::string>> failures{
        {"mimi_short", "Mimi audio output holds 1000 values, fewer than 1920"},
        {"mimi_no_audio", "Missing Mimi audio output"},
        {"mimi_no_state", "Missing Mimi state output: var_479 (for attn1_cache)"}};
    for (const auto& [model, text] : failures) {
        synth::MimiState state = probeState(0.0F);
        EXPECT_EQ(processingFailure([&] { (void)synth::runMimiDecoder(latent, state, stepModel(model)); }), text);
    }
}

// Whole-text synthesis against the generated repository whose backbone reads
// each step's end-of-speech logit from the first frame of the voice prompt.
class SynthesisTest : public pocketttstest::PocketTtsHubTest {
protected:
    std::shared_ptr<sonavex::PocketTtsModelStore> store;

    void SetUp() override {
        PocketTtsHubTest::SetUp();
        installRepository();
        replaceModel("flowlm_step", "flowlm_scripted");
        prepareRepository();
        store = std::make_shared<sonavex::PocketTtsModelStore>();
        store->loadIfNeeded();
    }

    // Producers of dropped streams end before the store's folder goes.
    void TearDown() override {
        if (store) store->waitForProducers();
    }

    virtual void prepareRepository() {}

    void replaceModel(const std::string& name, const std::string& variant) const {
        const fs::path target = repositoryFolder() / (name + ".mlmodelc");
        fs::remove_all(target);
        fs::copy(wrenly_test::fixtureModelFolder("pockettts-steps") / (variant + ".mlmodelc"), target,
                 fs::copy_options::recursive);
    }

    int tokenCount(const std::string& chunk) const {
        return static_cast<int>(store->constants().tokenizer.encode(synth::normalizeText(chunk).text).size());
    }

    // A prompt whose first frame puts `logit` at every position, and `eos`
    // at the position of step `step` of a chunk of `tokens` tokens.
    static PocketTtsVoiceData scriptedVoice(float logit, int frames = 1, int tokens = 0, int step = -1) {
        PocketTtsVoiceData voice{std::vector<float>(static_cast<std::size_t>(frames) * 1024, 0.0F), frames};
        std::fill_n(voice.audioPrompt.begin(), 1024, logit);
        if (step >= 0) voice.audioPrompt[static_cast<std::size_t>(frames + tokens + step)] = 0.0F;
        return voice;
    }

    synth::SynthesisResult run(const std::string& text, const PocketTtsVoiceData& voice, std::uint64_t seed = 1,
                               bool deEss = false) {
        auto result = synth::withModelStore(store, [&] { return synth::synthesize(text, voice, 0.7F, seed, deEss); });
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.frameCount) * 1920);
        return result;
    }
};

TEST_F(SynthesisTest, EndOfSpeechAndFrameLimits) {
    const std::string longText = "One two three four five six.";
    const std::string shortText = "Hello there.";
    const int limit = synth::estimateMaxFrames(longText);
    struct Case {
        std::string text;
        PocketTtsVoiceData voice;
        int frames;
        std::optional<int> eosStep;
    };
    const int longTokens = tokenCount(longText);
    for (const Case& c : {Case{longText, scriptedVoice(-10.0F, 1, longTokens, 0), 3, 0},
                          Case{shortText, scriptedVoice(-10.0F, 1, tokenCount(shortText), 0), 5, 0},
                          Case{longText, scriptedVoice(-10.0F, 1, longTokens, 4), 7, 4},
                          Case{longText, scriptedVoice(-10.0F), limit, std::nullopt},
                          Case{longText, scriptedVoice(-4.0F), limit, std::nullopt},
                          Case{longText, scriptedVoice(std::numeric_limits<float>::quiet_NaN()), limit, std::nullopt},
                          Case{longText, scriptedVoice(-10.0F, 1, longTokens, limit - 2), limit, limit - 2}}) {
        const synth::SynthesisResult result = run(c.text, c.voice);
        EXPECT_EQ(result.frameCount, c.frames) << c.text;
        EXPECT_EQ(result.eosStep, c.eosStep) << c.text;
        EXPECT_GT(result.audio.size(), 44U);
    }
    const synth::SynthesisResult empty = run("", scriptedVoice(-10.0F));
    EXPECT_GT(empty.frameCount, 0);
    EXPECT_LE(empty.frameCount, 25);
}

TEST_F(SynthesisTest, SeedsDeEssingAndChunkLogs) {
    std::string text;
    std::vector<std::string> chunks;
    for (int words = 0; chunks.size() < 3; ++words) {
        text += "Sentence number " + std::to_string(words) + " is here. ";
        chunks = synth::chunkText(text, store->constants().tokenizer, 50);
    }
    LogCapture log("PocketTtsSynthesizer");
    // Every position ends speech at once: three frames per chunk of five or more words.
    const synth::SynthesisResult first = run(text, scriptedVoice(0.0F), 5);
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::ranges::find(messages, std::string("Split into 3 chunk(s)")), messages.end());
    for (int i = 1; i <= 3; ++i) {
        const std::string prefix = "Chunk " + std::to_string(i) + "/3: '";
        EXPECT_TRUE(std::ranges::any_of(messages, [&](const std::string& m) { return m.starts_with(prefix); }))
            << prefix;
    }
    EXPECT_EQ(std::ranges::count_if(messages, [](const std::string& m) { return m.starts_with("Generated "); }), 1);

    const synth::SynthesisResult again = run(text, scriptedVoice(0.0F), 5);
    EXPECT_EQ(first.samples, again.samples);
    EXPECT_NE(run(text, scriptedVoice(0.0F), 6).samples, first.samples);

    std::vector<float> filtered = first.samples;
    sonavex::AudioPostProcessor::applyTtsPostProcessing(filtered, 24000.0F, -3.0F, false);
    EXPECT_EQ(run(text, scriptedVoice(0.0F), 5, true).samples, filtered);
    EXPECT_NE(filtered, first.samples);
}

// The fixture decoder's audio is tanh(latent / 2 + terms that depend only on
// the sample and frame index), and the first frame of a chunk sees a
// transformer output that depends only on its prefill, so the difference of
// that frame between temperatures 1 and 0 recovers the noise it drew.
TEST_F(SynthesisTest, SecondChunkContinuesTheFirstChunksDraws) {
    std::string text;
    std::vector<std::string> chunks;
    for (int words = 0; chunks.size() < 2; ++words) {
        text += "Sentence number " + std::to_string(words) + " is here. ";
        chunks = synth::chunkText(text, store->constants().tokenizer, 50);
    }
    const auto synthesizeAt = [&](float temperature) {
        return synth::withModelStore(
            store, [&] { return synth::synthesize(text, scriptedVoice(0.0F), temperature, 11, false); });
    };
    const synth::SynthesisResult warm = synthesizeAt(1.0F);
    const synth::SynthesisResult cold = synthesizeAt(0.0F);
    ASSERT_EQ(warm.frameCount, 6);  // three frames per chunk
    ASSERT_EQ(cold.frameCount, 6);

    SeededRNG reference(11);
    for (int i = 0; i < 3 * 64; ++i) (void)reference.nextUnitFloat();
    const float contraction = std::pow(0.875F, 8.0F);
    for (std::size_t j = 0; j < 32; ++j) {
        const float u1 = reference.nextUnitFloat() + std::numeric_limits<float>::denorm_min();
        const float u2 = reference.nextUnitFloat();
        const float z = std::sqrt(-2.0F * std::log(u1)) * std::cos(6.283185F * u2);
        const std::size_t sample = 3 * 1920 + j;
        const float recovered =
            2.0F * (std::atanh(warm.samples[sample]) - std::atanh(cold.samples[sample])) / contraction;
        EXPECT_NEAR(recovered, z, 2e-2F) << j;
    }
}

TEST_F(SynthesisTest, KeepsWithinTheModelContext) {
    // 250 prompt frames leave too little room for a long chunk's frame limit.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "a ";
    ASSERT_EQ(synth::chunkText(text, store->constants().tokenizer, 50).size(), 1U);
    const int tokens = tokenCount(text);
    ASSERT_LT(512 - 250 - tokens, synth::estimateMaxFrames(text));
    const synth::SynthesisResult result = run(text, scriptedVoice(-10.0F, 250));
    EXPECT_EQ(result.frameCount, 512 - 250 - tokens);
    EXPECT_FALSE(result.eosStep);

    const std::string longWord(700, 'q');
    const int wordTokens = tokenCount(longWord);
    ASSERT_GT(250 + wordTokens, 512);
    EXPECT_EQ(
        processingFailure([&] { (void)run(longWord, scriptedVoice(-10.0F, 250)); }),
        "Text chunk too long for the model context: " + std::to_string(250 + wordTokens) + " positions (max 512)");
    EXPECT_EQ(processingFailure([&] {
                  (void)run("Hello.", PocketTtsVoiceData{std::vector<float>(1023), 1});
              }),
              "Invalid voice data: 1023 values for 1 frames");
    EXPECT_EQ(processingFailure([&] {
                  (void)run("Hello.", PocketTtsVoiceData{{}, 1000});
              }),
              "Invalid voice data: 0 values for 1000 frames");
}

std::string textOfChunks(const sonavex::PocketTtsConstantsBundle& constants, std::size_t count) {
    std::string text;
    for (int words = 0; synth::chunkText(text, constants.tokenizer, 50).size() < count; ++words)
        text += "Sentence number " + std::to_string(words) + " is here. ";
    return text;
}

std::vector<synth::AudioFrame> drain(synth::FrameStream& stream) {
    std::vector<synth::AudioFrame> frames;
    while (std::optional<synth::AudioFrame> frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

TEST_F(SynthesisTest, StreamedFramesMatchTheWholeTextSamples) {
    const std::string text = textOfChunks(store->constants(), 3);
    const synth::SynthesisResult whole = run(text, scriptedVoice(0.0F), 9);
    synth::FrameStream stream =
        synth::withModelStore(store, [&] { return synth::synthesizeStreaming(text, scriptedVoice(0.0F), 0.7F, 9); });
    const std::vector<synth::AudioFrame> frames = drain(stream);
    ASSERT_EQ(frames.size(), 9U);  // three per chunk
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i % 3));
        EXPECT_EQ(frames[i].chunkIndex, static_cast<int>(i / 3));
        EXPECT_EQ(frames[i].chunkCount, 3);
        ASSERT_EQ(frames[i].samples.size(), 1920U);
        EXPECT_TRUE(std::equal(frames[i].samples.begin(), frames[i].samples.end(), whole.samples.begin() + i * 1920))
            << i;
    }
    EXPECT_FALSE(stream.next());

    const std::string longText = "One two three four five six.";
    const auto streamed = [&](const std::string& t, const PocketTtsVoiceData& voice) {
        synth::FrameStream s =
            synth::withModelStore(store, [&] { return synth::synthesizeStreaming(t, voice, 0.7F, 1); });
        return drain(s);
    };
    const std::vector<synth::AudioFrame> eos = streamed(longText, scriptedVoice(-10.0F, 1, tokenCount(longText), 5));
    ASSERT_EQ(eos.size(), 8U);
    EXPECT_EQ(eos.back().frameIndex, 7);
    const std::vector<synth::AudioFrame> empty = streamed("", scriptedVoice(-10.0F));
    EXPECT_GT(empty.size(), 0U);
    EXPECT_LE(empty.size(), 25U);
}

TEST_F(SynthesisTest, DroppingTheStreamStopsItsProducerQuietly) {
    const std::string text = textOfChunks(store->constants(), 12);
    const std::size_t chunks = synth::chunkText(text, store->constants().tokenizer, 50).size();
    std::size_t full = 0;
    for (const std::string& chunk : synth::chunkText(text, store->constants().tokenizer, 50))
        full += static_cast<std::size_t>(synth::estimateMaxFrames(chunk));
    ASSERT_GE(chunks, 12U);
    synth::FrameStream stream =
        synth::withModelStore(store, [&] { return synth::synthesizeStreaming(text, scriptedVoice(-10.0F), 0.7F, 3); });
    ASSERT_TRUE(stream.next());
    stream.stop();  // joins the producer
    const std::size_t left = stream.pendingFrames();
    EXPECT_LT(left + 1, full);
    EXPECT_EQ(drain(stream).size(), left);  // the stream ends without an error

    // Dropping a stream that nobody reads must not hang or leave a thread behind.
    {
        auto dropped = synth::withModelStore(
            store, [&] { return synth::synthesizeStreaming(text, scriptedVoice(-10.0F), 0.7F, 3); });
    }
}

// Dropping a stream returns at once; its producer stops at the next model
// call, in the prefill and between steps, and the store's owner can wait
// for it.
TEST_F(SynthesisTest, ADroppedStreamsProducerStopsAtTheNextStep) {
    const std::string text = "One two three four five six.";
    ASSERT_EQ(synth::chunkText(text, store->constants().tokenizer, 50).size(), 1U);
    const int tokens = tokenCount(text);
    const int eosStep = 80;
    ASSERT_LT(eosStep, std::min(synth::estimateMaxFrames(text), 512 - 1 - tokens));
    const PocketTtsVoiceData voice = scriptedVoice(-10.0F, 1, tokens, eosStep);
    const std::string eosLine = "Stream chunk 1 EOS at step " + std::to_string(eosStep);

    LogCapture log("PocketTtsSynthesizer");
    {
        synth::FrameStream stream =
            synth::withModelStore(store, [&] { return synth::synthesizeStreaming(text, voice, 0.7F, 3); });
        ASSERT_TRUE(stream.next());
    }
    store->waitForProducers();
    EXPECT_EQ(std::ranges::count(log.messages(), eosLine), 0);

    // Read to its end, the same stream reaches that step.
    synth::FrameStream whole =
        synth::withModelStore(store, [&] { return synth::synthesizeStreaming(text, voice, 0.7F, 3); });
    EXPECT_GT(drain(whole).size(), static_cast<std::size_t>(eosStep));
    EXPECT_EQ(std::ranges::count(log.messages(), eosLine), 1);

    const MLModel condStep = store->condStep();
    const PocketTtsVoiceData prompt{std::vector<float>(3 * 1024, 0.1F), 3};
    const std::vector<std::vector<float>> embeddings(2, std::vector<float>(1024, 0.2F));
    for (const bool stop : {false, true}) {
        const std::atomic<bool> flag{stop};
        const synth::KVCacheState state = synth::prefillKVCache(prompt, embeddings, condStep, &flag);
        EXPECT_EQ(state.positions[0].value(0), stop ? 0 : 5);
    }
}

// Whole-text audio must fit one WAV file; a text whose longest audio could
// not is refused before any model runs.
TEST_F(SynthesisTest, TextsTooLongForOneWavAreRefusedBeforeInference) {
    std::string text;
    for (int sentence = 0; text.size() < 1'200'000; ++sentence)
        text += "Sentence number " + std::to_string(sentence) + " is here and it goes on for a while. ";
    LogCapture log("PocketTtsSynthesizer");
    const std::string failure = processingFailure([&] { (void)run(text, scriptedVoice(-10.0F)); });
    EXPECT_TRUE(failure.starts_with("Text too long: it could make up to ")) << failure;
    EXPECT_TRUE(failure.ends_with(" hours of audio, more than one WAV file holds (24.9 hours at 24000 Hz)")) << failure;
    for (const std::string& message : log.messages()) EXPECT_FALSE(message.starts_with("Chunk ")) << message;
}

TEST_F(SynthesisTest, SetupFailuresAreThrownByTheCall) {
    EXPECT_EQ(processingFailure([] { (void)synth::synthesizeStreaming("Hi.", "alba", 0.7F, 1); }),
              "PocketTtsSynthesizer requires a model store context.");
    EXPECT_EQ(
        processingFailure([&] {
            (void)synth::withModelStore(store, [] {
                return synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{std::vector<float>(1023), 1}, 0.7F, 1);
            });
        }),
        "Invalid voice data: 1023 values for 1 frames");
    try {
        (void)synth::withModelStore(store, [] { return synth::synthesizeStreaming("Hi.", "nobody", 0.7F, 1); });
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("nobody"), std::string::npos) << error.what();
    }
    const auto unloaded = std::make_shared<sonavex::PocketTtsModelStore>();
    try {
        (void)synth::withModelStore(unloaded, [] { return synth::synthesizeStreaming("Hi.", "alba", 0.7F, 1); });
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.detail(), "PocketTTS constants not loaded");
    }
}

// The Mimi decoder fails once its offset reaches 100; the manifest starts it
// at 97 and adds the decoder's extra input.
class FailingDecoderTest : public SynthesisTest {
protected:
    void prepareRepository() override {
        replaceModel("mimi_decoder_v2", "mimi_probe");
        const fs::path folder = repositoryFolder() / "constants_bin";
        nlohmann::json manifest = nlohmann::json::parse(std::ifstream(folder / "manifest.json"));
        manifest["mimi_init_state"]["extra_gain"] = {{"shape", {1}}, {"bytes", 4}};
        for (const auto& [name, value] : {std::pair{"extra_gain", 0.0F}, std::pair{"attn0_offset", 97.0F}}) {
            std::ofstream out(folder / "mimi_init_state" / (std::string(name) + ".bin"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
        std::ofstream(folder / "manifest.json") << manifest.dump();
    }
};

TEST_F(FailingDecoderTest, AFailingFrameEndsTheWholeCall) {
    const std::string longText = "One two three four five six.";
    EXPECT_EQ(run(longText, scriptedVoice(-10.0F, 1, tokenCount(longText), 0)).frameCount, 3);
    const std::string shortText = "Hello there.";
    EXPECT_ANY_THROW((void)synth::withModelStore(store, [&] {
        return synth::synthesize(shortText, scriptedVoice(-10.0F, 1, tokenCount(shortText), 0), 0.7F, 1, false);
    }));
}

TEST_F(FailingDecoderTest, AFailingFrameEndsTheStreamAfterTheFramesBefore) {
    const std::string text = textOfChunks(store->constants(), 2);
    synth::FrameStream stream =
        synth::withModelStore(store, [&] { return synth::synthesizeStreaming(text, scriptedVoice(0.0F), 0.7F, 1); });
    for (int i = 0; i < 3; ++i) {
        const std::optional<synth::AudioFrame> frame = stream.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->chunkIndex, 0);
    }
    EXPECT_ANY_THROW((void)stream.next());
    EXPECT_ANY_THROW((void)stream.next());
}

}  // namespace
