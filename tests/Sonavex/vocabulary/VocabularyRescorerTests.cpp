// Rescoring recognised windows on matrices over the fixture tokenizer's ids.
// On a uniform matrix every alignment scores the same, so any candidate that
// passes the text rules wins by the weight alone: the cases below show which
// words reach the CTC comparison at all, and how winners are applied.
#include <gtest/gtest.h>

#include <cmath>

#include "Sonavex/vocabulary/VocabularyRescorer.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/vocabulary/RescorerTestSupport.h"

using namespace sonavex;
using namespace rescorertest;
using Rescorer = VocabularyRescorer;

namespace {

constexpr double kMargin = 0.5;

Rescorer::RescoreOutput rescore(const Rescorer& rescorer, const std::vector<std::string>& words, float minSimilarity,
                                float cbw = 1.0f, const std::vector<std::vector<float>>& frames = uniformFrames()) {
    std::string transcript;
    for (const auto& word : words) transcript += (transcript.empty() ? "" : "  ") + word;
    return rescorer.ctcTokenRescore(transcript, timedWords(words), frames, kFrameDuration, cbw, kMargin, minSimilarity);
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

Rescorer::CTCMatchCandidate candidate(std::string phrase, std::string term, std::vector<int> tokens, double start,
                                      double end, int spanLength = 1) {
    std::vector<int> indices(static_cast<std::size_t>(spanLength));
    for (int i = 0; i < spanLength; ++i) indices[static_cast<std::size_t>(i)] = i;
    return {std::move(phrase), std::move(term), std::move(tokens), 1.0f, spanLength, indices, start, end};
}

}  // namespace

TEST(VocabularyRescorer, ReturnsTheTranscriptUnchangedWithoutWordsOrFrames) {
    const Rescorer rescorer = rescorertest::rescorer({term("Database")});
    const std::string transcript = "  my  data base ";
    const std::vector<TokenTiming> fillers{{"<blank>", 0, 0, 0.1, 1}, {"<pad>", 0, 0.1, 0.2, 1}};
    for (const Strategy strategy : {Strategy::termCentric, Strategy::wordCentricTree}) {
        const Rescorer chosen = rescorertest::rescorer({term("Database")}, strategy);
        const Rescorer::RescoreOutput unchanged{transcript, {}, false};
        EXPECT_EQ(chosen.ctcTokenRescore(transcript, {}, uniformFrames(), kFrameDuration, 3, kMargin, 0.5f), unchanged);
        EXPECT_EQ(chosen.ctcTokenRescore(transcript, fillers, uniformFrames(), kFrameDuration, 3, kMargin, 0.5f),
                  unchanged);
        EXPECT_EQ(chosen.ctcTokenRescore(transcript, timedWords({"my", "data", "base"}), {}, kFrameDuration, 3, kMargin,
                                         0.5f),
                  unchanged);
    }
    const auto output = rescore(rescorer, {"my", "data,", "basement"}, 0.9f);
    EXPECT_EQ(output, (Rescorer::RescoreOutput{"my data, basement", {}, false}));
}

TEST(VocabularyRescorer, ReplacesOnlyWordsThatPassTheTextRules) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<CustomVocabularyTerm> terms;
        float minSimilarity;
        std::string expected;
        // The word-centric search reads only term texts, and holds phrases
        // over a stopword to 0.85 where the term-centric phrase pass does not.
        std::optional<std::string> expectedWordCentric = std::nullopt;
    };
    const std::vector<Case> cases{
        {"words run together", {"my", "data", "base", "works"}, {term("Database")}, 0.6f, "my Database works"},
        {"the same text", {"use", "DATABASE!"}, {term("Database")}, 0.7f, "use DATABASE!"},
        {"another term's alias",
         {"use", "postgrez"},
         {term("Postgres"), term("Kafka", {"postgrez"})},
         0.5f,
         "use Kafka",
         "use postgrez"},
        {"a stopword alone", {"the", "it"}, {term("Thea"), term("Itza")}, 0.5f, "the it"},
        {"words run together over a stopword below 0.85", {"the", "ater"}, {term("Theatre")}, 0.5f, "the ater"},
        {"words run together over a stopword at 0.85", {"the", "atre"}, {term("Theatre")}, 0.5f, "Theatre"},
        {"a phrase over a stopword below 0.85",
         {"the", "needles"},
         {term("the beatles")},
         0.5f,
         "the beatles",
         "the needles"},
        {"a phrase over a stopword at 0.85", {"the", "beetles"}, {term("The Beatles")}, 0.5f, "The Beatles"},
        {"a span without a stopword", {"big", "needles"}, {term("big beatles")}, 0.5f, "big beatles"},
        {"a short word against a long term", {"dat"}, {term("Database")}, 0.3f, "dat"},
        {"a five-letter word", {"datab"}, {term("Database")}, 0.3f, "Database"},
        {"two-word forms on three words", {"san", "jo", "se"}, {term("san jose")}, 0.8f, "san jose"},
        {"five-word forms",
         {"alpha", "beta", "gamma", "delta", "epsilom"},
         {term("Alpha Beta Gamma Delta Epsilon")},
         0.5f,
         "alpha beta gamma delta epsilom"},
        {"a capital carried over", {"Dtabase", "works"}, {term("database")}, 0.6f, "Database works"},
    };
    for (const Case& c : cases) {
        for (const Strategy strategy :
             {Strategy::termCentric, Strategy::wordCentricLinear, Strategy::wordCentricTree}) {
            const auto output = rescore(rescorertest::rescorer(c.terms, strategy), c.words, c.minSimilarity);
            const std::string expected =
                strategy != Strategy::termCentric && c.expectedWordCentric ? *c.expectedWordCentric : c.expected;
            EXPECT_EQ(output.text, expected) << c.name << ", strategy " << static_cast<int>(strategy);
            EXPECT_EQ(output.wasModified, expected != joinedWords(c.words)) << c.name;
        }
    }
}

