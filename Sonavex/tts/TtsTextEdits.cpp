#include "Sonavex/tts/TtsTextEdits.h"

namespace sonavex {

std::string applyTtsReplacements(std::string_view in, const std::vector<TtsTextReplacement>& replacements,
                                 std::vector<std::size_t>* positions) {
    if (replacements.empty()) return std::string(in);
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    std::size_t copied = 0;
    std::size_t next = 0;  // the first position not yet moved
    auto moveUntil = [&](std::size_t limit, auto&& newPosition) {
        if (positions == nullptr) return;
        while (next < positions->size() && (*positions)[next] < limit) {
            (*positions)[next] = newPosition((*positions)[next]);
            ++next;
        }
    };
    for (const auto& r : replacements) {
        // Before the stretch: shifted by what the text grew or shrank so far.
        moveUntil(r.begin, [&](std::size_t p) { return out.size() + (p - copied); });
        out.append(in.substr(copied, r.begin - copied));
        const std::size_t replacementStart = out.size();
        moveUntil(r.end, [&](std::size_t) { return replacementStart; });
        out += r.text;
        copied = r.end;
    }
    moveUntil(in.size() + 1, [&](std::size_t p) { return out.size() + (p - copied); });
    out.append(in.substr(copied));
    return out;
}

}  // namespace sonavex
