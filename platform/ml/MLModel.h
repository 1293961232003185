// A loaded model of this runtime. A compiled model folder "Name.mlmodelc"
// holds "coremldata.bin" (which marks the folder as ours), "description.json"
// (inputs, outputs, states, metadata) and "model.pt", a TorchScript program
// whose forward takes the inputs and states as named arguments and returns a
// dictionary of tensors keyed by output and state name. The program runs in a
// backend library opened on the first load, so programs that never load a
// model never load libtorch. MLModel is a handle: copies share the program,
// and predictions may run on one model from several threads at once.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLError.h"
#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLModelConfiguration.h"
#include "platform/ml/MLModelDescription.h"
#include "platform/ml/MLMultiArray.h"
#include "platform/ml/MLState.h"

namespace platform {

struct MLPredictionOptions {
    // Arrays the prediction writes the named outputs into, instead of new
    // ones; each must have the output's shape and data type.
    std::map<std::string, MLMultiArray, std::less<>> outputBackings{};
    // The most threads the prediction's own parallel work may use, on the
    // calling thread and for this call alone; zero leaves it to the runtime.
    // A small model called many times a second runs faster on one thread
    // than with each call's work shared out. The BLAS library's own pool is
    // process-wide and not limited by this.
    int maximumThreads = 0;
};

class MLModel {
public:
    // Loads a compiled model folder. Throws MLError when the folder, its
    // description or its program is missing or malformed, when the folder is
    // in another format, or when the backend cannot be opened.
    [[nodiscard]] static MLModel load(const std::filesystem::path& compiledFolder,
                                      const MLModelConfiguration& configuration = {});

    // Compiles a package folder "Name.mlpackage" (model.pt and
    // description.json) into a new compiled folder "Name.mlmodelc" in a fresh
    // temporary folder, which the caller moves into place. Throws MLError.
    [[nodiscard]] static std::filesystem::path compileModel(const std::filesystem::path& packageFolder);

    [[nodiscard]] const MLModelDescription& modelDescription() const noexcept;
    [[nodiscard]] const MLModelConfiguration& configuration() const noexcept;
    [[nodiscard]] const std::filesystem::path& url() const noexcept;

    // One prediction. Inputs are checked against the description (presence,
    // data type, accepted shapes) and passed to the program without copying.
    // Throws MLError.
    [[nodiscard]] MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input,
                                                         const MLPredictionOptions& options = {}) const;
    // One prediction of a stateful model, reading and updating `state`. A
    // failed prediction leaves the state as it was.
    [[nodiscard]] MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, MLState& state,
                                                         const MLPredictionOptions& options = {}) const;
    // One result per input, in order.
    [[nodiscard]] std::vector<MLDictionaryFeatureProvider> predictions(
        std::span<const MLDictionaryFeatureProvider> inputs, const MLPredictionOptions& options = {}) const;

    // A fresh, zero state for this (stateful) model.
    [[nodiscard]] MLState makeState() const;

    struct Loaded;

private:
    explicit MLModel(std::shared_ptr<const Loaded> loaded) : loaded_(std::move(loaded)) {}
    std::shared_ptr<const Loaded> loaded_;
};

}  // namespace platform
