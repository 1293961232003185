// The variant decides the family; the family decides the recogniser.
#include "Sonavex/streaming/StreamingAsrEngineFactory.h"

#include "Sonavex/streaming/NemotronStreamingAsrManager.h"
#include "Sonavex/streaming/StreamingEouAsrManager.h"

namespace sonavex::StreamingAsrEngineFactory {

namespace {
constexpr std::int64_t eouDebounceMs = 1280;
}

std::unique_ptr<StreamingAsrEngine> create(StreamingModelVariant variant,
                                           const std::optional<platform::MLModelConfiguration>& configuration) {
    const platform::MLModelConfiguration chosen = configuration.value_or(platform::MLModelConfiguration{});
    if (const auto chunkSize = eouChunkSize(variant))
        return std::make_unique<StreamingEouAsrManager>(chosen, *chunkSize, eouDebounceMs, false);
    return std::make_unique<NemotronStreamingAsrManager>(chosen, nemotronChunkSize(variant));
}

}  // namespace sonavex::StreamingAsrEngineFactory
