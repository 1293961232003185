// The boundary between the model runtime and the library that executes model
// programs (libwrenly_torch_backend.so, opened with dlopen). Only standard
// types cross it, so the runtime itself never sees a torch header and the
// backend needs nothing of the runtime's code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml_backend {

inline constexpr int kInterfaceVersion = 2;
// The backend library's one exported function, extern "C".
inline constexpr const char* kEntryPointName = "wrenly_ml_backend";

enum class ElementType { float32, float16, float64, int32 };

// Memory of one array as the backend sees it: no ownership beyond keepAlive,
// which the backend holds as long as it uses the memory (also in outputs that
// alias an input).
struct Tensor {
    void* data = nullptr;
    ElementType type = ElementType::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;  // in elements
    std::shared_ptr<const void> keepAlive;
};

class Program {
public:
    virtual ~Program() = default;
    // The names of forward's arguments after self, in order.
    [[nodiscard]] virtual std::vector<std::string> argumentNames() const = 0;
    // Runs forward with one tensor per argument, in argument order. Returns
    // every tensor of the program's result dictionary; those named in
    // `outputTypes` are converted to that type. Throws std::exception with
    // the program's own message on failure. With `threads` above zero the
    // call's parallel work runs on at most that many threads, and only this
    // call: the calling thread's own setting is put back afterwards.
    [[nodiscard]] virtual std::map<std::string, Tensor> run(const std::vector<Tensor>& arguments,
                                                            const std::map<std::string, ElementType>& outputTypes,
                                                            int threads) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual int interfaceVersion() const = 0;
    // Loads a TorchScript file; throws std::exception with the reason.
    [[nodiscard]] virtual std::unique_ptr<Program> loadProgram(const std::string& path) const = 0;
};

using EntryPoint = const Backend* (*)();

}  // namespace platform::ml_backend