TEST(VocabularyRescorer, ReportsEachReplacementAndLeavesOneSpaceBetweenNeighbours) {
    const std::vector<int> tokens = tokenizer().encode("Database");
    const auto output = rescore(rescorertest::rescorer({term("Database")}), {"my", "data", "base", "works"}, 0.6f);
    ASSERT_EQ(output.replacements.size(), 1u);
    const Rescorer::RescoringResult& result = output.replacements[0];
    EXPECT_EQ(output.text, "my Database works");
    EXPECT_EQ(result.originalWord, "data base");
    EXPECT_EQ(result.replacementWord, "Database");
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.originalScore, -5.0f);
    const float boosted = -5.0f + Rescorer::Config::defaultConfig().adaptiveCbw(1.0f, static_cast<int>(tokens.size()));
    EXPECT_EQ(result.replacementScore, boosted);
    char expectedReason[128];
    std::snprintf(expectedReason, sizeof expectedReason, "CTC-vs-CTC (multi-word): 'Database'=%.2f > 'data base'=-5.00",
                  boosted);
    EXPECT_EQ(result.reason, expectedReason);
}

TEST(VocabularyRescorer, MakesNoReplacementWithoutATokenizer) {
    for (const Strategy strategy : {Strategy::termCentric, Strategy::wordCentricTree}) {
        const auto output =
            rescore(rescorertest::rescorer({term("Database")}, strategy, false), {"my", "data", "base"}, 0.5f, 10.0f);
        EXPECT_EQ(output, (Rescorer::RescoreOutput{"my data base", {}, false}));
    }
    const Rescorer rescorer = rescorertest::rescorer({}, Strategy::termCentric, false);
    const auto result =
        rescorer.evaluateCTCMatch(candidate("dta", "Data", {5}, 0, 0.3), uniformFrames(), kFrameDuration, 3, kMargin);
    EXPECT_EQ(result, (Rescorer::CTCMatchResult{false, -INFINITY, -5.0f, "Data", "No tokenizer available"}));
}

