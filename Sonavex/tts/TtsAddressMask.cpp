// A placeholder is written in Unicode noncharacters, which no wording step's
// pattern takes for a letter, a digit or a word boundary's word side: an
// opening mark, the address's index in digits of its own, a closing mark.
// Indexes let an address come back in its place even when a step dropped the
// placeholder of another (an alias replaces its bracketed word).
#include "Sonavex/tts/TtsAddressMask.h"

#include <algorithm>

#include "Sonavex/tts/TtsTextEdits.h"
#include "platform/text/Regex.h"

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
// address opened one.
std::size_t addressEnd(std::string_view address) {
    std::size_t end = address.size();
    while (end > 0) {
        const char last = address[end - 1];
        if (std::string_view(".,;:!?'\"").find(last) != std::string_view::npos) {
            --end;
            continue;
        }
        if (last == ')' || last == ']') {
            const char open = last == ')' ? '(' : '[';
            const std::string_view kept = address.substr(0, end);
            const auto opened = std::count(kept.begin(), kept.end(), open);
            const auto closed = std::count(kept.begin(), kept.end(), last);
            if (closed > opened) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

}  // namespace

TtsAddressMask::TtsAddressMask(std::string_view s, std::vector<std::size_t>* positions) {
    static const text::Regex pattern(
        "\\b(?:(?:https?|ftp)://|www\\.)[^\\s<>\"]+"
        "|(?<![\\w.%+-])[\\w.%+-]+@[\\w-]+(?:\\.[\\w-]+)*\\.\\p{L}{2,}\\b",
        text::Regex::Case::insensitive);
    if ((s.find("://") == std::string_view::npos && s.find("www.") == std::string_view::npos &&
         s.find("WWW.") == std::string_view::npos && s.find('@') == std::string_view::npos) ||
        holdsPlaceholderCharacters(s)) {
        masked_ = std::string(s);
        return;
    }
    const auto matches = pattern.findAll(s);
    if (!matches) {
        masked_ = std::string(s);
        return;
    }
    std::vector<TtsTextReplacement> replacements;
    for (const auto& match : *matches) {
        const std::string_view written = match.text(s);
        const std::size_t end = addressEnd(written);
        if (end == 0) continue;
        replacements.push_back({match.whole.begin, match.whole.begin + end, placeholder(addresses_.size())});
        addresses_.emplace_back(written.substr(0, end));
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
