// Finds the SSML elements the synthesis front end understands: phoneme, sub
// and say-as, each an opening tag with attributes, plain text and a closing
// tag. Anything else that looks like markup is not an element here.
#pragma once

#include <string_view>
#include <vector>

#include "Sonavex/tts/SSMLTypes.h"

namespace sonavex {

class SSMLTagParser {
public:
    // Every recognised element of well-formed UTF-8 `text`, the last in the
    // text first. Elements that enclose other markup, lack their required
    // attribute or have none are left out. Never fails.
    [[nodiscard]] static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace sonavex
