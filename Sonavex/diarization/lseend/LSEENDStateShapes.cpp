// Decoding of the state shapes.
#include "Sonavex/diarization/lseend/LSEENDStateShapes.h"

#include "Sonavex/diarization/lseend/LSEENDJsonFields.h"

namespace sonavex {

void from_json(const nlohmann::json& json, LSEENDStateShapes& shapes) {
    using lseendjson::requiredIntegers;
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                                 &json);
    shapes.encRetKv = requiredIntegers(json, "enc_ret_kv");
    shapes.encRetScale = requiredIntegers(json, "enc_ret_scale");
    shapes.encConvCache = requiredIntegers(json, "enc_conv_cache");
    shapes.decRetKv = requiredIntegers(json, "dec_ret_kv");
    shapes.decRetScale = requiredIntegers(json, "dec_ret_scale");
    shapes.topBuffer = requiredIntegers(json, "top_buffer");
}

}  // namespace sonavex
