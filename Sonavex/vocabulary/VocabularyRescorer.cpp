// Every call starts afresh: word timings, the vocabulary's normalised set and
// each term's forms are rebuilt, and nothing is cached between calls. Only
// candidates that pass the similarity thresholds reach the two CTC
// alignments, which are the expensive step.
#include "Sonavex/vocabulary/VocabularyRescorer.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "Sonavex/vocabulary/CtcDPAlgorithm.h"
#include "Sonavex/vocabulary/StringUtils.h"
#include "Sonavex/vocabulary/UnicodeText.h"

namespace sonavex {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr float kSpanSimilarityFloor = 0.55f;
constexpr float kRunTogetherGuard = 0.9f;
const std::string kWordMark = "\u2581";

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string fourDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The shortest text that reads back as the same value.
template <class Number>
std::string shortest(Number value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

int wordCountOf(std::string_view normalized) {
    return static_cast<int>(splitOnSpaces(normalized).size());
}

std::string firstWordOf(const std::string& phrase) {
    const std::size_t space = phrase.find(' ');
    return space == std::string::npos ? phrase : phrase.substr(0, space);
}

bool isAlphanumeric(char32_t c) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string uppercased(std::string_view text) {
    // Full mapping through ICU: "ß" becomes "SS".
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool isUppercaseCharacter(const std::string& character) {
    return unicode_text::lowercased(character) != character && uppercased(character) == character;
}

bool isLowercaseCharacter(const std::string& character) {
    return uppercased(character) != character && unicode_text::lowercased(character) == character;
}

// The first user-perceived character of UTF-8 text, as its bytes.
std::string firstCharacter(std::string_view text) {
    const auto characters = unicode_text::graphemes(text);
    return characters.empty() ? std::string() : characters.front();
}

// Longer joined texts against shorter terms (and the reverse) score lower.
float joinPenalty(std::string_view joinedText, std::string_view termText) {
    const auto a = static_cast<float>(StringUtils::characterCount(joinedText));
    const auto b = static_cast<float>(StringUtils::characterCount(termText));
    const float longer = std::max(a, b);
    if (longer == 0) return 1.0f;
    return std::sqrt(std::min(a, b) / longer);
}

float bestSimilarity(std::string_view text, const std::vector<VocabularyRescorer::NormalizedForm>& forms) {
    float best = 0;
    for (const auto& form : forms) best = std::max(best, VocabularyRescorer::stringSimilarity(text, form.normalized));
    return best;
}

bool anyFormAtLeast(std::string_view text, const std::vector<VocabularyRescorer::NormalizedForm>& forms,
                    float similarity) {
    return std::any_of(forms.begin(), forms.end(), [&](const auto& form) {
        return VocabularyRescorer::stringSimilarity(text, form.normalized) >= similarity;
    });
}

// The quotient's integer part, truncated towards zero, when it is finite and
// fits the frame arithmetic.
std::optional<std::int64_t> wholeFrames(double seconds, double frameDuration) {
    const double quotient = std::trunc(seconds / frameDuration);
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (!std::isfinite(quotient) || quotient > kLimit || quotient < -kLimit) return std::nullopt;
    return static_cast<std::int64_t>(quotient);
}

float constrainedScore(const VocabularyRescorer::LogProbs& logProbs, const std::vector<int>& tokens,
                       std::int64_t firstFrame, std::int64_t endFrame) {
    if (tokens.empty() || endFrame <= firstFrame || endFrame - firstFrame < static_cast<std::int64_t>(tokens.size()))
        return kMinusInfinity;
    return CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, tokens, static_cast<int>(firstFrame),
                                                  static_cast<int>(endFrame))
        .score;
}

}  // namespace

// The settings of one rescoring call and its working state.
struct VocabularyRescorer::CallSettings {
    const LogProbs& logProbs;
    double frameDuration;
    float cbw;
    double marginSeconds;
    float minSimilarity;
    std::unordered_set<std::string> vocabularySet;
};

// A term that may be a candidate, with what every check of it needs.
struct VocabularyRescorer::TermView {
    const CustomVocabularyTerm* term;
    std::vector<int> tokens;
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> formTexts;
    std::string normalizedText;
};

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    CtcTokenizer tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), false,
                              ContextBiasingConstants::useBkTree, std::nullopt,
                              ContextBiasingConstants::bkTreeMaxDistance, config);
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, bool debugMode, bool useBKTree,
                                       std::optional<BKTree> bkTree, int bkTreeMaxDistance, Config config)
    : logger_(AppLogger::defaultSubsystem(), "VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      debugMode_(debugMode),
      useBKTree_(useBKTree),
      bkTree_(std::move(bkTree)),
      bkTreeMaxDistance_(bkTreeMaxDistance),
      config_(config) {}

VocabularyRescorer VocabularyRescorer::withBKTree() const {
    VocabularyRescorer copy = *this;
    copy.bkTree_.emplace(vocabulary_.terms);
    copy.useBKTree_ = true;
    return copy;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words{
        "a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
        "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
        "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
        "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
        "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
        "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
        "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
        "first", "last"};
    return words;
}

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    const std::string lowered = unicode_text::lowercased(text);
    std::string out;
    bool lastWasSpace = false;
    for (const char32_t c : unicode_text::codePoints(lowered)) {
        if (c == U'\t' || c == U'\n' || c == U' ') {
            if (!out.empty() && !lastWasSpace) {
                out += ' ';
                lastWasSpace = true;
            }
        } else if (c == U'\'' || c == U'-' || isAlphanumeric(c)) {
            out += utf8(c);
            lastWasSpace = false;
        }
    }
    return std::string(unicode_text::trimmed(out, unicode_text::isWhitespace));
}