TEST(VocabularyRescorer, TheTermWinsOnlyWhenItsBoostedScoreIsStrictlyGreater) {
    const Rescorer rescorer = rescorertest::rescorer({});
    const std::vector<int> sixTokens{2, 3, 4, 5, 6, 7};
    struct Case {
        float cbw;
        std::vector<int> tokens;
        float boosted;
        bool replaces;
    };
    const std::vector<Case> cases{
        {0.0f, sixTokens, -5.0f, false},
        {3.0f, sixTokens, -5.0f + 3.9f, true},
        {3.0f, {2, 3, 4}, -2.0f, true},
        {-0.5f, {2}, -5.5f, false},
    };
    for (const Case& c : cases) {
        const auto result = rescorer.evaluateCTCMatch(candidate("Dta", "data", c.tokens, 1.0, 1.3), uniformFrames(),
                                                      kFrameDuration, c.cbw, kMargin);
        EXPECT_NEAR(result.boostedVocabScore, c.boosted, 1e-5) << c.cbw;
        EXPECT_EQ(result.originalScore, -5.0f);
        EXPECT_EQ(result.shouldReplace, c.replaces) << c.cbw;
        EXPECT_EQ(result.replacement, "Data");
    }
    const auto equal = rescore(rescorertest::rescorer({term("Database")}), {"databse"}, 0.5f, 0.0f);
    EXPECT_EQ(equal.text, "databse");
    EXPECT_FALSE(equal.wasModified);
}

TEST(VocabularyRescorer, ScoresWithinTheSpansFramesClippedToTheMatrix) {
    const Rescorer rescorer = rescorertest::rescorer({});
    // Token 5 scores -1 on the first and the last frame and 0 just outside the
    // windows of spans at either end (0.5 s margin = 6 frames of 0.08 s).
    auto frames = uniformFrames(40, -10.0f);
    frames[0][5] = -1.0f;
    frames[39][5] = -1.0f;
    frames[8][5] = 0.0f;
    frames[31][5] = 0.0f;
    struct Case {
        double start, end;
        float termScore;
    };
    const std::vector<Case> cases{
        {0.0, 0.1, -1.0f},   // frames 0 to 7
        {3.05, 3.2, -1.0f},  // frames 32 to 39
        {0.3, 0.35, 0.0f},   // frames 0 to 10 reach frame 8
        {50.0, 60.0, -INFINITY}, {-5.0, -4.0, -INFINITY},
    };
    for (const Case& c : cases) {
        const auto result =
            rescorer.evaluateCTCMatch(candidate("ab", "ab", {5}, c.start, c.end), frames, kFrameDuration, 0, kMargin);
        EXPECT_EQ(result.boostedVocabScore, c.termScore) << c.start << "-" << c.end;
    }
}

TEST(VocabularyRescorer, LeavesSpansThatCannotBePlacedOnFrames) {
    const Rescorer rescorer = rescorertest::rescorer({});
    struct Case {
        double frameDuration, start, end;
    };
    const std::vector<Case> cases{
        {0.0, 0.0, 0.3},    {-0.08, 0.0, 0.3}, {NAN, 0.0, 0.3},        {INFINITY, 0.0, 0.3},
        {1e-300, 0.0, 0.3}, {0.08, 0.0, NAN},  {0.08, -INFINITY, 0.3}, {0.08, 0.0, 1e30},
    };
    for (const Case& c : cases) {
        const auto result = rescorer.evaluateCTCMatch(candidate("ab", "abc", {5}, c.start, c.end), uniformFrames(),
                                                      c.frameDuration, 100.0f, kMargin);
        EXPECT_FALSE(result.shouldReplace) << c.frameDuration << " " << c.start << " " << c.end;
    }
}

