// A placeholder is written in Unicode noncharacters, which no wording step's
// pattern takes for a letter, a digit or a word boundary's word side: an
// opening mark, the address's index in digits of its own, a closing mark.
// Indexes let an address come back in its place even when a step dropped the
// placeholder of another (an alias replaces its bracketed word).
#include "Sonavex/tts/TtsAddressMask.h"

#include <algorithm>
#include <iterator>

#include "Sonavex/tts/TtsTextEdits.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;

namespace {

constexpr std::string_view kOpen = "\xEF\xB7\x90";   // U+FDD0
constexpr std::string_view kClose = "\xEF\xB7\x91";  // U+FDD1
// Digits 0 to 9 are U+FDE0 to U+FDE9: EF B7 A0 to EF B7 A9.
constexpr std::string_view kDigitLead = "\xEF\xB7";
constexpr unsigned char kDigitZero = 0xA0;

std::string placeholder(std::size_t index) {
    std::string digits = std::to_string(index);
    std::string out(kOpen);
    for (char d : digits) {
        out += kDigitLead;
        out += static_cast<char>(kDigitZero + (d - '0'));
    }
    return out + std::string(kClose);
}

bool holdsPlaceholderCharacters(std::string_view s) {
    // U+FDD0 to U+FDEF: EF B7 90 to EF B7 AF.
    for (std::size_t at = s.find(kDigitLead); at != std::string_view::npos; at = s.find(kDigitLead, at + 1)) {
        if (at + 2 >= s.size()) break;
        const auto third = static_cast<unsigned char>(s[at + 2]);
        if (third >= 0x90 && third <= 0xAF) return true;
    }
    return false;
}

// Punctuation that ends the sentence around an address rather than the
// address itself; a closing bracket belongs to the address only when the
// address opened one. The brackets are counted once and the counts follow
// the trimming, so a run of closing brackets costs time in proportion to it.
std::size_t addressEnd(std::string_view address) {
    std::ptrdiff_t unopenedParentheses = 0;  // ")" beyond the "(" before the end
    std::ptrdiff_t unopenedBrackets = 0;
    for (char c : address) {
        unopenedParentheses += c == ')' ? 1 : c == '(' ? -1 : 0;
        unopenedBrackets += c == ']' ? 1 : c == '[' ? -1 : 0;
    }
    std::size_t end = address.size();
    while (end > 0) {
        const char last = address[end - 1];
        if (std::string_view(".,;:!?'\"").find(last) != std::string_view::npos) {
            --end;
            continue;
        }
        std::ptrdiff_t* unopened = last == ')' ? &unopenedParentheses : last == ']' ? &unopenedBrackets : nullptr;
        if (unopened && *unopened > 0) {
            --*unopened;
            --end;
            continue;
        }
        break;
    }
    return end;
}

bool endsWebAddress(std::string_view s, std::size_t at) {
    return std::string_view("<>\"]").find(s[at]) != std::string_view::npos || text::isRegexSpace(utf8::scalarAt(s, at));
}

// A web address runs on over a "]" ("http://[::1]:8080/") unless the "]"
// closes the words of an inline link and its alias follows: in
// "[www.example.org](site)" the address is only what stands in the brackets.
std::size_t pastInnerBrackets(std::string_view s, std::size_t end) {
    while (end < s.size() && s[end] == ']' && s.compare(end + 1, 1, "(") != 0) {
        ++end;
        while (end < s.size() && !endsWebAddress(s, end)) end += utf8::scalarLength(s, end);
    }
    return end;
}

bool isLocalPartCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._%+-").find(c) != std::string_view::npos;
}

}  // namespace

TtsAddressMask::TtsAddressMask(std::string_view s, std::vector<std::size_t>* positions) {
    static const text::Regex web("\\b(?:https?://|ftp://|www\\.)[^\\s<>\"\\]]+", text::Regex::Case::insensitive);
    // An e-mail address is found from its "@": a search that started at every
    // letter that might begin one would read each word again and again.
    static const text::Regex domain("@[\\w-]+(?:\\.[\\w-]+)*\\.\\p{L}{2,}\\b");
    const bool mayHoldWeb = s.find("://") != std::string_view::npos || s.find("www.") != std::string_view::npos ||
                            s.find("WWW.") != std::string_view::npos;
    const bool mayHoldMail = s.find('@') != std::string_view::npos;
    masked_ = std::string(s);
    if ((!mayHoldWeb && !mayHoldMail) || holdsPlaceholderCharacters(s)) return;
    std::vector<text::RegexMatch::Range> found;
    if (mayHoldWeb) {
        const auto matches = web.findAll(s);
        if (!matches) return;
        std::size_t taken = 0;  // where the last address, run on over its brackets, ended
        for (const auto& match : *matches) {
            if (match.whole.begin < taken) continue;
            taken = pastInnerBrackets(s, match.whole.end);
            const std::size_t end = addressEnd(s.substr(match.whole.begin, taken - match.whole.begin));
            if (end > 0) found.push_back({match.whole.begin, match.whole.begin + end});
        }
    }
    if (mayHoldMail) {
        const auto matches = domain.findAll(s);
        if (!matches) return;
        std::vector<text::RegexMatch::Range> mail;
        for (const auto& match : *matches) {
            std::size_t begin = match.whole.begin;
            while (begin > 0 && isLocalPartCharacter(s[begin - 1])) --begin;
            if (begin < match.whole.begin) mail.push_back({begin, match.whole.end});
        }
        // An address inside a web address ("https://user@host.org") is part of it.
        std::vector<text::RegexMatch::Range> merged;
        std::merge(found.begin(), found.end(), mail.begin(), mail.end(), std::back_inserter(merged),
                   [](const auto& x, const auto& y) { return x.begin < y.begin; });
        found.clear();
        for (const auto& range : merged)
            if (found.empty() || range.begin >= found.back().end) found.push_back(range);
    }
    std::vector<TtsTextReplacement> replacements;
    for (const auto& range : found) {
        replacements.push_back({range.begin, range.end, placeholder(addresses_.size())});
        addresses_.emplace_back(s.substr(range.begin, range.end - range.begin));
    }
    masked_ = applyTtsReplacements(s, replacements, positions);
}

std::string TtsAddressMask::restored(std::string_view s, std::vector<std::size_t>* positions) const {
    if (addresses_.empty()) return std::string(s);
    std::vector<TtsTextReplacement> replacements;
    for (std::size_t at = s.find(kOpen); at != std::string_view::npos; at = s.find(kOpen, at + 1)) {
        std::size_t index = 0;
        std::size_t next = at + kOpen.size();
        bool digits = false;
        while (next + 3 <= s.size() && s.compare(next, 2, kDigitLead) == 0 &&
               static_cast<unsigned char>(s[next + 2]) >= kDigitZero &&
               static_cast<unsigned char>(s[next + 2]) <= kDigitZero + 9) {
            index = index * 10 + static_cast<std::size_t>(static_cast<unsigned char>(s[next + 2]) - kDigitZero);
            next += 3;
            digits = true;
        }
        if (!digits || s.compare(next, kClose.size(), kClose) != 0 || index >= addresses_.size()) continue;
        replacements.push_back({at, next + kClose.size(), addresses_[index]});
    }
    return applyTtsReplacements(s, replacements, positions);
}

}  // namespace sonavex
