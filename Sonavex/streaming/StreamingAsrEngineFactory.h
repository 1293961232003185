// Makes the streaming recogniser that runs a model variant, its models not
// yet loaded: the end-of-utterance recogniser for the three end-of-utterance
// variants, the cache-aware one for the two cache-aware variants. The caller
// sets the callback, loads the models and feeds the audio.
#pragma once

#include <memory>
#include <optional>

#include "Sonavex/streaming/StreamingAsrEngine.h"
#include "Sonavex/streaming/StreamingModelVariant.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex::StreamingAsrEngineFactory {

// Without a configuration the runtime's defaults are used; a given one is
// passed on unchanged. End-of-utterance recognisers debounce for 1280 ms.
[[nodiscard]] std::unique_ptr<StreamingAsrEngine> create(
    StreamingModelVariant variant, const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace sonavex::StreamingAsrEngineFactory
