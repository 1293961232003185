// One hypothesis of the CTC prefix beam search: the collapsed token sequence
// it spells, its probability split by whether the current frame ends in blank
// or in its last token, and the language-model state of the words it has
// spelt so far.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sonavex {

struct CtcBeam {
    std::vector<int> prefix;
    float pBlank = -std::numeric_limits<float>::infinity();
    float pNonBlank = -std::numeric_limits<float>::infinity();
    float lmScore = 0;
    // Pieces of the word being spelt, not yet scored by the language model.
    std::vector<std::string> wordPieces;
    // The last word the language model scored.
    std::optional<std::string> prevWord;

    [[nodiscard]] float totalAcoustic() const noexcept;
    [[nodiscard]] float total() const noexcept { return totalAcoustic() + lmScore; }
    [[nodiscard]] std::optional<int> lastToken() const noexcept {
        return prefix.empty() ? std::nullopt : std::optional<int>(prefix.back());
    }
};

}  // namespace sonavex
