#include "Sonavex/tts/TtsConstants.h"

namespace sonavex::TtsConstants {

const std::set<char32_t>& delimiterCharacters() {
    static const std::set<char32_t> characters = {U'(', U')', U'[', U']', U'{', U'}'};
    return characters;
}

const platform::text::Regex& whitespacePattern() {
    static const platform::text::Regex pattern("\\s+");
    return pattern;
}

}  // namespace sonavex::TtsConstants
