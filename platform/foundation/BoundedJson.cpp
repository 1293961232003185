// The depth is counted on the library's own reading events, so that strings
// holding brackets can never make the count disagree with what is actually
// being built. The events go straight to the library's tree builder: its
// filtering builder (the parse callback) rescans the enclosing container
// after every object, which made a long list of objects quadratic.
#include "platform/foundation/BoundedJson.h"

#include <cstddef>
#include <string>

namespace platform {

namespace {

using Json = nlohmann::json;

class DepthLimitedBuilder {
public:
    explicit DepthLimitedBuilder(Json& result) : builder_(result, true) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t& value) { return builder_.binary(value); }
    bool key(Json::string_t& value) { return builder_.key(value); }
    bool start_object(std::size_t elements) {
        open();
        return builder_.start_object(elements);
    }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) {
        open();
        return builder_.start_array(elements);
    }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    // Rethrows the library's exception with its own type.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    // `depth_` counts the containers already open around this one.
    void open() {
        if (depth_ >= maximumJsonNesting)
            throw Json::out_of_range::create(
                408, "document nested deeper than " + std::to_string(maximumJsonNesting) + " levels", nullptr);
        ++depth_;
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    int depth_ = 0;
};

}  // namespace

Json parseJson(std::string_view text) {
    Json result;
    DepthLimitedBuilder builder(result);
    (void)Json::sax_parse(text, &builder);
    return result;
}

Json parseJsonOrDiscarded(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const Json::exception&) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace platform
