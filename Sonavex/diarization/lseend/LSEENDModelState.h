// The recurrent state of an LS-EEND step model: six Float32 tensors that one
// model step turns into the next six. A state is never written after it is
// made, so a session and a preview computed from it may share one; copy()
// gives an independent one for a caller that must be sure.
#pragma once

#include <array>
#include <functional>

#include "platform/ml/MLMultiArray.h"

namespace sonavex {

struct LSEENDModelState {
    platform::MLMultiArray encRetKv;
    platform::MLMultiArray encRetScale;
    platform::MLMultiArray encConvCache;
    platform::MLMultiArray decRetKv;
    platform::MLMultiArray decRetScale;
    platform::MLMultiArray topBuffer;

    // The model's input names, in field order; each output is the name + "_out".
    static constexpr std::array<const char*, 6> inputNames = {"enc_ret_kv", "enc_ret_scale", "enc_conv_cache",
                                                              "dec_ret_kv", "dec_ret_scale", "top_buffer"};
    static constexpr std::array<const char*, 6> outputNames = {"enc_ret_kv_out",     "enc_ret_scale_out",
                                                               "enc_conv_cache_out", "dec_ret_kv_out",
                                                               "dec_ret_scale_out",  "top_buffer_out"};

    // The six tensors in field order.
    [[nodiscard]] std::array<std::reference_wrapper<const platform::MLMultiArray>, 6> tensors() const {
        return {encRetKv, encRetScale, encConvCache, decRetKv, decRetScale, topBuffer};
    }

    // A deep copy in new aligned arrays of the same shapes. Throws what the
    // aligned allocation throws (ANEMemoryError, platform::MLError).
    [[nodiscard]] LSEENDModelState copy() const;
};

}  // namespace sonavex
