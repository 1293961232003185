// Field comparison shared by the records' equality: texts are equal when they
// are canonically equivalent, optional texts when both are absent or both
// present and equivalent.
#pragma once

#include <optional>
#include <string>

#include "core/UnicodeText.h"

namespace rilo::record_equality {

[[nodiscard]] inline bool sameText(const std::string& first, const std::string& second) {
    return unicode_text::canonicallyEquivalent(first, second);
}

[[nodiscard]] inline bool sameText(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    if (first.has_value() != second.has_value()) return false;
    return !first || unicode_text::canonicallyEquivalent(*first, *second);
}

}  // namespace rilo::record_equality
