// Rescorers over the CTC fixture model set and its tokenizer, and the inputs
// of one rescoring call: words timed 0.4 s apart and a matrix of frames.
#pragma once

#include <string>
#include <vector>

#include "Sonavex/vocabulary/CtcKeywordSpotter.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/VocabularyRescorer.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace rescorertest {

using sonavex::CustomVocabularyTerm;
using sonavex::VocabularyRescorer;

// The fixture vocabulary has 40 pieces; the blank comes after them.
constexpr int kBlank = 40;
constexpr int kVocabularySize = 41;
constexpr double kFrameDuration = 0.08;
constexpr double kWordSpacing = 0.4;

inline std::filesystem::path modelFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml");
}

inline const sonavex::CtcKeywordSpotter& spotter() {
    static const sonavex::CtcKeywordSpotter shared(
        sonavex::CtcModels::loadDirect(modelFolder(), sonavex::CtcModelVariant::ctc110m), kBlank);
    return shared;
}

inline const sonavex::CtcTokenizer& tokenizer() {
    static const sonavex::CtcTokenizer shared = sonavex::CtcTokenizer::load(modelFolder());
    return shared;
}

// A term whose CTC ids are the fixture tokenizer's encoding of its text.
inline CustomVocabularyTerm term(const std::string& text, std::vector<std::string> aliases = {}) {
    return CustomVocabularyTerm(text, std::nullopt,
                                aliases.empty() ? std::nullopt : std::optional<std::vector<std::string>>(aliases),
                                std::nullopt, tokenizer().encode(text));
}

enum class Strategy { termCentric, wordCentricLinear, wordCentricTree };

inline VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, Strategy strategy = Strategy::termCentric,
                                   bool withTokenizer = true, bool debugMode = false) {
    sonavex::CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    VocabularyRescorer made(spotter(), std::move(vocabulary), withTokenizer ? std::optional(tokenizer()) : std::nullopt,
                            debugMode, strategy != Strategy::termCentric, std::nullopt, 3,
                            VocabularyRescorer::Config::defaultConfig());
    return strategy == Strategy::wordCentricTree ? made.withBKTree() : made;
}

// Word i starts at i x 0.4 s and lasts 0.3 s, as one token with the word mark.
inline std::vector<sonavex::TokenTiming> timedWords(const std::vector<std::string>& words) {
    std::vector<sonavex::TokenTiming> tokens;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double start = static_cast<double>(i) * kWordSpacing;
        tokens.push_back({"\u2581" + words[i], 0, start, start + 0.3, 1});
    }
    return tokens;
}

// Every token equally likely on every frame, so any alignment scores `value`.
inline std::vector<std::vector<float>> uniformFrames(int frames = 100, float value = -5.0f) {
    return std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                           std::vector<float>(kVocabularySize, value));
}

}  // namespace rescorertest
