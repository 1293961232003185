#include "Sonavex/tts/PronunciationText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileError.h"
#include "platform/text/Unicode.h"

namespace sonavex::pronunciation_text {

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 1;
        char32_t scalar = lead;
        if (lead >= 0xF0) {
            length = 4;
            scalar = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0x80) {
            result.push_back(U'\uFFFD');
            ++index;
            continue;
        }
        if (index + length > text.size()) {
            result.push_back(U'\uFFFD');
            break;
        }
        for (std::size_t k = 1; k < length; ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[index + k]) & 0x3F);
        result.push_back(scalar);
        index += length;
    }
    return result;
}

void appendScalar(std::string& text, char32_t scalar) {
    if (scalar < 0x80) {
        text.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

bool isASCII(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string composed(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    return platform::text::composed(text);
}

std::string lowercasedComposed(std::string_view text) {
    if (isASCII(text)) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    return platform::text::composed(platform::text::lowercased(text));
}

}  // namespace sonavex::pronunciation_text
