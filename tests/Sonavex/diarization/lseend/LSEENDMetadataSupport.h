// A minimal LS-EEND metadata document for tests, with the keys a case needs
// laid over it.
#pragma once

#include <nlohmann/json.hpp>

#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"

namespace lseendtest {

inline nlohmann::json requiredMetadataKeys() {
    return {{"input_dim", 345},
            {"full_output_dim", 6},
            {"real_output_dim", 4},
            {"encoder_layers", 4},
            {"decoder_layers", 2},
            {"encoder_dim", 256},
            {"num_heads", 4},
            {"key_dim", 64},
            {"head_dim", 64},
            {"encoder_conv_cache_len", 15},
            {"top_buffer_len", 100},
            {"conv_delay", 0},
            {"max_nspks", 6},
            {"frame_hz", 10.0},
            {"target_sample_rate", 8000},
            {"state_shapes",
             {{"enc_ret_kv", {4, 1, 4, 64, 64}},
              {"enc_ret_scale", {4, 1, 4}},
              {"enc_conv_cache", {4, 1, 256, 15}},
              {"dec_ret_kv", {2, 1, 4, 64, 64}},
              {"dec_ret_scale", {2, 1, 4}},
              {"top_buffer", {1, 100, 256}}}}};
}

inline sonavex::LSEENDModelMetadata metadataWith(const nlohmann::json& overrides = nlohmann::json::object()) {
    nlohmann::json document = requiredMetadataKeys();
    document.merge_patch(overrides);
    return sonavex::LSEENDModelMetadata::fromJson(document);
}

}  // namespace lseendtest