TEST(VocabularyRescorer, AppliesOverlappingReplacementsBySpanThenSimilarityThenOrder) {
    const Rescorer rescorer = rescorertest::rescorer({});
    const auto pending = [](std::string replacement, std::vector<int> indices, float similarity) {
        Rescorer::CTCMatchCandidate candidate;
        candidate.originalPhrase = "phrase";
        candidate.spanLength = static_cast<int>(indices.size());
        candidate.spanIndices = std::move(indices);
        candidate.similarity = similarity;
        Rescorer::CTCMatchResult result{true, -5, -2, std::move(replacement), "reason"};
        return Rescorer::PendingReplacement{candidate, result, similarity};
    };
    struct Case {
        std::vector<Rescorer::PendingReplacement> pending;
        std::string text;
        std::size_t applied;
    };
    const std::vector<Case> cases{
        {{pending("AB", {0, 1}, 1.0f), pending("B", {1}, 0.6f)}, "a B c", 1},
        {{pending("A1", {0}, 0.7f), pending("A2", {0}, 0.9f)}, "A2 b c", 1},
        {{pending("A1", {0}, 0.8f), pending("A2", {0}, 0.8f)}, "A1 b c", 1},
        {{pending("BC", {1, 2}, 0.9f), pending("A", {0}, 0.6f), pending("none", {}, 1.0f)}, "A BC", 2},
        {{pending("ABC", {0, 1, 2}, 0.9f)}, "ABC", 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<Rescorer::WordTiming> words{{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}};
        std::unordered_set<int> replaced;
        std::vector<Rescorer::RescoringResult> results;
        const auto output = rescorer.finalizeReplacements(cases[i].pending, words, replaced, results);
        EXPECT_EQ(output.text, cases[i].text) << "case " << i;
        EXPECT_EQ(output.replacements.size(), cases[i].applied) << "case " << i;
        EXPECT_EQ(output.replacements, results);
        EXPECT_TRUE(output.wasModified);
    }
}

TEST(VocabularyRescorer, ListsCandidatesBySimilarityThenTheLongerSpan) {
    const std::vector<CustomVocabularyTerm> terms{term("Dxta"), term("Dotacase"), term("Databass")};
    using Entry = std::tuple<std::string, float, int>;
    const auto entries = [](const std::vector<Rescorer::CandidateMatch>& matches) {
        std::vector<Entry> listed;
        for (const auto& match : matches) listed.emplace_back(match.term.text, match.similarity, match.spanLength);
        return listed;
    };
    const float joinedDatabass = 0.875f * std::sqrt(8.0f / 8.0f);
    EXPECT_EQ(entries(rescorertest::rescorer(terms, Strategy::wordCentricLinear)
                          .findCandidateTermsForWord("data", {"base"}, 0.6f)),
              (std::vector<Entry>{{"Databass", joinedDatabass, 2}, {"Dotacase", 0.75f, 2}, {"Dxta", 0.75f, 1}}));
    // The tree also offers single-word terms to phrases.
    EXPECT_EQ(
        entries(
            rescorertest::rescorer(terms, Strategy::wordCentricTree).findCandidateTermsForWord("data", {"base"}, 0.6f)),
        (std::vector<Entry>{{"Databass", joinedDatabass, 2},
                            {"Databass", Rescorer::stringSimilarity("data base", "databass"), 2},
                            {"Dotacase", 0.75f, 2},
                            {"Dxta", 0.75f, 1},
                            {"Dotacase", Rescorer::stringSimilarity("data base", "dotacase"), 2}}));
    EXPECT_TRUE(rescorertest::rescorer(terms, Strategy::wordCentricTree).findCandidateTermsForWord("", {}, 0).empty());
}

TEST(VocabularyRescorer, LogsEachStepOnlyInDebugMode) {
    const std::vector<std::string> words{"my", "data", "base", "works"};
    {
        LogCapture quiet("VocabularyRescorer");
        (void)rescore(rescorertest::rescorer({term("Database")}), words, 0.6f);
        EXPECT_TRUE(quiet.messages().empty());
    }
    const int tokens = static_cast<int>(tokenizer().encode("Database").size());
    const float effective = Rescorer::Config::defaultConfig().adaptiveCbw(1.0f, tokens);
    char weight[64];
    std::snprintf(weight, sizeof weight, "adaptive=%.2f (base=1, tokens=%d) = %.2f", effective, tokens,
                  -5.0f + effective);
    LogCapture capture("VocabularyRescorer");
    (void)rescore(rescorertest::rescorer({term("Database")}, Strategy::termCentric, true, true), words, 0.6f);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===",
                                      "Words: 4, Frames: 100",
                                      "Frame duration: 0.0800s",
                                      "CBW: 1, Margin: 0.5s, MinSimilarity: 0.6",
                                      "    [STOPWORD] span 'my data base' contains stopword, raising threshold to 0.85",
                                      "  [MULTI] 'data base' vs 'Database' (sim=1.00, span=2)",
                                      "    TDT span: [0.40-1.10s]",
                                      "    CTC('data base'): -5.00",
                                      "    CTC('Database'): -5.00 + cbw=" + std::string(weight),
                                      "    -> REPLACE (vocab > original)",
                                      "Final: my Database works",
                                      "Replacements: 1",
                                      std::string(43, '='),
                                  }));

    capture.clear();
    (void)rescore(rescorertest::rescorer({term("Database")}, Strategy::wordCentricTree, false, true), words, 0.6f);
    for (const std::string line :
         {"=== VocabularyRescorer (Constrained CTC - Word-Centric) ===", "Words: 4, Frames: 100, Vocab: 1",
          "Mode: BK-tree O(W \u00D7 log V)",
          "  'data' -> 2 candidates: Database(sim=1.00, span=2), Database(sim=0.89, span=2)",
          "  'works' -> 0 candidates: ", "  [WARN] No tokenizer - skipping CTC comparison for 'data base'",
          "Final: my data base works"})
        EXPECT_TRUE(capture.contains(line)) << line;
}

