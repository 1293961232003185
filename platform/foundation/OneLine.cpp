// Writing out control characters byte by byte, so that text that is not
// UTF-8 passes through unchanged apart from them.
#include "platform/foundation/OneLine.h"

#include <cstdio>

namespace platform {

namespace {

std::string hex(const char* format, unsigned value) {
    char written[8];
    std::snprintf(written, sizeof written, format, value);
    return written;
}

}  // namespace

std::string oneLine(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t offset) {
            return i + offset < text.size() ? static_cast<unsigned char>(text[i + offset]) : 0u;
        };
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += hex("\\x%02X", byte);
        } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            shown += hex("\\u%04X", next(1));
            ++i;
        } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            shown += hex("\\u%04X", 0x2000u + (next(2) - 0x80u));
            i += 2;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace platform
