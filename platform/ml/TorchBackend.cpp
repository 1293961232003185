// The TorchScript backend of the model runtime, built as its own shared
// library so that libtorch is mapped only into processes that load a model.
// Inputs are wrapped as tensors without copying; outputs are handed back as
// the tensors' own memory, kept alive by the returned keep-alive handles.
#include <ATen/Parallel.h>
#include <omp.h>
#include <torch/script.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/ModelBackend.h"

namespace {

using platform::ml_backend::ElementType;
using platform::ml_backend::Tensor;

c10::ScalarType scalarType(ElementType type) {
    switch (type) {
        case ElementType::float32: return c10::kFloat;
        case ElementType::float16: return c10::kHalf;
        case ElementType::float64: return c10::kDouble;
        case ElementType::int32: return c10::kInt;
    }
    return c10::kFloat;
}

std::optional<ElementType> elementType(c10::ScalarType type) {
    switch (type) {
        case c10::kFloat: return ElementType::float32;
        case c10::kHalf: return ElementType::float16;
        case c10::kDouble: return ElementType::float64;
        case c10::kInt: return ElementType::int32;
        default: return std::nullopt;
    }
}

// One line of a TorchScript error. An interpreter failure starts with a trace
// of the program and ends with the exception itself; other errors put their
// message first and a trace after it.
std::string conciseMessage(const std::string& text) {
    const bool interpreterTrace = text.rfind("The following operation failed in the TorchScript interpreter", 0) == 0;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.empty()) return text;
    return interpreterTrace ? lines.back() : lines.front();
}

// Confines the parallel work the calling thread starts to `threads` while it
// lives, and puts the thread's own setting back however the scope is left.
// This libtorch runs its intra-op work as OpenMP regions, whose size is the
// setting of the thread that opens them, so the limit reaches neither other
// threads nor later calls. Matrix products handed to the BLAS library run on
// that library's own pool, whose size is process-wide, so they are not
// limited. Zero or less leaves the setting alone.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads) {
        if (threads <= 0) return;
        // libtorch sets a thread's count on the thread's first parallel work;
        // done here first, that neither overrides the limit nor is undone by
        // putting the count back.
        at::internal::lazy_init_num_threads();
        previous_ = omp_get_max_threads();
        omp_set_num_threads(threads);
    }
    ~ThreadLimit() {
        if (previous_ > 0) omp_set_num_threads(previous_);
    }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
    int previous_ = 0;
};

class TorchProgram final : public platform::ml_backend::Program {
public:
    explicit TorchProgram(torch::jit::Module module) : module_(std::move(module)) {
        module_.eval();
        const auto& schema = module_.get_method("forward").function().getSchema();
        const auto& arguments = schema.arguments();
        for (std::size_t i = 1; i < arguments.size(); ++i) argumentNames_.push_back(arguments[i].name());
    }

    std::vector<std::string> argumentNames() const override { return argumentNames_; }

    std::map<std::string, Tensor> run(const std::vector<Tensor>& arguments,
                                      const std::map<std::string, ElementType>& outputTypes, int threads) override {
        const ThreadLimit threadLimit(threads);
        c10::InferenceMode inferenceMode;
        std::vector<c10::IValue> inputs;
        inputs.reserve(arguments.size());
        for (const Tensor& argument : arguments) {
            auto keepAlive = argument.keepAlive;
            inputs.emplace_back(torch::from_blob(
                argument.data, argument.shape, argument.strides, [keepAlive](void*) mutable { keepAlive.reset(); },
                torch::TensorOptions().dtype(scalarType(argument.type))));
        }
        c10::IValue result;
        try {
            result = module_.forward(std::move(inputs));
        } catch (const c10::Error& error) {
            throw std::runtime_error(conciseMessage(error.what_without_backtrace()));
        } catch (const std::exception& error) {
            throw std::runtime_error(conciseMessage(error.what()));
        }
        if (!result.isGenericDict()) throw std::runtime_error("forward did not return a dictionary of tensors");
        std::map<std::string, Tensor> outputs;
        for (const auto& entry : result.toGenericDict()) {
            if (!entry.key().isString() || !entry.value().isTensor()) {
                throw std::runtime_error("forward returned an entry that is not a named tensor");
            }
            const std::string name = entry.key().toStringRef();
            at::Tensor tensor = entry.value().toTensor();
            const auto wanted = outputTypes.find(name);
            if (wanted != outputTypes.end() && tensor.scalar_type() != scalarType(wanted->second)) {
                tensor = tensor.to(scalarType(wanted->second));
            }
            const auto type = elementType(tensor.scalar_type());
            if (!type) {
                if (wanted == outputTypes.end()) continue;  // an undeclared extra of a type we do not carry
                tensor = tensor.to(c10::kFloat);
            }
            if (tensor.dim() == 0) tensor = tensor.reshape({1});
            Tensor output;
            output.data = tensor.data_ptr();
            output.type = *elementType(tensor.scalar_type());
            output.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
            output.strides.assign(tensor.strides().begin(), tensor.strides().end());
            output.keepAlive = std::make_shared<at::Tensor>(std::move(tensor));
            outputs.insert_or_assign(name, std::move(output));
        }
        return outputs;
    }

private:
    torch::jit::Module module_;
    std::vector<std::string> argumentNames_;
};

class TorchBackend final : public platform::ml_backend::Backend {
public:
    int interfaceVersion() const override { return platform::ml_backend::kInterfaceVersion; }

    std::unique_ptr<platform::ml_backend::Program> loadProgram(const std::string& path) const override {
        try {
            return std::make_unique<TorchProgram>(torch::jit::load(path, c10::Device(c10::kCPU)));
        } catch (const c10::Error& error) {
            throw std::runtime_error(conciseMessage(error.what_without_backtrace()));
        }
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::ml_backend::Backend* wrenly_ml_backend() {
    static const TorchBackend backend;
    return &backend;
}
