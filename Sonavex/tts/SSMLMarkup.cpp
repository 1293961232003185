#include "Sonavex/tts/SSMLMarkup.h"

#include <array>
#include <cstdint>
#include <optional>

#include "Sonavex/tts/PronunciationText.h"
#include "Sonavex/tts/TtsTextScanning.h"

namespace sonavex::SSMLMarkup {

namespace {

constexpr std::array<std::string_view, 9> structureElements = {"speak",    "p",     "s",    "break", "prosody",
                                                               "emphasis", "voice", "lang", "mark"};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct StructureTag {
    std::size_t end = 0;  // just past its ">"
    bool leavesBoundary = false;
};

// The structure tag that starts at the "<" at `at`, given the first ">" after
// it; nothing when a "<" comes first or the name is another one.
std::optional<StructureTag> structureTagAt(std::string_view s, std::size_t at, std::size_t close,
                                           std::size_t nextOpen) {
    if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close))
        return std::nullopt;
    std::size_t i = at + 1;
    const bool closing = i < close && s[i] == '/';
    if (closing) ++i;
    const std::size_t nameBegin = i;
    while (i < close && !isAsciiSpace(s[i]) && s[i] != '/') ++i;
    std::string name;
    for (std::size_t k = nameBegin; k < i; ++k) name += asciiLower(s[k]);
    bool known = false;
    for (std::string_view element : structureElements) known = known || name == element;
    if (!known) return std::nullopt;
    // After the name: attributes (opening tags only), then an optional "/".
    if (closing) {
        while (i < close && isAsciiSpace(s[i])) ++i;
        if (i != close) return std::nullopt;
    }
    const bool boundary = name == "break" || (closing && (name == "p" || name == "s"));
    return StructureTag{close + 1, boundary};
}

std::optional<char32_t> referencedScalar(std::string_view body) {
    if (body == "amp") return U'&';
    if (body == "lt") return U'<';
    if (body == "gt") return U'>';
    if (body == "quot") return U'"';
    if (body == "apos") return U'\'';
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

std::optional<std::string> withoutStructureTags(std::string_view s) {
    if (s.find('<') == std::string_view::npos) return std::nullopt;
    std::string out;
    NextByte nextOpen(s, '<');
    NextByte nextClose(s, '>');
    bool pendingBoundary = false;
    const auto appendText = [&](std::string_view piece) {
        if (piece.empty()) return;
        if (pendingBoundary && !out.empty() && !isAsciiSpace(out.back()) && !isAsciiSpace(piece.front())) out += ' ';
        pendingBoundary = false;
        out.append(piece);
    };
    std::size_t copied = 0;
    std::size_t at = nextOpen.at(0);
    while (at != std::string_view::npos) {
        const auto tag = structureTagAt(s, at, nextClose.at(at + 1), nextOpen.at(at + 1));
        if (!tag) {
            at = nextOpen.at(at + 1);
            continue;
        }
        if (copied == 0 && out.empty()) out.reserve(s.size());
        appendText(s.substr(copied, at - copied));
        pendingBoundary = pendingBoundary || tag->leavesBoundary;
        copied = tag->end;
        at = nextOpen.at(copied);
    }
    if (copied == 0) return std::nullopt;
    appendText(s.substr(copied));
    return out;
}

std::string decodeReferences(std::string_view s) {
    std::string out;
    appendDecodingReferences(out, s);
    return out;
}

void appendDecodingReferences(std::string& out, std::string_view s) {
    std::size_t amp = s.find('&');
    if (amp == std::string_view::npos) {
        out.append(s);
        return;
    }
    std::size_t copied = 0;
    while (amp != std::string_view::npos) {
        // The longest reference, "&#x10FFFF;" with leading zeros, fits in 12 bytes.
        const std::size_t semicolon = s.substr(amp, 12).find(';');
        const auto scalar =
            semicolon == std::string_view::npos ? std::nullopt : referencedScalar(s.substr(amp + 1, semicolon - 1));
        if (!scalar) {
            amp = s.find('&', amp + 1);
            continue;
        }
        out.append(s.substr(copied, amp - copied));
        pronunciation_text::appendScalar(out, *scalar);
        copied = amp + semicolon + 1;
        amp = s.find('&', copied);
    }
    out.append(s.substr(copied));
}

}  // namespace sonavex::SSMLMarkup