float VocabularyRescorer::stringSimilarity(std::string_view first, std::string_view second) {
    const std::string a = unicode_text::lowercased(first);
    const std::string b = unicode_text::lowercased(second);
    const int longer = std::max(StringUtils::characterCount(a), StringUtils::characterCount(b));
    if (longer == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(a, b);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    std::vector<std::string> texts{term.text};
    for (const CustomVocabularyTerm& other : vocabulary_.terms)
        if (other.textLowercased == term.textLowercased && other.aliases)
            texts.insert(texts.end(), other.aliases->begin(), other.aliases->end());
    if (term.aliases) texts.insert(texts.end(), term.aliases->begin(), term.aliases->end());

    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    for (const std::string& text : texts) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second) continue;
        const int words = wordCountOf(normalized);
        forms.push_back({std::move(normalized), words});
    }
    return forms;
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> set;
    const auto add = [&](const std::string& text) {
        std::string normalized = normalizeForSimilarity(text);
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        add(term.text);
        if (term.aliases)
            for (const std::string& alias : *term.aliases) add(alias);
    }
    return set;
}

bool VocabularyRescorer::isWordBoundary(std::string_view token) {
    return token.starts_with(kWordMark) || token.starts_with(' ');
}

std::string VocabularyRescorer::stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with(kWordMark)) return std::string(token.substr(kWordMark.size()));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordTiming current;
    const auto flush = [&] {
        std::string word(unicode_text::trimmed(current.word, unicode_text::isHorizontalWhitespace));
        if (!word.empty()) words.push_back({std::move(word), current.startTime, current.endTime});
    };
    for (const TokenTiming& token : tokenTimings) {
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        if (isWordBoundary(token.token)) {
            flush();
            current = {stripWordBoundaryPrefix(token.token), token.startTime, token.endTime};
        } else if (!current.word.empty()) {
            current.word += token.token;
            current.endTime = token.endTime;
        } else {
            current = {token.token, token.startTime, token.endTime};
        }
    }
    flush();
    return words;
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    if (!isUppercaseCharacter(firstCharacter(original))) return std::string(replacement);
    const std::string first = firstCharacter(replacement);
    if (!isLowercaseCharacter(first)) return std::string(replacement);
    return uppercased(first) + std::string(replacement.substr(std::min(first.size(), replacement.size())));
}

void VocabularyRescorer::logDebug(const std::string& message) const {
    if (debugMode_) logger_.debug(message);
}

