// The shapes of the six recurrent-state tensors of an LS-EEND step model, as
// its metadata document lists them (outermost dimension first); the engine
// starts every stream from zero-filled tensors of these shapes.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace sonavex {

struct LSEENDStateShapes {
    std::vector<std::int64_t> encRetKv;
    std::vector<std::int64_t> encRetScale;
    std::vector<std::int64_t> encConvCache;
    std::vector<std::int64_t> decRetKv;
    std::vector<std::int64_t> decRetScale;
    std::vector<std::int64_t> topBuffer;
    bool operator==(const LSEENDStateShapes&) const = default;
};

// Every key is required: "enc_ret_kv", "enc_ret_scale", "enc_conv_cache",
// "dec_ret_kv", "dec_ret_scale", "top_buffer".
void from_json(const nlohmann::json& json, LSEENDStateShapes& shapes);

}  // namespace sonavex