TEST(VocabularyRescorer, SaysInDebugModeWhyACandidateIsSkipped) {
    struct Case {
        Strategy strategy;
        std::vector<std::string> words;
        std::vector<CustomVocabularyTerm> terms;
        float minSimilarity;
        std::string line;
    };
    const std::vector<Case> cases{
        {Strategy::termCentric, {"ai", "works"}, {term("AI")}, 0.5f, "  Skipping 'AI': too short (2 < 3 chars)"},
        {Strategy::termCentric,
         {"use", "postgrez"},
         {term("Postgres"), term("Kafka", {"postgrez"})},
         0.5f,
         "  Skipping 'Postgres': word 'postgrez' matches another vocab term"},
        {Strategy::wordCentricLinear,
         {"use", "postgrez"},
         {term("Postgres"), term("Kafka", {"postgrez"})},
         0.5f,
         "  Skipping 'Postgres': phrase 'postgrez' matches another vocab term"},
        {Strategy::termCentric,
         {"big", "needles"},
         {term("big beatles"), term("Big Needles")},
         0.5f,
         "  [MULTI] Skipping 'big beatles': phrase 'big needles' matches another vocab term"},
        {Strategy::termCentric,
         {"dat"},
         {term("Database")},
         0.3f,
         "    [LENGTH] 'dat' too short (ratio=0.38), raising threshold to 0.80"},
        {Strategy::wordCentricTree,
         {"the", "needles"},
         {term("the beatles")},
         0.5f,
         "    [STOPWORD] span 'the needles' contains stopword, raising threshold to 0.85"},
    };
    for (const Case& c : cases) {
        LogCapture capture("VocabularyRescorer");
        (void)rescore(rescorertest::rescorer(c.terms, c.strategy, true, true), c.words, c.minSimilarity);
        EXPECT_TRUE(capture.contains(AppLogger::Level::debug, c.line)) << c.line;
    }
}
