// The model runtime's one error type. Every failure to load, compile or run a
// model, or to build an array, ends in an MLError whose text says which file,
// which feature or which shape was at fault; callers pass it on unchanged.
#pragma once

#include <exception>
#include <string>

namespace platform {

class MLError : public std::exception {
public:
    enum class Kind {
        backendUnavailable,      // the TorchScript backend library cannot be opened
        modelNotFound,           // no such model folder or package
        unsupportedModelFormat,  // a folder this runtime does not execute
        invalidDescription,      // description missing or malformed
        programMissing,          // no model.pt
        programLoadFailed,       // model.pt does not load or does not match its description
        featureMissing,          // an input the model needs is not given
        featureTypeMismatch,     // an input or backing of the wrong data type
        shapeMismatch,           // an input, backing or state of a shape the model does not accept
        predictionFailed,        // the program failed or returned too little
        invalidArray,            // an array cannot be made as asked
        stateMismatch,           // a state of another model, or none for a stateful model
        compilationFailed,       // a package cannot be compiled
    };

    MLError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string description_;
};

}  // namespace platform
