// Loading compiled model folders, compiling packages, and running predictions
// through the backend.
#include "platform/ml/MLModel.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ml/BackendLoader.h"
#include "platform/ml/ModelBackend.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using ml_backend::ElementType;

constexpr const char* kMarkerFile = "coremldata.bin";
constexpr const char* kDescriptionFile = "description.json";
constexpr const char* kProgramFile = "model.pt";
// The first line of our coremldata.bin; folders of other runtimes carry other content there.
constexpr const char* kFormatMarker = "wrenly-torchscript-model 1";
constexpr const char* kFormatText =
    "This runtime executes compiled model folders (.mlmodelc) that hold coremldata.bin, description.json and a "
    "TorchScript program model.pt";

ElementType elementType(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float32: return ElementType::float32;
        case MLMultiArrayDataType::float16: return ElementType::float16;
        case MLMultiArrayDataType::float64: return ElementType::float64;
        case MLMultiArrayDataType::int32: return ElementType::int32;
    }
    return ElementType::float32;
}

MLMultiArrayDataType dataType(ElementType type) {
    switch (type) {
        case ElementType::float32: return MLMultiArrayDataType::float32;
        case ElementType::float16: return MLMultiArrayDataType::float16;
        case ElementType::float64: return MLMultiArrayDataType::float64;
        case ElementType::int32: return MLMultiArrayDataType::int32;
    }
    return MLMultiArrayDataType::float32;
}

ml_backend::Tensor tensorOf(const MLMultiArray& array) {
    return {array.dataPointer(), elementType(array.dataType()), array.shape(), array.strides(), array.keepAlive()};
}

MLMultiArray arrayOf(const ml_backend::Tensor& tensor) {
    return MLMultiArray(tensor.data, tensor.shape, dataType(tensor.type), tensor.strides, tensor.keepAlive);
}

std::string readFirstLine(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::string line;
    std::getline(stream, line);
    return line;
}

}  // namespace

struct MLModel::Loaded {
    struct Argument {
        const MLFeatureDescription* description;
        bool isState;
    };

    fs::path url;
    std::string name;
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::unique_ptr<ml_backend::Program> program;
    std::vector<Argument> arguments;                 // in the program's argument order
    std::map<std::string, ElementType> outputTypes;  // declared outputs and states

    [[nodiscard]] std::string quotedName() const { return "\"" + name + "\""; }
};

MLModel MLModel::load(const fs::path& compiledFolder, const MLModelConfiguration& configuration) {
    std::error_code error;
    if (!fs::is_directory(compiledFolder, error)) {
        throw MLError(MLError::Kind::modelNotFound, "Model folder not found: " + compiledFolder.string());
    }
    const fs::path marker = compiledFolder / kMarkerFile;
    if (!fs::is_regular_file(marker, error)) {
        throw MLError(MLError::Kind::unsupportedModelFormat, "Not a compiled model folder: " + compiledFolder.string() +
                                                                 " has no " + kMarkerFile + ". " + kFormatText + ".");
    }
    if (readFirstLine(marker) != kFormatMarker) {
        throw MLError(MLError::Kind::unsupportedModelFormat, "Model folder " + compiledFolder.string() +
                                                                 " is in a format this runtime does not execute. " +
                                                                 kFormatText + ".");
    }
    auto loaded = std::make_shared<Loaded>();
    loaded->url = compiledFolder;
    fs::path named = compiledFolder.lexically_normal();
    if (named.filename().empty()) named = named.parent_path();  // "Name.mlmodelc/"
    loaded->name = named.filename().string();
    loaded->configuration = configuration;
    loaded->description = MLModelDescription::fromFile(compiledFolder / kDescriptionFile);

    const fs::path programPath = compiledFolder / kProgramFile;
    if (!fs::is_regular_file(programPath, error)) {
        throw MLError(MLError::Kind::programMissing, "Model program missing: " + programPath.string());
    }
    const ml_backend::Backend& backend = modelBackend();
    try {
        loaded->program = backend.loadProgram(programPath.string());
    } catch (const std::exception& failure) {
        throw MLError(MLError::Kind::programLoadFailed,
                      "Cannot load TorchScript program " + programPath.string() + ": " + failure.what());
    }

    const auto& description = loaded->description;
    std::set<std::string> taken;
    for (const std::string& argument : loaded->program->argumentNames()) {
        if (const auto input = description.inputDescriptionsByName.find(argument);
            input != description.inputDescriptionsByName.end()) {
            loaded->arguments.push_back({&input->second, false});
        } else if (const auto state = description.stateDescriptionsByName.find(argument);
                   state != description.stateDescriptionsByName.end()) {
            loaded->arguments.push_back({&state->second, true});
        } else {
            throw MLError(MLError::Kind::programLoadFailed, "Model program " + programPath.string() +
                                                                " takes argument \"" + argument +
                                                                "\", which its description does not declare");
        }
        taken.insert(argument);
    }
    for (const auto* features : {&description.inputDescriptionsByName, &description.stateDescriptionsByName}) {
        for (const auto& [name, feature] : *features) {
            if (!taken.contains(name)) {
                throw MLError(MLError::Kind::programLoadFailed, "Model program " + programPath.string() +
                                                                    " does not take declared input \"" + name + "\"");
            }
        }
    }
    for (const auto* features : {&description.outputDescriptionsByName, &description.stateDescriptionsByName}) {
        for (const auto& [name, feature] : *features) {
            loaded->outputTypes[name] = elementType(feature.multiArrayConstraint.dataType);
        }
    }
    systemLog("ai.getwrenly.wrenly", "MLModel", LogLevel::info,
              "Loaded " + loaded->name + " with compute units " + rawValue(configuration.computeUnits) +
                  " (running on the CPU)");
    return MLModel(std::move(loaded));
}

