// The depth is counted by the library's own reader, through its parse
// callback, so that strings holding brackets can never make the count
// disagree with what is actually being built.
#include "platform/foundation/BoundedJson.h"

#include <string>

namespace platform {

namespace {

using Json = nlohmann::json;

bool refuseDeepNesting(int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the containers already open around this one.
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= maximumJsonNesting)
        throw Json::out_of_range::create(
            408, "document nested deeper than " + std::to_string(maximumJsonNesting) + " levels", nullptr);
    return true;
}

}  // namespace

Json parseJson(std::string_view text) {
    return Json::parse(text, refuseDeepNesting);
}

Json parseJsonOrDiscarded(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const Json::exception&) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace platform
