// Scanning helpers the SSML parser and the text preprocessor share: they keep
// their scans of hostile text linear by remembering what an earlier search
// already found.
#pragma once

#include <cstddef>
#include <string_view>

namespace sonavex {

// The first occurrence of one byte at or after a position, for positions that
// only grow: a search that found nothing, or found a byte further on, answers
// every later question up to that byte without looking again.
class NextByte {
public:
    NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}
    std::size_t at(std::size_t from) {
        if (!searched_ || from > found_) {
            found_ = text_.find(byte_, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    char byte_;
    bool searched_ = false;
    std::size_t found_ = std::string_view::npos;
};

}  // namespace sonavex
