// The one way outside JSON is read: stored documents, service answers, hub
// listings and model descriptions. The JSON library copies, compares and
// writes values recursively, so a document nested a few hundred thousand
// levels deep would exhaust the stack long after it was read; these readers
// refuse such documents while reading them, before any tree of that depth
// exists. Real documents nest a handful of levels.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace platform {

// The deepest nesting of arrays and objects accepted (the top level counts as 1).
inline constexpr int maximumJsonNesting = 64;

// Throws nlohmann::json::parse_error for text that is not JSON, and
// nlohmann::json::out_of_range for a number beyond a double's range or
// nesting deeper than maximumJsonNesting: every refusal is of the library's
// own exception family, nlohmann::json::exception.
[[nodiscard]] nlohmann::json parseJson(std::string_view text);

// The value, or a discarded value for anything parseJson refuses.
[[nodiscard]] nlohmann::json parseJsonOrDiscarded(std::string_view text);

}  // namespace platform
