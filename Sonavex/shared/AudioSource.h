// The two live inputs of the application; recognisers keep one decoder state
// per input, keyed by this value.
#pragma once

#include <string_view>

namespace sonavex {

enum class AudioSource { microphone, system };

[[nodiscard]] constexpr std::string_view toString(AudioSource source) noexcept {
    return source == AudioSource::microphone ? "microphone" : "system";
}

}  // namespace sonavex
