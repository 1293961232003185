// Greedy and beam-search decoding of CTC log-probabilities: how pieces become
// text, how repeats, blanks and merged hypotheses count, where the language
// model weighs in, and which calls are refused. The last test decodes the CTC
// fixture models' scripted output end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/ARPALanguageModel.h"
#include "Sonavex/vocabulary/CtcDecoding.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Frames = std::vector<std::vector<float>>;
using Vocabulary = std::map<int, std::string>;
namespace fs = std::filesystem;

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Natural-log probabilities of one frame: the given ids get their
// probabilities, the rest share what is left evenly.
std::vector<float> frame(int size, const std::map<int, float>& probabilities) {
    float rest = 1.0f;
    for (const auto& [id, p] : probabilities) rest -= p;
    const auto others = static_cast<float>(size) - static_cast<float>(probabilities.size());
    std::vector<float> values(static_cast<std::size_t>(size), std::log(std::max(rest, 1e-6f) / std::max(others, 1.0f)));
    for (const auto& [id, p] : probabilities) values[static_cast<std::size_t>(id)] = std::log(p);
    return values;
}

// Log-softmaxed random frames, deterministic per seed.
Frames randomFrames(int count, int size, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> logit(0.0f, 2.0f);
    Frames frames;
    for (int t = 0; t < count; ++t) {
        std::vector<float> values(static_cast<std::size_t>(size));
        float sum = 0;
        for (float& value : values) sum += std::exp(value = logit(random));
        for (float& value : values) value -= std::log(sum);
        frames.push_back(values);
    }
    return frames;
}

MLMultiArray arrayOf(const std::vector<Frames>& batch) {
    const auto frames = static_cast<std::int64_t>(batch.front().size());
    const auto size = static_cast<std::int64_t>(batch.front().front().size());
    MLMultiArray array({static_cast<std::int64_t>(batch.size()), frames, size}, MLMultiArrayDataType::float32);
    float* out = array.data<float>();
    for (const Frames& entry : batch)
        for (const auto& values : entry) out = std::copy(values.begin(), values.end(), out);
    return array;
}

ARPALanguageModel languageModel(const std::string& text) {
    hubtest::ScratchFolder folder;
    hubtest::writeFile(folder.path() / "lm.arpa", text);
    return ARPALanguageModel::load(folder.path() / "lm.arpa");
}

// The text whose alignments add up to the most probability, found by
// enumerating every alignment of the frames (collapse repeats, then drop
// blanks), with the runner-up's total beside it.
std::pair<std::vector<int>, double> mostProbablePrefix(const Frames& frames, int blank, double& runnerUp) {
    const auto symbols = static_cast<int>(frames.front().size());
    std::map<std::vector<int>, double> totals;
    std::vector<int> path(frames.size(), 0);
    while (true) {
        double probability = 1.0;
        std::vector<int> prefix;
        for (std::size_t t = 0; t < frames.size(); ++t) {
            probability *= std::exp(static_cast<double>(frames[t][static_cast<std::size_t>(path[t])]));
            if (path[t] != blank && (t == 0 || path[t] != path[t - 1])) prefix.push_back(path[t]);
        }
        totals[prefix] += probability;
        std::size_t t = 0;
        while (t < path.size() && ++path[t] == symbols) path[t++] = 0;
        if (t == path.size()) break;
    }
    std::pair<std::vector<int>, double> best{{}, -1.0};
    runnerUp = -1.0;
    for (const auto& [prefix, total] : totals) {
        if (total > best.second) {
            runnerUp = best.second;
            best = {prefix, total};
        } else {
            runnerUp = std::max(runnerUp, total);
        }
    }
    return best;
}

const Vocabulary kPieces = {{0, "\u2581"}, {1, "he"}, {2, "llo"}, {3, "\u2581wor"}, {4, "ld"}, {5, "a"}};
constexpr int kBlank = 6;
constexpr int kSize = 7;

}  // namespace

