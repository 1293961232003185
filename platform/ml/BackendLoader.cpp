// Opening the backend library with dlopen, and the search for it.
#include "platform/ml/BackendLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ml/MLError.h"

namespace platform {

namespace {

constexpr const char* kLibraryName = "libwrenly_torch_backend.so";

std::string dlopenFailure() {
    const char* text = ::dlerror();
    return text ? text : "unknown dlopen failure";
}

// Opens one candidate; returns the reason on failure instead of throwing, so
// that the search can report every candidate.
const ml_backend::Backend* tryOpen(const std::filesystem::path& path, std::string& reason) {
    // The handle is deliberately never closed (see the header).
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        reason = dlopenFailure();
        return nullptr;
    }
    void* symbol = ::dlsym(handle, ml_backend::kEntryPointName);
    if (!symbol) {
        reason = path.string() + " has no entry point " + ml_backend::kEntryPointName;
        return nullptr;
    }
    const auto entryPoint = reinterpret_cast<ml_backend::EntryPoint>(symbol);
    const ml_backend::Backend* backend = entryPoint();
    if (!backend || backend->interfaceVersion() != ml_backend::kInterfaceVersion) {
        reason = path.string() + " is a backend of another interface version";
        return nullptr;
    }
    return backend;
}

MLError unavailable(const std::string& detail) {
    return MLError(MLError::Kind::backendUnavailable,
                   "The model runtime's TorchScript backend is unavailable: " + detail +
                       ". Set WRENLY_TORCH_BACKEND to the path of " + kLibraryName + ".");
}

}  // namespace

std::vector<std::filesystem::path> modelBackendCandidates() {
    if (const char* overridePath = std::getenv("WRENLY_TORCH_BACKEND"); overridePath && *overridePath) {
        return {overridePath};
    }
    std::vector<std::filesystem::path> candidates;
    if (const auto folder = executableDirectory(); !folder.empty()) candidates.push_back(folder / kLibraryName);
#ifdef WRENLY_TORCH_BACKEND_BUILD_PATH
    candidates.emplace_back(WRENLY_TORCH_BACKEND_BUILD_PATH);
#endif
    return candidates;
}

const ml_backend::Backend& openModelBackend(const std::filesystem::path& path) {
    std::string reason;
    if (const auto* backend = tryOpen(path, reason)) return *backend;
    throw unavailable(reason);
}

const ml_backend::Backend& modelBackend() {
    static std::mutex mutex;
    static const ml_backend::Backend* opened = nullptr;
    std::scoped_lock lock(mutex);
    if (opened) return *opened;
    std::string reasons;
    for (const auto& candidate : modelBackendCandidates()) {
        std::string reason;
        if (!std::filesystem::exists(candidate)) {
            reason = candidate.string() + ": no such file";
        } else if (const auto* backend = tryOpen(candidate, reason)) {
            opened = backend;
            systemLog("ai.getwrenly.wrenly", "MLModel", LogLevel::info, "Opened model backend " + candidate.string());
            return *opened;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    throw unavailable(reasons.empty() ? std::string("no place to look for it") : reasons);
}

}  // namespace platform
