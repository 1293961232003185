// Finds and opens the model-program backend library on the first model load.
// The library is looked for at $WRENLY_TORCH_BACKEND when that is set, else
// next to the running executable, else where the build put it. Once opened it
// stays mapped for the life of the process: output arrays hold memory whose
// release code lives in it.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/ml/ModelBackend.h"

namespace platform {

// The process's backend, opened on first use; a failure is not remembered, so
// a later call tries again. Throws MLError(backendUnavailable) naming every
// place tried and why each failed.
[[nodiscard]] const ml_backend::Backend& modelBackend();

// Opens the library at `path` without touching the process's backend. Throws
// MLError(backendUnavailable).
[[nodiscard]] const ml_backend::Backend& openModelBackend(const std::filesystem::path& path);

// Where modelBackend() looks, in order.
[[nodiscard]] std::vector<std::filesystem::path> modelBackendCandidates();

}  // namespace platform
