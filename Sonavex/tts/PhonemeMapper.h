// Folds the broad IPA that grapheme-to-phoneme models, lexicons and user
// overrides produce onto the symbols a synthesis voice accepts: allowed tokens
// pass, adjacent tokens merge when their concatenation is allowed, a fixed
// table folds affricates, diphthongs and a few variants onto single symbols,
// and anything else is dropped. Symbols compare under canonical equivalence.
#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace sonavex {

class PhonemeMapper {
public:
    PhonemeMapper() = delete;

    // Every returned token is a member of `allowed`, as written there.
    [[nodiscard]] static std::vector<std::string> mapIPA(const std::vector<std::string>& tokens,
                                                         const std::set<std::string>& allowed);
    [[nodiscard]] static std::vector<std::string> mapIPA(const std::vector<std::string>& tokens,
                                                         const std::unordered_set<std::string>& allowed);
};

}  // namespace sonavex