TEST(CtcDecoding, TokenIdsJoinPiecesIntoSingleSpacedWords) {
    const struct {
        std::vector<int> ids;
        const char* text;
    } cases[] = {
        {{0, 1, 2, 3, 4}, "hello world"},
        {{1, 2, 99, -1, 3, 4}, "hello world"},  // ids without a piece vanish
        {{3, 4, 0, 0}, "world"},
        {{0}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeCtcTokenIds(c.ids, kPieces), c.text) << c.text;
    EXPECT_EQ(decodeCtcTokenIds(std::vector<int>{0, 1}, {{0, "\u2581\t"}, {1, "x\u3000"}}), "x");
}

TEST(CtcDecoding, GreedyCollapsesRepeatsButKeepsTokensSplitByBlank) {
    const std::vector<float> a = frame(kSize, {{5, 0.9f}});
    const std::vector<float> blank = frame(kSize, {{kBlank, 0.9f}});
    const std::vector<float> tie = {-3, -1, -3, -3, -3, -1, -3};  // the lower id wins
    const struct {
        Frames frames;
        const char* text;
    } cases[] = {
        {{a, a, blank, a}, "aa"}, {{a, a, a}, "a"}, {{a, {}, a}, "a"},  // an empty frame is skipped, not a separator
        {{blank, blank}, ""},     {{tie}, "he"},    {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ctcGreedyDecode(c.frames, kPieces, kBlank), c.text) << c.text;
}

TEST(CtcDecoding, LogAddExpIsExactAtMinusInfinityAndAddsLnTwoForEqualValues) {
    for (const float x : {-3.5f, 0.0f, 12.25f, kMinusInfinity}) {
        EXPECT_EQ(logAddExp(kMinusInfinity, x), x);
        EXPECT_EQ(logAddExp(x, kMinusInfinity), x);
    }
    for (const float v : {-7.0f, 0.0f, 2.5f}) EXPECT_FLOAT_EQ(logAddExp(v, v), v + std::log(2.0f));
    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
}

TEST(CtcBeamSearch, NoWidthNoCandidatesOrNoFramesGiveEmptyText) {
    const Frames frames = {frame(kSize, {{5, 0.9f}})};
    EXPECT_EQ(ctcBeamSearch(frames, kPieces, nullptr, 4, 0, 0, kBlank, 3), "a");
    EXPECT_EQ(ctcBeamSearch(frames, kPieces, nullptr, 0, 0, 0, kBlank, 3), "");
    EXPECT_EQ(ctcBeamSearch(frames, kPieces, nullptr, 4, 0, 0, kBlank, 0), "");
    EXPECT_EQ(ctcBeamSearch(Frames{}, kPieces, nullptr, 4, 0, 0, kBlank, 3), "");
    EXPECT_EQ(ctcBeamSearch(Frames{{}, {1.0f}}, kPieces, nullptr, 4, 0, 0, kBlank, 3), "");
}

TEST(CtcBeamSearch, PathsCollapsingToOnePrefixAddTheirProbabilities) {
    // The best single path says "a"; "ab" wins only because the paths that
    // reach it in the same frame add up instead of the best of them counting.
    const Frames frames = {frame(3, {{0, 0.87f}, {1, 0.10f}, {2, 0.03f}}),
                           frame(3, {{0, 0.41f}, {1, 0.21f}, {2, 0.38f}}),
                           frame(3, {{0, 0.005f}, {1, 0.375f}, {2, 0.62f}})};
    const Vocabulary vocabulary = {{0, "a"}, {1, "b"}};
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 2), "a");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 4, 0, 0, 2, 2), "ab");
}

TEST(CtcBeamSearch, AWideBeamFindsTheMostProbableTextOfRandomFrames) {
    // Two symbols and a blank over six frames: a beam wide enough for every
    // prefix is exact, so it must agree with adding up every alignment. This
    // pins how a repeated symbol extends a prefix only after a blank.
    const Vocabulary vocabulary = {{0, "a"}, {1, "b"}};
    int compared = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const Frames frames = randomFrames(6, 3, seed);
        double runnerUp = 0;
        const auto [best, total] = mostProbablePrefix(frames, 2, runnerUp);
        if (total - runnerUp < 1e-4 * total) continue;  // too close to call in 32-bit floats
        ++compared;
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 128, 0, 0, 2, 2), decodeCtcTokenIds(best, vocabulary))
            << "seed " << seed;
    }
    EXPECT_GT(compared, 250);
}