std::optional<VocabularyRescorer::TermView> VocabularyRescorer::usableTerm(const CustomVocabularyTerm& term,
                                                                           bool logTooShort) const {
    const int length = StringUtils::characterCount(term.text);
    if (length < vocabulary_.minTermLength) {
        if (logTooShort)
            logDebug("  Skipping '" + term.text + "': too short (" + std::to_string(length) + " < " +
                     std::to_string(vocabulary_.minTermLength) + " chars)");
        return std::nullopt;
    }
    const std::optional<std::vector<int>>& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!tokens || tokens->empty()) return std::nullopt;
    TermView view{&term, *tokens, buildNormalizedForms(term), {}, normalizeForSimilarity(term.text)};
    for (const NormalizedForm& form : view.forms) view.formTexts.insert(form.normalized);
    return view;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    if (words.empty() || logProbs.empty()) return {transcript, {}, false};
    const CallSettings settings{logProbs,      frameDuration, cbw,
                                marginSeconds, minSimilarity, buildVocabularyNormalizedSet()};
    if (useBKTree_) return rescoreWithConstrainedCTCWordCentric(words, settings);
    return rescoreWithConstrainedCTCTermCentric(words, settings);
}

namespace {

std::vector<std::string> wordsOf(const std::vector<VocabularyRescorer::WordTiming>& words, std::size_t start,
                                 std::size_t length) {
    std::vector<std::string> span;
    for (std::size_t i = start; i < start + length; ++i) span.push_back(words[i].word);
    return span;
}

std::vector<int> indices(std::size_t start, std::size_t length) {
    std::vector<int> span;
    for (std::size_t i = start; i < start + length; ++i) span.push_back(static_cast<int>(i));
    return span;
}

}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::vector<WordTiming>& words, const CallSettings& settings) const {
    if (debugMode_) {
        logDebug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logDebug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(settings.logProbs.size()));
        logDebug("Frame duration: " + fourDecimals(settings.frameDuration) + "s");
        logDebug("CBW: " + shortest(settings.cbw) + ", Margin: " + shortest(settings.marginSeconds) +
                 "s, MinSimilarity: " + shortest(settings.minSimilarity));
    }
    std::vector<WordTiming> modifiedWords = words;
    std::unordered_set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::size_t n = words.size();

    std::vector<std::string> normalizedWords;
    normalizedWords.reserve(n);
    for (const WordTiming& word : words) normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        const std::optional<TermView> view = usableTerm(term, true);
        if (!view || view->forms.empty()) continue;
        std::vector<NormalizedForm> multiWordForms;
        std::vector<NormalizedForm> singleWordForms;
        for (const NormalizedForm& form : view->forms)
            (form.wordCount >= 2 ? multiWordForms : singleWordForms).push_back(form);
        const auto writesAnotherTerm = [&](const std::string& normalized) {
            return settings.vocabularySet.contains(normalized) && !view->formTexts.contains(normalized);
        };
        const auto candidateFor = [&](std::size_t start, std::size_t length, float similarity) {
            return CTCMatchCandidate{joined(wordsOf(words, start, length), " "),
                                     term.text,
                                     view->tokens,
                                     similarity,
                                     static_cast<int>(length),
                                     indices(start, length),
                                     words[start].startTime,
                                     words[start + length - 1].endTime};
        };

        if (!multiWordForms.empty()) {
            int fewest = multiWordForms.front().wordCount;
            int most = fewest;
            for (const NormalizedForm& form : multiWordForms) {
                fewest = std::min(fewest, form.wordCount);
                most = std::max(most, form.wordCount);
            }
            const std::size_t shortestSpan = static_cast<std::size_t>(std::max(2, fewest));
            const std::size_t longestSpan = std::min(static_cast<std::size_t>(std::min(most + 1, 4)), n);
            const float threshold = std::max(settings.minSimilarity, kSpanSimilarityFloor);
            for (std::size_t length = shortestSpan; length <= longestSpan; ++length) {
                for (std::size_t start = 0; start + length <= n; ++start) {
                    const std::string spanText = joined(wordsOf(words, start, length), " ");
                    const std::string normalized = normalizeForSimilarity(spanText);
                    if (normalized.empty() || normalized == view->normalizedText) continue;
                    if (writesAnotherTerm(normalized)) {
                        logDebug("  [MULTI] Skipping '" + term.text + "': phrase '" + spanText +
                                 "' matches another vocab term");
                        continue;
                    }
                    const float similarity = bestSimilarity(normalized, multiWordForms);
                    if (similarity >= threshold)
                        evaluateInto(pending, candidateFor(start, length, similarity), settings);
                }
            }
        }

        if (singleWordForms.empty()) continue;
        const int termLength = StringUtils::characterCount(term.text);
        for (std::size_t p = 0; p < n; ++p) {
            const std::string& w = normalizedWords[p];
            if (w.empty() || w == view->normalizedText) continue;
            if (writesAnotherTerm(w)) {
                logDebug("  Skipping '" + term.text + "': word '" + words[p].word + "' matches another vocab term");
                continue;
            }
            float similarity = bestSimilarity(w, singleWordForms);
            std::size_t length = 1;
            const std::string* next = p + 1 < n ? &normalizedWords[p + 1] : nullptr;
            const std::string* afterNext = p + 2 < n ? &normalizedWords[p + 2] : nullptr;
            if (next != nullptr && !next->empty()) {
                const bool nextIsTermAlone = anyFormAtLeast(*next, singleWordForms, kRunTogetherGuard);
                if (termLength > 3 && !nextIsTermAlone) {
                    const std::string runTogether = w + *next;
                    for (const NormalizedForm& form : singleWordForms) {
                        const float joinedSimilarity = stringSimilarity(runTogether, form.normalized);
                        if (joinedSimilarity > similarity) {
                            similarity = joinedSimilarity;
                            length = 2;
                        }
                    }
                }
                if (afterNext != nullptr && !afterNext->empty() && termLength > 7 && !nextIsTermAlone &&
                    !anyFormAtLeast(*afterNext, singleWordForms, kRunTogetherGuard)) {
                    const std::string runTogether = w + *next + *afterNext;
                    for (const NormalizedForm& form : singleWordForms) {
                        const float joinedSimilarity = stringSimilarity(runTogether, form.normalized);
                        if (joinedSimilarity > similarity) {
                            similarity = joinedSimilarity;
                            length = 3;
                        }
                    }
                }
            }

            float threshold = settings.minSimilarity;
            if (length == 1) {
                threshold = checkLengthRatioRules(w, term.text, similarity, settings.minSimilarity);
                if (checkStopwordRules(w, 1, {w}, term.text, threshold).shouldSkip) continue;
            } else {
                const std::vector<std::string> spanWords(
                    normalizedWords.begin() + static_cast<std::ptrdiff_t>(p),
                    normalizedWords.begin() + static_cast<std::ptrdiff_t>(p + length));
                threshold = std::max(settings.minSimilarity, kSpanSimilarityFloor);
                threshold = checkStopwordRules(w, static_cast<int>(length), spanWords, term.text, threshold)
                                .adjustedMinSimilarity;
            }
            if (similarity >= threshold) evaluateInto(pending, candidateFor(p, length, similarity), settings);
        }
    }
    return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::vector<WordTiming>& words, const CallSettings& settings) const {
    if (debugMode_) {
        logDebug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logDebug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(settings.logProbs.size()) +
                 ", Vocab: " + std::to_string(vocabulary_.terms.size()));
        logDebug("Frame duration: " + fourDecimals(settings.frameDuration) + "s");
        logDebug("CBW: " + shortest(settings.cbw) + ", Margin: " + shortest(settings.marginSeconds) +
                 "s, MinSimilarity: " + shortest(settings.minSimilarity));
        logDebug(std::string("Mode: ") + (useBKTree_ ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));
    }
    std::vector<WordTiming> modifiedWords = words;
    std::unordered_set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::size_t n = words.size();

    std::vector<std::string> normalizedWords;
    normalizedWords.reserve(n);
    for (const WordTiming& word : words) normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (std::size_t i = 0; i < n; ++i) {
        const std::string& w = normalizedWords[i];
        if (w.empty()) continue;
        std::vector<std::string> adjacent;
        for (std::size_t j = i + 1; j < n && j <= i + 3 && !normalizedWords[j].empty(); ++j)
            adjacent.push_back(normalizedWords[j]);

        const std::vector<CandidateMatch> candidates = findCandidateTermsForWord(w, adjacent, settings.minSimilarity);
        if (debugMode_) {
            std::vector<std::string> shown;
            for (std::size_t k = 0; k < candidates.size() && k < 5; ++k)
                shown.push_back(candidates[k].term.text + "(sim=" + twoDecimals(candidates[k].similarity) +
                                ", span=" + std::to_string(candidates[k].spanLength) + ")");
            logDebug("  '" + words[i].word + "' -> " + std::to_string(candidates.size()) +
                     " candidates: " + joined(shown, ", "));
        }

        for (const CandidateMatch& candidate : candidates) {
            const std::optional<TermView> view = usableTerm(candidate.term, false);
            if (!view) continue;
            const auto length = static_cast<std::size_t>(candidate.spanLength);
            if (length < 1 || i + length > n) continue;
            const std::vector<std::string> spanWords(normalizedWords.begin() + static_cast<std::ptrdiff_t>(i),
                                                     normalizedWords.begin() + static_cast<std::ptrdiff_t>(i + length));
            const std::string spanText = joined(wordsOf(words, i, length), " ");
            const std::string spanNormalized = joined(spanWords, " ");
            if (spanNormalized == view->normalizedText) continue;
            if (settings.vocabularySet.contains(spanNormalized) && !view->formTexts.contains(spanNormalized)) {
                logDebug("  Skipping '" + candidate.term.text + "': phrase '" + spanText +
                         "' matches another vocab term");
                continue;
            }
            float threshold = settings.minSimilarity;
            if (length == 1) {
                threshold = checkLengthRatioRules(w, candidate.term.text, candidate.similarity, settings.minSimilarity);
                if (checkStopwordRules(w, 1, spanWords, candidate.term.text, threshold).shouldSkip) continue;
            } else {
                threshold = std::max(settings.minSimilarity, kSpanSimilarityFloor);
                threshold = checkStopwordRules(w, static_cast<int>(length), spanWords, candidate.term.text, threshold)
                                .adjustedMinSimilarity;
            }
            if (candidate.similarity < threshold) continue;
            evaluateInto(pending,
                         CTCMatchCandidate{spanText, candidate.term.text, view->tokens, candidate.similarity,
                                           static_cast<int>(length), indices(i, length), words[i].startTime,
                                           words[i + length - 1].endTime},
                         settings);
        }
    }
    return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements);
}

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::string& w = normalizedWord;
    const std::string* first =
        !adjacentNormalized.empty() && !adjacentNormalized[0].empty() ? &adjacentNormalized[0] : nullptr;
    const std::string* second = first != nullptr && adjacentNormalized.size() > 1 && !adjacentNormalized[1].empty()
                                    ? &adjacentNormalized[1]
                                    : nullptr;
    const std::string twoJoined = first != nullptr ? w + *first : std::string();
    const std::string threeJoined = second != nullptr ? twoJoined + *second : std::string();
    const bool tryThree = second != nullptr && StringUtils::characterCount(threeJoined) > 5;
    const std::size_t longestPhrase = std::min<std::size_t>(adjacentNormalized.size(), 3) + 1;
    const auto phraseOf = [&](std::size_t length) {
        std::string phrase = w;
        for (std::size_t k = 0; k + 1 < length; ++k) phrase += " " + adjacentNormalized[k];
        return phrase;
    };

    if (!useBKTree_ || !bkTree_) {
        for (const CustomVocabularyTerm& term : vocabulary_.terms) {
            const std::string t = normalizeForSimilarity(term.text);
            if (t.empty()) continue;
            if (wordCountOf(t) == 1) {
                const float alone = stringSimilarity(w, t);
                if (alone >= minSimilarity) matches.push_back({term, alone, 1});
                if (first == nullptr) continue;
                const float two = stringSimilarity(twoJoined, t) * joinPenalty(twoJoined, t);
                if (two >= minSimilarity) matches.push_back({term, two, 2});
                if (!tryThree) continue;
                const float three = stringSimilarity(threeJoined, t) * joinPenalty(threeJoined, t);
                if (three >= minSimilarity) matches.push_back({term, three, 3});
            } else if (!adjacentNormalized.empty()) {
                for (std::size_t length = 2; length <= longestPhrase; ++length) {
                    const float similarity = stringSimilarity(phraseOf(length), t);
                    if (similarity >= minSimilarity) matches.push_back({term, similarity, static_cast<int>(length)});
                }
            }
        }
    } else {
        const float slack = 1.0f - minSimilarity;
        const auto limit = [&](const std::string& text, int cap, bool atLeastThree) {
            const int length = StringUtils::characterCount(text);
            const float allowed = slack * static_cast<float>(atLeastThree ? std::max(3, length) : length);
            return std::min(cap, static_cast<int>(allowed));
        };
        for (const BKTree::SearchResult& found : bkTree_->search(w, limit(w, bkTreeMaxDistance_, true))) {
            const float similarity = stringSimilarity(w, found.normalizedText);
            if (similarity >= minSimilarity) matches.push_back({found.term, similarity, 1});
        }
        if (first != nullptr) {
            for (const BKTree::SearchResult& found :
                 bkTree_->search(twoJoined, limit(twoJoined, bkTreeMaxDistance_, true))) {
                const float similarity =
                    stringSimilarity(twoJoined, found.normalizedText) * joinPenalty(twoJoined, found.normalizedText);
                if (similarity >= minSimilarity) matches.push_back({found.term, similarity, 2});
            }
        }
        if (tryThree) {
            for (const BKTree::SearchResult& found :
                 bkTree_->search(threeJoined, limit(threeJoined, bkTreeMaxDistance_, false))) {
                const float similarity = stringSimilarity(threeJoined, found.normalizedText) *
                                         joinPenalty(threeJoined, found.normalizedText);
                if (similarity >= minSimilarity) matches.push_back({found.term, similarity, 3});
            }
        }
        if (!adjacentNormalized.empty()) {
            for (std::size_t length = 2; length <= longestPhrase; ++length) {
                const std::string phrase = phraseOf(length);
                for (const BKTree::SearchResult& found :
                     bkTree_->search(phrase, limit(phrase, bkTreeMaxDistance_ + 1, true))) {
                    const float similarity = stringSimilarity(phrase, found.normalizedText);
                    if (similarity >= minSimilarity)
                        matches.push_back({found.term, similarity, static_cast<int>(length)});
                }
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

void VocabularyRescorer::evaluateInto(std::vector<PendingReplacement>& pending, CTCMatchCandidate candidate,
                                      const CallSettings& settings) const {
    CTCMatchResult result =
        evaluateCTCMatch(candidate, settings.logProbs, settings.frameDuration, settings.cbw, settings.marginSeconds);
    if (!result.shouldReplace) return;
    const float similarity = candidate.similarity;
    pending.push_back({std::move(candidate), std::move(result), similarity});
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    const bool multiWord = candidate.spanLength >= 2;
    logDebug(std::string("  ") + (multiWord ? "[MULTI] " : "") + "'" + candidate.originalPhrase + "' vs '" +
             candidate.vocabTerm + "' (sim=" + twoDecimals(candidate.similarity) +
             ", span=" + std::to_string(candidate.spanLength) + ")");
    logDebug("    TDT span: [" + twoDecimals(candidate.spanStartTime) + "-" + twoDecimals(candidate.spanEndTime) +
             "s]");

    // Timings that cannot be placed on frames leave the words as recognised.
    const bool usableDuration = std::isfinite(frameDuration) && frameDuration > 0;
    const auto marginFrames = usableDuration ? wholeFrames(marginSeconds, frameDuration) : std::nullopt;
    const auto startFrame = usableDuration ? wholeFrames(candidate.spanStartTime, frameDuration) : std::nullopt;
    const auto endFrame = usableDuration ? wholeFrames(candidate.spanEndTime, frameDuration) : std::nullopt;
    if (!marginFrames || !startFrame || !endFrame)
        return {false, kMinusInfinity, kMinusInfinity, candidate.vocabTerm, "Span outside the frame range"};
    const std::int64_t firstFrame = std::max<std::int64_t>(0, *startFrame - *marginFrames);
    const std::int64_t lastFrame =
        std::min<std::int64_t>(static_cast<std::int64_t>(logProbs.size()), *endFrame + *marginFrames);

    const float termScore = constrainedScore(logProbs, candidate.vocabTokens, firstFrame, lastFrame);
    if (!ctcTokenizer_) {
        logDebug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return {false, kMinusInfinity, termScore, candidate.vocabTerm, "No tokenizer available"};
    }
    const std::vector<int> phraseTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (phraseTokens.empty()) {
        logDebug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return {false, kMinusInfinity, termScore, candidate.vocabTerm, "Empty tokens for original phrase"};
    }
    const float phraseScore = constrainedScore(logProbs, phraseTokens, firstFrame, lastFrame);
    const int tokenCount = static_cast<int>(candidate.vocabTokens.size());
    const float effectiveCbw = config_.adaptiveCbw(cbw, tokenCount);
    const float boosted = termScore + effectiveCbw;
    const bool shouldReplace = phraseScore < boosted;

    if (debugMode_) {
        logDebug("    CTC('" + candidate.originalPhrase + "'): " + twoDecimals(phraseScore));
        const std::string weight = config_.useAdaptiveThresholds
                                       ? "adaptive=" + twoDecimals(effectiveCbw) + " (base=" + shortest(cbw) +
                                             ", tokens=" + std::to_string(tokenCount) + ")"
                                       : twoDecimals(cbw);
        logDebug("    CTC('" + candidate.vocabTerm + "'): " + twoDecimals(termScore) + " + cbw=" + weight + " = " +
                 twoDecimals(boosted));
        logDebug(shouldReplace ? "    -> REPLACE (vocab > original)" : "    -> KEEP (vocab <= original)");
    }
    std::string reason = std::string(multiWord ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                         candidate.vocabTerm + "'=" + twoDecimals(boosted) + " > '" + candidate.originalPhrase +
                         "'=" + twoDecimals(phraseScore);
    return {shouldReplace, phraseScore, boosted,
            preserveCapitalization(firstWordOf(candidate.originalPhrase), candidate.vocabTerm), std::move(reason)};
}

float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const int wordLength = StringUtils::characterCount(normalizedWord);
    const int termLength = StringUtils::characterCount(vocabTerm);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (!(ratio < ContextBiasingConstants::lengthRatioThreshold) ||
        wordLength > ContextBiasingConstants::shortWordMaxLength)
        return minSimilarity;
    const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    if (currentSimilarity >= minSimilarity)
        logDebug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + twoDecimals(ratio) +
                 "), raising threshold to " + twoDecimals(raised));
    return raised;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            int spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    const auto& words = stopwords();
    if (spanLength <= 1) {
        if (!words.contains(normalizedWord)) return {false, currentSimilarity};
        logDebug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm +
                 "'");
        return {true, currentSimilarity};
    }
    if (std::none_of(spanWords.begin(), spanWords.end(), [&](const std::string& word) { return words.contains(word); }))
        return {false, currentSimilarity};
    const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
    logDebug("    [STOPWORD] span '" + joined(spanWords, " ") + "' contains stopword, raising threshold to " +
             twoDecimals(raised));
    return {false, raised};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement> pendingReplacements, std::vector<WordTiming>& modifiedWords,
    std::unordered_set<int>& replacedIndices, std::vector<RescoringResult>& replacements) const {
    std::stable_sort(pendingReplacements.begin(), pendingReplacements.end(),
                     [](const PendingReplacement& a, const PendingReplacement& b) {
                         if (a.candidate.spanLength != b.candidate.spanLength)
                             return a.candidate.spanLength < b.candidate.spanLength;
                         return a.similarity > b.similarity;
                     });
    for (const PendingReplacement& entry : pendingReplacements) {
        const std::vector<int>& span = entry.candidate.spanIndices;
        if (span.empty()) continue;
        const bool outOfRange = std::any_of(span.begin(), span.end(), [&](int index) {
            return index < 0 || static_cast<std::size_t>(index) >= modifiedWords.size();
        });
        if (outOfRange) continue;
        if (std::any_of(span.begin(), span.end(), [&](int index) { return replacedIndices.contains(index); })) continue;
        modifiedWords[static_cast<std::size_t>(span.front())].word = entry.result.replacement;
        for (std::size_t k = 1; k < span.size(); ++k) modifiedWords[static_cast<std::size_t>(span[k])].word.clear();
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back({entry.candidate.originalPhrase, entry.result.originalScore, entry.result.replacement,
                                entry.result.boostedVocabScore, true, entry.result.reason});
    }
    std::vector<std::string> kept;
    for (const WordTiming& word : modifiedWords)
        if (!word.word.empty()) kept.push_back(word.word);
    RescoreOutput output{joined(kept, " "), replacements, !replacements.empty()};
    if (debugMode_) {
        logDebug("Final: " + output.text);
        logDebug("Replacements: " + std::to_string(replacements.size()));
        logDebug(std::string(43, '='));
    }
    return output;
}

}  // namespace sonavex
