#include "Sonavex/tts/kokoro/KokoroChunker.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "Sonavex/tts/G2PModel.h"
#include "Sonavex/tts/MultilingualG2PModel.h"
#include "Sonavex/tts/PhonemeMapper.h"
#include "Sonavex/tts/SayAsInterpreter.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/TextSegmentation.h"
#include "platform/text/Unicode.h"

namespace sonavex::KokoroChunker {

namespace text = platform::text;

namespace {

constexpr std::u32string_view apostropheCharacters = U"'\u2019\u02BC\u201B\u2035\u2032";
constexpr std::u32string_view noPrespaceCharacters = U",;:!?.\u2026\u2014\u2013'\")]}\u201D\u2019";
constexpr std::u32string_view usTaus = U"AIOWYiu\u00E6\u0251\u0259\u025B\u026A\u0279\u028A\u028C";

bool contains(std::u32string_view set, char32_t scalar) {
    return set.find(scalar) != std::u32string_view::npos;
}

// The whitespace-and-newlines set: category Z, U+0009 to U+000D and U+0085.
bool isTrimmed(char32_t scalar) {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto category = text::generalCategory(scalar);
    return category == text::GeneralCategory::spaceSeparator || category == text::GeneralCategory::lineSeparator ||
           category == text::GeneralCategory::paragraphSeparator;
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

char32_t firstCharacterOf(std::string_view token) {
    return token.empty() ? 0 : text::firstScalar(token);
}

Tokens filtered(const Tokens& tokens, const TokenSet& allowed) {
    Tokens kept;
    kept.reserve(tokens.size());
    for (const auto& token : tokens)
        if (allowed.contains(token)) kept.push_back(token);
    return kept;
}

std::size_t characterCount(std::string_view word) {
    return text::characters(word).size();
}

// The word without its last `count` bytes; the rules only cut ASCII suffixes.
std::string dropLast(const std::string& word, std::size_t count) {
    return word.substr(0, word.size() - count);
}

// A stem found in the lexicon: its allowed tokens, or nothing when the stem
// is absent. An empty list means the stem was found but is unusable.
std::optional<Tokens> lexiconStem(const std::string& stem, const Lexicon& lexicon, const TokenSet& allowed) {
    const auto found = lexicon.find(stem);
    if (found == lexicon.end()) return std::nullopt;
    return filtered(found->second, allowed);
}

std::optional<Tokens> withSuffix(const std::optional<Tokens>& stem, Tokens (*suffix)(Tokens)) {
    if (!stem || stem->empty()) return std::nullopt;
    return suffix(*stem);
}

// The model's tokens for one lookup form, restricted to the allowed set;
// nothing when the model gives nothing usable. Model failures pass through.
std::optional<Tokens> modelTokens(const std::string& normalized, const TokenSet& allowed,
                                  std::optional<MultilingualG2PLanguage> language) {
    if (language) {
        const auto symbols = MultilingualG2PModel::shared().phonemize(normalized, *language);
        if (!symbols || symbols->empty()) return std::nullopt;
        auto mapped = PhonemeMapper::mapIPA(*symbols, allowed);
        if (mapped.empty()) return std::nullopt;
        return mapped;
    }
    const auto phonemes = G2PModel::shared().phonemize(normalized);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    auto kept = filtered(*phonemes, allowed);
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Number words, each from the lexicon alone when it has the word, else the
// model, else its letter name, joined by " ". Nothing as soon as one word
// has no allowed tokens.
std::optional<Tokens> numberWordTokens(const std::string& normalized, const Lexicon& lexicon, const TokenSet& allowed,
                                       std::optional<MultilingualG2PLanguage> language) {
    const auto words = spelledOutTokens(normalized);
    if (!words) return std::nullopt;
    Tokens joined;
    for (std::size_t i = 0; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        Tokens tokens;
        if (const auto entry = lexicon.find(word); entry != lexicon.end()) {
            tokens = filtered(entry->second, allowed);
        } else if (auto fromModel = modelTokens(word, allowed, language)) {
            tokens = std::move(*fromModel);
        } else if (const auto letter = letterPronunciations().find(word); letter != letterPronunciations().end()) {
            tokens = filtered(letter->second, allowed);
        }
        if (tokens.empty()) return std::nullopt;
        if (i > 0) joined.emplace_back(" ");
        joined.insert(joined.end(), tokens.begin(), tokens.end());
    }
    return joined;
}

std::string joinedAtoms(const std::vector<std::string>& atoms) {
    std::string joined;
    for (const auto& atom : atoms) joined = appendSegment(std::move(joined), atom);
    return std::string(trimmed(joined));
}

struct ChunkInProgress {
    std::vector<std::string> words;
    std::vector<std::string> atoms;
    Tokens tokens;
    std::int64_t count = 0;
    bool wordLast = false;
};

void flushChunk(ChunkInProgress& current, std::vector<TextChunk>& chunks) {
    if (current.tokens.empty()) return;
    if (current.tokens.back() == " ") {
        current.tokens.pop_back();
        --current.count;
    }
    TextChunk chunk;
    chunk.words = current.words;
    chunk.atoms = current.atoms;
    chunk.phonemes = current.tokens;
    chunk.text = joinedAtoms(current.atoms);
    chunks.push_back(std::move(chunk));
    current.words.clear();
    current.atoms.clear();
    current.tokens.clear();
    current.count = 0;
    current.wordLast = false;
}

std::string joinedWords(const std::vector<std::string>& words, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += separator;
        joined += words[i];
    }
    return joined;
}

void warnUnusableCustomEntry(const std::string& word, const Tokens& entry, const TokenSet& allowed) {
    std::vector<std::string> invalid;
    for (const auto& token : entry) {
        if (invalid.size() == 12) break;
        if (!allowed.contains(token)) invalid.push_back(token);
    }
    const std::string joined = joinedWords(invalid, " ");
    if (!joined.empty())
        logger().warning("Custom lexicon entry for '" + word + "' has no tokens in Kokoro vocabulary (first invalid: " +
                         joined + "). Ensure your custom phonemes match the Kokoro vocabulary.");
    else
        logger().warning("Custom lexicon entry for '" + word + "' produced no usable phoneme tokens.");
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger instance("com.sonavex.tts", "KokoroChunker");
    return instance;
}

const std::unordered_map<std::string, Tokens>& letterPronunciations() {
    static const std::unordered_map<std::string, Tokens> table = {
        {"a", {"e", "ɪ"}},
        {"b", {"b", "i"}},
        {"c", {"s", "i"}},
        {"d", {"d", "i"}},
        {"e", {"i"}},
        {"f", {"ɛ", "f"}},
        {"g", {"ʤ", "i"}},
        {"h", {"e", "ɪ", "ʧ"}},
        {"i", {"a", "ɪ"}},
        {"j", {"ʤ", "e"}},
        {"k", {"k", "e"}},
        {"l", {"ɛ", "l"}},
        {"m", {"ɛ", "m"}},
        {"n", {"ɛ", "n"}},
        {"o", {"o"}},
        {"p", {"p", "i"}},
        {"q", {"k", "j", "u"}},
        {"r", {"ɑ", "r"}},
        {"s", {"ɛ", "s"}},
        {"t", {"t", "i"}},
        {"u", {"j", "u"}},
        {"v", {"v", "i"}},
        {"w", {"d", "ʌ", "b", "əl", "j", "u"}},
        {"x", {"ɛ", "k", "s"}},
        {"y", {"w", "a", "ɪ"}},
        {"z", {"z", "i"}},
    };
    return table;
}

std::string_view trimmed(std::string_view value) {
    return utf8::trimmed(value, isTrimmed);
}

bool isWordCharacter(std::string_view character) {
    if (character.empty()) return false;
    const char32_t first = text::firstScalar(character);
    if (text::isAlphabetic(first) || text::hasNumericType(first)) return true;
    if (contains(apostropheCharacters, first)) return true;
    for (std::size_t i = 0; i < character.size(); i += utf8::scalarLength(character, i)) {
        const char32_t scalar = utf8::scalarAt(character, i);
        if (text::isEmojiPresentation(scalar) || text::isEmoji(scalar)) return true;
    }
    return false;
}

std::vector<AtomToken> tokenizeAtoms(std::string_view input) {
    const std::string wellFormed = text::wellFormedUtf8(input);
    std::vector<AtomToken> atoms;
    std::string word;
    const auto endWord = [&] {
        if (word.empty()) return;
        atoms.push_back({std::move(word), AtomKind::word});
        word.clear();
    };
    for (const std::string_view character : text::characters(wellFormed)) {
        const char32_t first = text::firstScalar(character);
        if (text::isWhiteSpace(first)) {
            endWord();
        } else if (isWordCharacter(character)) {
            if (contains(apostropheCharacters, first)) {
                word += '\'';
                word += character.substr(utf8::scalarLength(character, 0));
            } else {
                word += character;
            }
        } else {
            endWord();
            atoms.push_back({std::string(character), AtomKind::punctuation});
        }
    }
    endWord();
    return atoms;
}

std::string normalize(std::string_view word) {
    const std::string lower = text::lowercased(word);
    std::string kept;
    kept.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size(); i += utf8::scalarLength(lower, i)) {
        const char32_t scalar = utf8::scalarAt(lower, i);
        const auto category = static_cast<int>(text::generalCategory(scalar));
        const bool letterOrMark = category >= static_cast<int>(text::GeneralCategory::uppercaseLetter) &&
                                  category <= static_cast<int>(text::GeneralCategory::combiningSpacingMark);
        if (letterOrMark || category == static_cast<int>(text::GeneralCategory::decimalDigitNumber) || scalar == U'\'')
            kept += lower.substr(i, utf8::scalarLength(lower, i));
    }
    return kept;
}

Tokens appendSSuffix(Tokens tokens) {
    if (tokens.empty() || tokens.back().empty()) return tokens;
    const char32_t last = firstCharacterOf(tokens.back());
    if (contains(U"ptkfθ", last)) {
        tokens.emplace_back("s");
    } else if (contains(U"szʃʒʧʤ", last)) {
        tokens.emplace_back("ᵻ");
        tokens.emplace_back("z");
    } else {
        tokens.emplace_back("z");
    }
    return tokens;
}

Tokens appendEdSuffix(Tokens tokens) {
    if (tokens.empty() || tokens.back().empty()) return tokens;
    const char32_t last = firstCharacterOf(tokens.back());
    if (contains(U"pkfθʃsʧ", last)) {
        tokens.emplace_back("t");
    } else if (last == U'd') {
        tokens.emplace_back("ᵻ");
        tokens.emplace_back("d");
    } else if (last != U't') {
        tokens.emplace_back("d");
    } else if (tokens.size() >= 2 && contains(usTaus, firstCharacterOf(tokens[tokens.size() - 2]))) {
        tokens.back() = "ɾ";
        tokens.emplace_back("ᵻ");
        tokens.emplace_back("d");
    } else {
        tokens.emplace_back("ᵻ");
        tokens.emplace_back("d");
    }
    return tokens;
}

Tokens appendIngSuffix(Tokens tokens) {
    if (tokens.empty() || tokens.back().empty()) return tokens;
    if (firstCharacterOf(tokens.back()) == U't' && tokens.size() >= 2 &&
        contains(usTaus, firstCharacterOf(tokens[tokens.size() - 2])))
        tokens.back() = "ɾ";
    tokens.emplace_back("ɪ");
    tokens.emplace_back("ŋ");
    return tokens;
}

std::optional<Tokens> stemS(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed) {
    if (lexicon.empty()) return std::nullopt;
    const std::size_t length = characterCount(word);
    if (length <= 2 || !word.ends_with('s')) return std::nullopt;
    if (!word.ends_with("ss"))
        if (auto stem = lexiconStem(dropLast(word, 1), lexicon, allowed)) return withSuffix(stem, appendSSuffix);
    if (word.ends_with("'s") || (length > 4 && word.ends_with("es") && !word.ends_with("ies")))
        if (auto stem = lexiconStem(dropLast(word, 2), lexicon, allowed)) return withSuffix(stem, appendSSuffix);
    if (length > 4 && word.ends_with("ies"))
        if (auto stem = lexiconStem(dropLast(word, 3) + "y", lexicon, allowed)) return withSuffix(stem, appendSSuffix);
    return std::nullopt;
}

std::optional<Tokens> stemEd(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed) {
    if (lexicon.empty()) return std::nullopt;
    if (characterCount(word) <= 4 || !word.ends_with("ed")) return std::nullopt;
    if (auto stem = lexiconStem(dropLast(word, 1), lexicon, allowed)) return withSuffix(stem, appendEdSuffix);
    if (word.ends_with("eed")) return std::nullopt;
    if (auto stem = lexiconStem(dropLast(word, 2), lexicon, allowed)) return withSuffix(stem, appendEdSuffix);
    return std::nullopt;
}

std::optional<Tokens> stemIng(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed) {
    if (lexicon.empty()) return std::nullopt;
    const std::size_t length = characterCount(word);
    if (length <= 4 || !word.ends_with("ing")) return std::nullopt;
    const std::string base = dropLast(word, 3);
    if (length > 5)
        if (auto stem = lexiconStem(base, lexicon, allowed)) return withSuffix(stem, appendIngSuffix);
    if (auto stem = lexiconStem(base + "e", lexicon, allowed)) return withSuffix(stem, appendIngSuffix);
    if (length < 6) return std::nullopt;
    const auto characters = text::characters(base);
    if (characters.size() < 2) return std::nullopt;
    const std::string_view before = characters[characters.size() - 2];
    const std::string_view last = characters.back();
    const bool doubled = before == last && last.size() == 1 &&
                         std::string_view("bcdgklmnprstvxz").find(last[0]) != std::string_view::npos;
    if (!doubled && !(before == "c" && last == "k")) return std::nullopt;
    if (auto stem = lexiconStem(dropLast(base, last.size()), lexicon, allowed))
        return withSuffix(stem, appendIngSuffix);
    return std::nullopt;
}

std::optional<std::vector<std::string>> spelledOutTokens(const std::string& word) {
    if (word.empty()) return std::nullopt;
    for (std::size_t i = 0; i < word.size(); i += utf8::scalarLength(word, i))
        if (text::generalCategory(utf8::scalarAt(word, i)) != text::GeneralCategory::decimalDigitNumber)
            return std::nullopt;
    // Other digit scripts pass the check above but are no decimal integer here.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    const auto spelled = SayAsInterpreter::spellOutFormatter().string(value);
    if (!spelled) return std::nullopt;
    std::vector<std::string> pieces;
    std::string piece;
    const std::string lower = text::lowercased(*spelled);
    for (std::size_t i = 0; i <= lower.size(); i += i < lower.size() ? utf8::scalarLength(lower, i) : 1) {
        const bool atEnd = i == lower.size();
        const char32_t scalar = atEnd ? 0 : utf8::scalarAt(lower, i);
        if (atEnd || isTrimmed(scalar) || scalar == U'-') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += lower.substr(i, utf8::scalarLength(lower, i));
        }
    }
    if (pieces.empty()) return std::nullopt;
    return pieces;
}

std::optional<Tokens> resolvePhonemes(std::string_view word, const std::string& normalized, const Lexicon& lexicon,
                                      const Lexicon& caseSensitiveLexicon, const TokenSet& allowed,
                                      std::set<std::string>& missing,
                                      std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    std::optional<Tokens> candidate;
    bool fromLexicon = false;
    if (!caseSensitiveLexicon.empty()) {
        auto found = caseSensitiveLexicon.find(std::string(word));
        if (found == caseSensitiveLexicon.end()) found = caseSensitiveLexicon.find(normalized);
        if (found != caseSensitiveLexicon.end()) {
            candidate = found->second;
            fromLexicon = true;
        }
    }
    if (!candidate && !lexicon.empty()) {
        if (const auto found = lexicon.find(normalized); found != lexicon.end()) {
            candidate = found->second;
            fromLexicon = true;
        }
    }
    if (!fromLexicon) {
        candidate = stemS(normalized, lexicon, allowed);
        if (!candidate) candidate = stemEd(normalized, lexicon, allowed);
        if (!candidate) candidate = stemIng(normalized, lexicon, allowed);
        if (!candidate) candidate = modelTokens(normalized, allowed, multilingualLanguage);
        if (!candidate) candidate = numberWordTokens(normalized, lexicon, allowed, multilingualLanguage);
        if (!candidate)
            if (const auto letter = letterPronunciations().find(normalized); letter != letterPronunciations().end())
                candidate = letter->second;
    }
    if (candidate) {
        auto kept = filtered(*candidate, allowed);
        if (!kept.empty()) return kept;
    }
    missing.insert(normalized);
    return std::nullopt;
}

Tokens resolveOverride(const TtsPhoneticOverride& override, const TokenSet& allowed) {
    if (auto kept = filtered(override.tokens, allowed); !kept.empty()) return kept;
    if (auto mapped = PhonemeMapper::mapIPA(override.tokens, allowed); !mapped.empty()) return mapped;
    if (!override.scalarTokens.empty())
        if (auto mapped = PhonemeMapper::mapIPA(override.scalarTokens, allowed); !mapped.empty()) return mapped;
    return {};
}

std::vector<TextChunk> buildChunks(std::string_view segment, const Lexicon& lexicon,
                                   const Lexicon& caseSensitiveLexicon,
                                   const std::optional<TtsCustomLexicon>& customLexicon, const TokenSet& allowed,
                                   std::int64_t capacity, std::int64_t& wordIndex,
                                   const std::vector<TtsPhoneticOverride>& overrides, std::size_t& overrideIndex,
                                   std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    std::vector<TextChunk> chunks;
    const auto atoms = tokenizeAtoms(segment);
    if (atoms.empty()) return chunks;
    ChunkInProgress current;
    std::set<std::string> missing;
    std::set<std::string> warnedCustomWords;

    for (const auto& atom : atoms) {
        if (atom.kind == AtomKind::punctuation) {
            if (!allowed.contains(atom.text)) continue;
            if (!current.tokens.empty() && current.count + 1 > capacity) flushChunk(current, chunks);
            current.tokens.push_back(atom.text);
            current.atoms.push_back(atom.text);
            ++current.count;
            current.wordLast = false;
            continue;
        }
        const std::string normalized = normalize(atom.text);
        if (normalized.empty()) {
            ++wordIndex;
            continue;
        }
        std::optional<Tokens> wordTokens;
        while (overrideIndex < overrides.size()) {
            const auto& override = overrides[overrideIndex];
            if (override.wordIndex < wordIndex) {
                logger().warning("Skipping stale phonetic override for word: " + override.word + " (index " +
                                 std::to_string(override.wordIndex) + ")");
                ++overrideIndex;
                continue;
            }
            if (override.wordIndex == wordIndex) {
                ++overrideIndex;
                auto forced = resolveOverride(override, allowed);
                if (!forced.empty())
                    wordTokens = std::move(forced);
                else
                    logger().warning("Phonetic override for word index " + std::to_string(wordIndex) + " (word: " +
                                     override.word + ") produced no valid tokens; falling back to lexicon");
            }
            break;
        }
        if (!wordTokens && customLexicon) {
            if (const auto entry = customLexicon->phonemes(atom.text)) {
                auto kept = filtered(*entry, allowed);
                if (!kept.empty())
                    wordTokens = std::move(kept);
                else if (warnedCustomWords.insert(atom.text).second)
                    warnUnusableCustomEntry(atom.text, *entry, allowed);
            }
        }
        if (!wordTokens) {
            wordTokens = resolvePhonemes(atom.text, normalized, lexicon, caseSensitiveLexicon, allowed, missing,
                                         multilingualLanguage);
            if (!wordTokens || wordTokens->empty()) {
                ++wordIndex;
                continue;
            }
        }
        const auto n = static_cast<std::int64_t>(wordTokens->size());
        const std::int64_t space = current.wordLast ? 1 : 0;
        if (!current.tokens.empty() && current.count + n + space > capacity) flushChunk(current, chunks);
        if (current.wordLast) {
            current.tokens.emplace_back(" ");
            ++current.count;
        }
        current.tokens.insert(current.tokens.end(), wordTokens->begin(), wordTokens->end());
        current.count += n;
        current.words.push_back(atom.text);
        current.atoms.push_back(atom.text);
        current.wordLast = true;
        ++wordIndex;
    }
    flushChunk(current, chunks);
    if (!missing.empty())
        logger().warning("Missing phoneme entries for: " +
                         joinedWords(std::vector<std::string>(missing.begin(), missing.end()), ", "));
    return chunks;
}

namespace {

// Where a count stands after some atoms: the tokens so far and whether the
// last thing counted was a word.
struct CountState {
    std::int64_t count = 0;
    bool wordLast = false;
};

// Continues a count over the atoms of `segment`; stops once it passes `capacity`.
CountState countFrom(CountState state, std::string_view segment, const Lexicon& lexicon,
                     const Lexicon& caseSensitiveLexicon, const std::optional<TtsCustomLexicon>& customLexicon,
                     const TokenSet& allowed, std::int64_t capacity,
                     std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    std::set<std::string> missing;
    for (const auto& atom : tokenizeAtoms(segment)) {
        if (atom.kind == AtomKind::punctuation) {
            if (!allowed.contains(atom.text)) continue;
            ++state.count;
            state.wordLast = false;
        } else {
            const std::string normalized = normalize(atom.text);
            if (normalized.empty()) continue;
            std::optional<Tokens> wordTokens;
            if (customLexicon)
                if (const auto entry = customLexicon->phonemes(atom.text))
                    if (auto kept = filtered(*entry, allowed); !kept.empty()) wordTokens = std::move(kept);
            if (!wordTokens)
                wordTokens = resolvePhonemes(atom.text, normalized, lexicon, caseSensitiveLexicon, allowed, missing,
                                             multilingualLanguage);
            if (!wordTokens || wordTokens->empty()) continue;
            state.count += static_cast<std::int64_t>(wordTokens->size()) + (state.wordLast ? 1 : 0);
            state.wordLast = true;
        }
        if (state.count > capacity) return state;
    }
    return state;
}

// Whether the atoms of appendSegment(text, piece) are those of `text`
// followed by those of `piece`: the join must be a character boundary on
// both sides of the blank it may add, and an apostrophe joined directly
// could continue the last word. Then a count of the joined text can go on
// from the count of `text` instead of starting over, which keeps merging
// linear when many sentences add no tokens.
bool joinsCleanly(std::string_view text, std::string_view piece) {
    const std::string_view clean = trimmed(piece);
    if (text.empty() || clean.empty()) return false;
    const char32_t first = text::firstScalar(clean);
    const bool direct = contains(noPrespaceCharacters, first);
    if (direct && contains(apostropheCharacters, first)) return false;
    const std::string_view lastScalar = text.substr(utf8::previousScalarStart(text, text.size()));
    const std::string_view firstScalar = clean.substr(0, utf8::scalarLength(clean, 0));
    std::string seam(lastScalar);
    if (!direct) seam += ' ';
    seam += firstScalar;
    return text::characters(seam).size() == (direct ? 2u : 3u);
}

}  // namespace

std::int64_t tokenCountForSegment(std::string_view segment, const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                  const std::optional<TtsCustomLexicon>& customLexicon, const TokenSet& allowed,
                                  std::int64_t capacity, std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    return countFrom({}, segment, lexicon, caseSensitiveLexicon, customLexicon, allowed, capacity, multilingualLanguage)
        .count;
}

std::string appendSegment(std::string text, std::string_view piece) {
    const std::string_view clean = trimmed(piece);
    if (clean.empty()) return text;
    if (text.empty()) return std::string(clean);
    if (!contains(noPrespaceCharacters, text::firstScalar(clean))) text += ' ';
    text += clean;
    return text;
}

std::vector<std::string> splitByPunctuation(std::string_view input) {
    std::vector<std::string> pieces;
    if (input.empty()) return pieces;
    const std::string value = text::wellFormedUtf8(input);
    const std::string_view whole = value;
    std::size_t start = 0;
    const auto append = [&](std::string_view piece) {
        if (const auto clean = trimmed(piece); !clean.empty()) pieces.emplace_back(clean);
    };
    for (const auto& token : text::punctuationTokens(whole)) {
        // A cut moved past ", " may leave a token behind the start: never cut backwards.
        if (token.end <= start) continue;
        const std::string_view mark = whole.substr(token.begin, token.end - token.begin);
        if (mark.find_first_of(",;:") == std::string_view::npos) continue;
        std::size_t cut = token.end;
        const std::string_view rest = whole.substr(cut);
        if (rest.starts_with(": ") || rest.starts_with("; ") || rest.starts_with(", ")) cut += 2;
        append(whole.substr(start, cut - start));
        start = cut;
    }
    append(whole.substr(start));
    if (pieces.empty()) pieces.emplace_back(whole);
    return pieces;
}

std::pair<std::vector<std::string>, std::string> splitIntoSentences(std::string_view input) {
    const std::string value = text::wellFormedUtf8(input);
    std::string language = text::dominantLanguage(value);
    if (language.empty()) language = "en";
    std::vector<std::string> sentences;
    for (const auto& range : text::sentenceRanges(value, language)) {
        const auto sentence = trimmed(std::string_view(value).substr(range.begin, range.end - range.begin));
        if (!sentence.empty()) sentences.emplace_back(sentence);
    }
    if (sentences.empty()) sentences.emplace_back(input);
    return {std::move(sentences), std::move(language)};
}

std::string collapseNewlines(std::string_view input) {
    const auto characters = text::characters(input);
    const bool hasBreak = std::any_of(characters.begin(), characters.end(),
                                      [](std::string_view c) { return isLineBreak(text::firstScalar(c)); });
    if (!hasBreak) return std::string(input);
    std::string joined;
    std::string piece;
    const auto endPiece = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += piece;
        piece.clear();
    };
    for (const std::string_view character : characters) {
        if (isLineBreak(text::firstScalar(character)))
            endPiece();
        else
            piece += character;
    }
    endPiece();
    return joined;
}