fs::path MLModel::compileModel(const fs::path& packageFolder) {
    std::error_code error;
    if (!fs::is_directory(packageFolder, error)) {
        throw MLError(MLError::Kind::modelNotFound, "Model package not found: " + packageFolder.string());
    }
    const fs::path description = packageFolder / kDescriptionFile;
    const fs::path program = packageFolder / kProgramFile;
    if (!fs::is_regular_file(description, error) || !fs::is_regular_file(program, error)) {
        throw MLError(MLError::Kind::unsupportedModelFormat,
                      "Model package " + packageFolder.string() +
                          " is in a format this runtime does not compile: it compiles package folders (.mlpackage) "
                          "that hold description.json and a TorchScript program model.pt");
    }
    (void)MLModelDescription::fromFile(description);
    try {
        std::string pattern = (temporaryDirectory() / "wrenly-compiled-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        const fs::path compiled = fs::path(pattern) / (packageFolder.stem().string() + ".mlmodelc");
        fs::create_directory(compiled);
        {
            std::ofstream marker(compiled / kMarkerFile, std::ios::binary);
            marker << kFormatMarker << '\n';
            if (!marker.flush()) throw std::runtime_error("cannot write " + (compiled / kMarkerFile).string());
        }
        fs::copy_file(description, compiled / kDescriptionFile);
        fs::copy_file(program, compiled / kProgramFile);
        return compiled;
    } catch (const std::exception& failure) {
        throw MLError(MLError::Kind::compilationFailed,
                      "Cannot compile model package " + packageFolder.string() + ": " + failure.what());
    }
}

const MLModelDescription& MLModel::modelDescription() const noexcept {
    return loaded_->description;
}
const MLModelConfiguration& MLModel::configuration() const noexcept {
    return loaded_->configuration;
}
const fs::path& MLModel::url() const noexcept {
    return loaded_->url;
}

namespace {

const MLMultiArray& checkedInput(const MLModel::Loaded& model, const MLFeatureDescription& feature,
                                 const MLFeatureProvider& input) {
    const MLMultiArray* array = input.multiArrayValue(feature.name);
    if (!array) {
        throw MLError(MLError::Kind::featureMissing,
                      "Input \"" + feature.name + "\" of model " + model.quotedName() + " is missing");
    }
    const auto& constraint = feature.multiArrayConstraint;
    if (array->dataType() != constraint.dataType) {
        throw MLError(MLError::Kind::featureTypeMismatch,
                      "Input \"" + feature.name + "\" of model " + model.quotedName() + " has data type " +
                          rawValue(array->dataType()) + "; the model takes " + rawValue(constraint.dataType));
    }
    if (!constraint.accepts(array->shape())) {
        throw MLError(MLError::Kind::shapeMismatch, "Input \"" + feature.name + "\" of model " + model.quotedName() +
                                                        " has shape " + bracketedShape(array->shape()) +
                                                        "; the model takes " + constraint.acceptedShapesText());
    }
    return *array;
}

MLDictionaryFeatureProvider runPrediction(const MLModel::Loaded& model, const MLFeatureProvider& input,
                                          std::map<std::string, MLMultiArray, std::less<>>* stateValues,
                                          const MLPredictionOptions& options) {
    std::vector<ml_backend::Tensor> arguments;
    arguments.reserve(model.arguments.size());
    for (const auto& argument : model.arguments) {
        if (argument.isState) {
            arguments.push_back(tensorOf(stateValues->find(argument.description->name)->second));
        } else {
            arguments.push_back(tensorOf(checkedInput(model, *argument.description, input)));
        }
    }
    for (const auto& [name, backing] : options.outputBackings) {
        if (!model.description.outputDescriptionsByName.contains(name)) {
            throw MLError(MLError::Kind::featureMissing,
                          "Output backing \"" + name + "\" names no output of model " + model.quotedName());
        }
    }

    std::map<std::string, ml_backend::Tensor> produced;
    try {
        produced = model.program->run(arguments, model.outputTypes, options.maximumThreads);
    } catch (const std::exception& failure) {
        throw MLError(MLError::Kind::predictionFailed,
                      "Prediction of model " + model.quotedName() + " failed: " + failure.what());
    }

    // Check everything before writing into backings or states, so that a
    // failed prediction leaves them as they were.
    MLDictionaryFeatureProvider result;
    std::vector<std::pair<const MLMultiArray*, MLMultiArray>> copies;  // destination, source
    for (const auto& [name, feature] : model.description.outputDescriptionsByName) {
        const auto found = produced.find(name);
        if (found == produced.end()) {
            throw MLError(MLError::Kind::predictionFailed,
                          "Model " + model.quotedName() + " did not return its declared output \"" + name + "\"");
        }
        MLMultiArray output = arrayOf(found->second);
        if (const auto backing = options.outputBackings.find(name); backing != options.outputBackings.end()) {
            const MLMultiArray& destination = backing->second;
            if (destination.shape() != output.shape() || destination.dataType() != output.dataType()) {
                throw MLError(MLError::Kind::shapeMismatch,
                              "Output backing \"" + name + "\" of model " + model.quotedName() + " is " +
                                  bracketedShape(destination.shape()) + " " + rawValue(destination.dataType()) +
                                  "; the output is " + bracketedShape(output.shape()) + " " +
                                  rawValue(output.dataType()));
            }
            copies.emplace_back(&destination, std::move(output));
            result.set(name, destination);
        } else {
            result.set(name, std::move(output));
        }
    }
    if (stateValues) {
        for (auto& [name, current] : *stateValues) {
            const auto found = produced.find(name);
            if (found == produced.end()) {
                throw MLError(MLError::Kind::predictionFailed,
                              "Model " + model.quotedName() + " did not return its state \"" + name + "\"");
            }
            MLMultiArray next = arrayOf(found->second);
            if (next.shape() != current.shape()) {
                throw MLError(MLError::Kind::shapeMismatch, "Model " + model.quotedName() + " returned state \"" +
                                                                name + "\" of shape " + bracketedShape(next.shape()) +
                                                                "; the state is " + bracketedShape(current.shape()));
            }
            copies.emplace_back(&current, std::move(next));
        }
    }
    for (const auto& [destination, source] : copies) destination->copyFrom(source);
    return result;
}

}  // namespace

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options) const {
    if (loaded_->description.isStateful()) {
        throw MLError(MLError::Kind::stateMismatch,
                      "Model " + loaded_->quotedName() + " is stateful: predict with a state made by its makeState()");
    }
    return runPrediction(*loaded_, input, nullptr, options);
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options) const {
    if (state.owner_.get() != static_cast<const void*>(loaded_.get())) {
        throw MLError(MLError::Kind::stateMismatch,
                      "The state given to model " + loaded_->quotedName() + " was made by another model");
    }
    return runPrediction(*loaded_, input, &state.values_, options);
}

std::vector<MLDictionaryFeatureProvider> MLModel::predictions(std::span<const MLDictionaryFeatureProvider> inputs,
                                                              const MLPredictionOptions& options) const {
    std::vector<MLDictionaryFeatureProvider> results;
    results.reserve(inputs.size());
    for (const auto& input : inputs) results.push_back(prediction(input, options));
    return results;
}

MLState MLModel::makeState() const {
    std::map<std::string, MLMultiArray, std::less<>> values;
    for (const auto& [name, feature] : loaded_->description.stateDescriptionsByName) {
        values.emplace(name, MLMultiArray(feature.multiArrayConstraint.shape, feature.multiArrayConstraint.dataType));
    }
    return MLState(loaded_, std::move(values));
}

}  // namespace platform
