// Rewriting a text by replacing stretches of it, while following chosen
// positions through the rewrite. The synthesis front end rewrites its text in
// many steps; a forced pronunciation found in the first step must land on the
// word it belongs to in the last one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex {

struct TtsTextReplacement {
    std::size_t begin = 0;  // bytes of the text being rewritten
    std::size_t end = 0;
    std::string text;
};

// `in` with each replacement (ascending, not overlapping) put in place of its
// stretch, built in one pass. Each of `positions` (ascending bytes of `in`)
// moves with its text; one inside a replaced stretch moves to the start of the
// replacement, one at its end to the end of the replacement.
[[nodiscard]] std::string applyTtsReplacements(std::string_view in, const std::vector<TtsTextReplacement>& replacements,
                                               std::vector<std::size_t>* positions = nullptr);

}  // namespace sonavex