std::int64_t capacityFor(std::int64_t targetTokens, bool hasLanguageToken) {
    return std::max<std::int64_t>(1, targetTokens - (hasLanguageToken ? 3 : 2) - 12);
}

std::vector<std::string> mergeShortSentences(const std::vector<std::string>& sentences, const Lexicon& lexicon,
                                             const Lexicon& caseSensitiveLexicon,
                                             const std::optional<TtsCustomLexicon>& customLexicon,
                                             const TokenSet& allowed, std::int64_t capacity,
                                             std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    const std::int64_t threshold = std::min<std::int64_t>(capacity, TtsConstants::shortSentenceMergeTokenThreshold);
    const auto count = [&](CountState from, std::string_view s) {
        return countFrom(from, s, lexicon, caseSensitiveLexicon, customLexicon, allowed, capacity,
                         multilingualLanguage);
    };
    std::vector<std::string> merged;
    std::string buffer;
    CountState bufferCount;
    bool didMerge = false;
    const auto flushBuffer = [&] {
        if (const auto clean = trimmed(buffer); !clean.empty()) merged.emplace_back(clean);
        buffer.clear();
        bufferCount = {};
    };
    for (const auto& raw : sentences) {
        const std::string sentence(trimmed(raw));
        if (sentence.empty()) continue;
        const CountState n = count({}, sentence);
        if (n.count > threshold) {
            flushBuffer();
            merged.push_back(sentence);
        } else if (buffer.empty()) {
            buffer = sentence;
            bufferCount = n;
        } else {
            // The buffer never passes the capacity, so going on from its count
            // gives exactly the count of the joined text.
            const CountState m = joinsCleanly(buffer, sentence) ? count(bufferCount, sentence)
                                                                : count({}, appendSegment(buffer, sentence));
            if (m.count <= threshold) {
                buffer = appendSegment(std::move(buffer), sentence);
                bufferCount = m;
                didMerge = true;
            } else {
                flushBuffer();
                buffer = sentence;
                bufferCount = n;
            }
        }
    }
    flushBuffer();
    if (didMerge)
        logger().debug("Merged short sentences into " + std::to_string(merged.size()) +
                       " segments (threshold=" + std::to_string(threshold) + " tokens)");
    return merged;
}