TEST(CtcBeamSearch, WithoutLanguageModelWeightAndBonusChangeNothing) {
    const Frames frames = randomFrames(60, kSize, 3);
    const std::string plain = ctcBeamSearch(frames, kPieces, nullptr, 6, 0, 0, kBlank, 4);
    EXPECT_FALSE(plain.empty());
    for (const auto& [weight, bonus] : {std::pair{1.0f, -5.0f}, {40.0f, 12.0f}, {-3.0f, 0.5f}})
        EXPECT_EQ(ctcBeamSearch(frames, kPieces, nullptr, 6, weight, bonus, kBlank, 4), plain);
}

TEST(CtcBeamSearch, LanguageModelScoresEachWordWhenTheNextBeginsAndTheLastAtTheEnd) {
    // "ca" then "t" (acoustically a little ahead) or "p"; the model prefers "cap".
    const Vocabulary vocabulary = {{0, "\u2581the"}, {1, "\u2581ca"}, {2, "t"}, {3, "p"}, {4, "\u2581sat"}};
    const int blank = 5, size = 6;
    const std::vector<float> the = frame(size, {{0, 0.95f}});
    const std::vector<float> ca = frame(size, {{1, 0.95f}});
    const std::vector<float> tOrP = frame(size, {{2, 0.5f}, {3, 0.45f}});
    const std::vector<float> sat = frame(size, {{4, 0.95f}});
    const ARPALanguageModel lm = languageModel(
        "\\1-grams:\n-1\tthe\n-3\tcat\n-0.5\tcap\n-1\tsat\n"
        "\\2-grams:\n-0.1\tthe cap\n-3\tthe cat\n\\end\\\n");
    const struct {
        const char* name;
        Frames frames;
        const char* acoustic;
        const char* withModel;
    } cases[] = {
        {"last word still open when the frames end", {the, ca, tOrP}, "the cat", "the cap"},
        {"word closed by the next word's start", {ca, tOrP, sat}, "cat sat", "cap sat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary, nullptr, 8, 1.0f, 0.0f, blank, 5), c.acoustic);
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary, &lm, 8, 1.0f, 0.0f, blank, 5), c.withModel);
        // A weight of zero leaves only the bonus, which every hypothesis earns alike.
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary, &lm, 8, 0.0f, 2.0f, blank, 5), c.acoustic);
    }
}

TEST(CtcDecoding, MultiArrayReadsTheFirstBatchEntryLikeFrames) {
    const Frames frames = randomFrames(50, 9, 11);
    const MLMultiArray array = arrayOf({frames, randomFrames(50, 9, 12)});
    const Vocabulary vocabulary = {{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}, {3, "d"}, {4, "\u2581"}, {5, "e"}};
    const ARPALanguageModel lm =
        languageModel("\\1-grams:\n-1\ta\n-2\tab\n-0.5\tcd\n\\2-grams:\n-0.2\ta cd\n\\end\\\n");
    EXPECT_EQ(ctcGreedyDecode(array, vocabulary, 8), ctcGreedyDecode(frames, vocabulary, 8));
    for (const ARPALanguageModel* model : {static_cast<const ARPALanguageModel*>(nullptr), &lm}) {
        const std::string expected = ctcBeamSearch(frames, vocabulary, model, 5, 0.8f, 0.5f, 8, 6);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(ctcBeamSearch(array, vocabulary, model, 5, 0.8f, 0.5f, 8, 6), expected);
    }
}