std::vector<std::string> reassembleFragments(const std::vector<std::string>& fragments, const Lexicon& lexicon,
                                             const Lexicon& caseSensitiveLexicon,
                                             const std::optional<TtsCustomLexicon>& customLexicon,
                                             const TokenSet& allowed, std::int64_t capacity,
                                             std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    const auto count = [&](CountState from, std::string_view s) {
        return countFrom(from, s, lexicon, caseSensitiveLexicon, customLexicon, allowed, capacity,
                         multilingualLanguage);
    };
    std::vector<std::string> result;
    std::string current;
    CountState currentCount;
    const auto flushCurrent = [&] {
        if (const auto clean = trimmed(current); !clean.empty()) result.emplace_back(clean);
        current.clear();
        currentCount = {};
    };
    for (const auto& raw : fragments) {
        const std::string fragment(trimmed(raw));
        if (fragment.empty()) continue;
        // Going on from the current count is exact only while it is within
        // the capacity: a first fragment above it is counted afresh.
        CountState candidate;
        if (current.empty())
            candidate = count({}, fragment);
        else if (currentCount.count <= capacity && joinsCleanly(current, fragment))
            candidate = count(currentCount, fragment);
        else
            candidate = count({}, appendSegment(current, fragment));
        if (candidate.count > capacity && !current.empty()) {
            flushCurrent();
            current = fragment;
            currentCount = count({}, fragment);
            if (currentCount.count > capacity) return {};
        } else {
            current = current.empty() ? fragment : appendSegment(std::move(current), fragment);
            currentCount = candidate;
        }
    }
    flushCurrent();
    return result;
}

std::vector<TextChunk> chunk(const std::string& input, const Lexicon& wordToPhonemes,
                             const Lexicon& caseSensitiveLexicon, const std::optional<TtsCustomLexicon>& customLexicon,
                             std::int64_t targetTokens, bool hasLanguageToken, const TokenSet& allowedPhonemes,
                             const std::vector<TtsPhoneticOverride>& phoneticOverrides,
                             std::optional<MultilingualG2PLanguage> multilingualLanguage) {
    // Ill-formed bytes are read as U+FFFD once here, so no later step sees them.
    const std::string wellFormed = text::wellFormedUtf8(input);
    const std::string_view trimmedText = trimmed(wellFormed);
    if (trimmedText.empty()) return {};
    const std::int64_t capacity = capacityFor(targetTokens, hasLanguageToken);

    std::vector<std::string> sentences;
    for (const auto& sentence : splitIntoSentences(collapseNewlines(trimmedText)).first)
        if (const auto clean = trimmed(sentence); !clean.empty()) sentences.emplace_back(clean);

    const auto merged = mergeShortSentences(sentences, wordToPhonemes, caseSensitiveLexicon, customLexicon,
                                            allowedPhonemes, capacity, multilingualLanguage);
    std::vector<std::string> refined;
    refined.reserve(merged.size());
    for (std::size_t k = 0; k < merged.size(); ++k) {
        const std::string& segment = merged[k];
        if (tokenCountForSegment(segment, wordToPhonemes, caseSensitiveLexicon, customLexicon, allowedPhonemes,
                                 capacity, multilingualLanguage) <= capacity) {
            refined.push_back(segment);
            continue;
        }
        const auto pieces = reassembleFragments(splitByPunctuation(segment), wordToPhonemes, caseSensitiveLexicon,
                                                customLexicon, allowedPhonemes, capacity, multilingualLanguage);
        if (!pieces.empty()) {
            refined.insert(refined.end(), pieces.begin(), pieces.end());
        } else {
            logger().warning("segmentsByPeriodsSplit[" + std::to_string(k) +
                             "]: no punctuation-based split within capacity; deferring to chunk builder");
            refined.push_back(segment);
        }
    }

    std::vector<TtsPhoneticOverride> overrides = phoneticOverrides;
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });

    std::vector<TextChunk> chunks;
    std::int64_t wordIndex = 0;
    std::size_t overrideIndex = 0;
    for (const auto& segment : refined) {
        auto built = buildChunks(segment, wordToPhonemes, caseSensitiveLexicon, customLexicon, allowedPhonemes,
                                 capacity, wordIndex, overrides, overrideIndex, multilingualLanguage);
        std::move(built.begin(), built.end(), std::back_inserter(chunks));
    }
    if (overrideIndex < overrides.size()) {
        std::vector<std::string> words;
        for (std::size_t i = overrideIndex; i < overrides.size() && words.size() < 5; ++i)
            words.push_back(overrides[i].word);
        logger().warning("Unused phonetic overrides for words: " + joinedWords(words, ", "));
    }
    return chunks;
}

}  // namespace sonavex::KokoroChunker