TEST(CtcDecoding, RefusesCallsThatWouldReadOutsideTheInput) {
    const Frames frames = {frame(4, {{0, 0.9f}}), frame(4, {{1, 0.9f}})};
    auto padded = std::make_shared<std::vector<float>>(16, 0.0f);
    const MLMultiArray strided(padded->data(), {1, 2, 3}, MLMultiArrayDataType::float32, {8, 4, 1}, padded,
                               padded->size() * sizeof(float));
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"negative width", [&] { (void)ctcBeamSearch(frames, kPieces, nullptr, -1, 0, 0, 3, 2); },
         "beamWidth must not be negative, got -1"},
        {"negative candidates", [&] { (void)ctcBeamSearch(frames, kPieces, nullptr, 2, 0, 0, 3, -4); },
         "tokenCandidates must not be negative, got -4"},
        {"short frame",
         [&] {
             (void)ctcBeamSearch(Frames{frames[0], frames[1], {0, 0, 0}}, kPieces, nullptr, 2, 0, 0, 3, 2);
         },
         "CTC frame 2 holds 3 log-probabilities, fewer than the first frame's 4"},
        {"two dimensions",
         [&] {
             (void)ctcGreedyDecode(MLMultiArray({2, 4}, MLMultiArrayDataType::float32), kPieces, 3);
         },
         "CTC log-probabilities must have three dimensions [batch, T, V], not [2, 4]"},
        {"half floats",
         [&] {
             (void)ctcBeamSearch(MLMultiArray({1, 2, 4}, MLMultiArrayDataType::float16), kPieces, nullptr, 2, 0, 0, 3,
                                 2);
         },
         "CTC log-probabilities must be Float32, not Float16"},
        {"padded rows", [&] { (void)ctcBeamSearch(strided, kPieces, nullptr, 2, 0, 0, 3, 2); },
         "CTC log-probabilities must be stored contiguously, in row-major order"},
    };
    for (const auto& c : cases) EXPECT_EQ(vocabularytest::failureText(c.call), c.text) << c.name;
    // Frames longer than the first are fine: only the first V ids are candidates.
    EXPECT_EQ(ctcBeamSearch(Frames{frames[0], frame(6, {{5, 0.99f}})}, kPieces, nullptr, 2, 0, 0, 3, 3), "");
}

TEST(CtcBeamSearch, SpellsTheWordsScriptedIntoTheCtcFixtureModels) {
    const CtcModels set =
        CtcModels::loadDirect(wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml"), CtcModelVariant::ctc110m);
    const int blank = static_cast<int>(set.vocabulary.size());
    std::map<std::string, int> idOf;
    for (const auto& [id, piece] : set.vocabulary) idOf[piece] = id;
    const int the = idOf.at("\u2581the"), world = idOf.at("\u2581world"), in = idOf.at("\u2581in"), l = idOf.at("l");
    // Repeats collapse, silence separates, and doubtful frames still win.
    std::vector<float> audio =
        wrenly_test::scriptedAudio({{the}, {the}, {}, {world, 0, 0.7f}, {world}, {}, {in, 0, 0.6f}, {l}, {}, {l}, {}});
    const auto validSamples = static_cast<std::int32_t>(audio.size());
    audio.resize(240000, 0.0f);

    MLMultiArray samples({240000}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), samples.data<float>());
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    *length.data<std::int32_t>() = validSamples;
    const auto mel = set.melSpectrogram.prediction(
        platform::MLDictionaryFeatureProvider{{"audio", samples}, {"audio_length", length}});
    MLMultiArray one({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    *one.data<std::uint16_t>() = 0x3C00;  // 1.0
    const auto encoded = set.encoder.prediction(platform::MLDictionaryFeatureProvider{
        {"melspectrogram_features", *mel.multiArrayValue("melspectrogram_features")},
        {"mel_length", *mel.multiArrayValue("mel_length")},
        {"input_1", one}});
    // The head gives raw logits; the decoders take log-probabilities.
    const MLMultiArray& logits = *encoded.multiArrayValue("ctc_head_raw_output");
    MLMultiArray logProbs(logits.shape(), MLMultiArrayDataType::float32);
    const auto size = static_cast<std::size_t>(logits.shape()[2]);
    for (std::int64_t t = 0; t < logits.shape()[1]; ++t) {
        const float* in = logits.data<float>() + static_cast<std::size_t>(t) * size;
        float* out = logProbs.data<float>() + static_cast<std::size_t>(t) * size;
        double sum = 0;
        for (std::size_t v = 0; v < size; ++v) sum += std::exp(static_cast<double>(in[v]));
        for (std::size_t v = 0; v < size; ++v) out[v] = static_cast<float>(in[v] - std::log(sum));
    }

    const ARPALanguageModel lm = languageModel("\\1-grams:\n-1\tthe\n-1\tworld\n-1\tinll\n\\end\\\n");
    EXPECT_EQ(ctcGreedyDecode(logProbs, set.vocabulary, blank), "the world inll");
    EXPECT_EQ(ctcBeamSearch(logProbs, set.vocabulary, nullptr, 8, 0, 0, blank, 10), "the world inll");
    EXPECT_EQ(ctcBeamSearch(logProbs, set.vocabulary, &lm, 8, 0.5f, 1.0f, blank, 10), "the world inll");
}
