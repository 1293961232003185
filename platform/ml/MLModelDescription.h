// What a model says about itself: its inputs, outputs and states with their
// data types and the shapes it accepts (one declared shape, a list of
// enumerated shapes, or a range per dimension), and its metadata. Read from
// the JSON description that every model folder of this runtime carries,
// "description.json":
//   { "inputs":  [ { "name": "audio_signal", "dataType": "Float32", "shape": [1, 240000],
//                    "shapeRange": [[1, 1], [1, 240000]] } ],   // or "enumeratedShapes": [[...], ...]
//     "outputs": [ { "name": "encoder", "dataType": "Float32", "shape": [1, 1024, 188] } ],
//     "states":  [ { "name": "cache", "dataType": "Float32", "shape": [2, 1, 640] } ],
//     "metadata": { "author": "", "description": "", "version": "", "license": "",
//                   "userDefined": { "key": "value" } } }
// Data types are Float32, Float16, Float64 and Int32; "states" and "metadata"
// may be left out, as may an output's shape; an upper bound of null or -1 in
// "shapeRange" is unbounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLMultiArray.h"

namespace platform {

struct MLSizeRange {
    std::int64_t lowerBound = 0;
    std::optional<std::int64_t> upperBound;  // absent: unbounded
    bool operator==(const MLSizeRange&) const = default;
};

struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified, enumerated, range };
    Type type = Type::unspecified;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<MLSizeRange> sizeRangeForDimension;
    bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;  // the declared (default) shape; may be empty for outputs
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
    bool operator==(const MLMultiArrayConstraint&) const = default;

    // True when an array of `candidate` shape satisfies the constraint: one of
    // the enumerated shapes, every dimension within its range, or else
    // exactly the declared shape.
    [[nodiscard]] bool accepts(std::span<const std::int64_t> candidate) const;
    // "[1, 240000]", "one of [1, 2], [1, 4]" or "[1...1, 1...240000]".
    [[nodiscard]] std::string acceptedShapesText() const;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    MLMultiArrayConstraint multiArrayConstraint;
    bool operator==(const MLFeatureDescription&) const = default;
};

struct MLModelMetadata {
    std::string author;
    std::string shortDescription;
    std::string versionString;
    std::string license;
    std::map<std::string, std::string> creatorDefined;
    bool operator==(const MLModelMetadata&) const = default;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription, std::less<>> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> stateDescriptionsByName;
    MLModelMetadata metadata;
    bool operator==(const MLModelDescription&) const = default;

    [[nodiscard]] bool isStateful() const noexcept { return !stateDescriptionsByName.empty(); }

    // Reads a description document (our "description.json"). Throws
    // MLError(invalidDescription) naming the file and what is wrong with it.
    [[nodiscard]] static MLModelDescription fromFile(const std::filesystem::path& file);
    [[nodiscard]] static MLModelDescription fromJsonText(const std::string& text, const std::string& sourceName);
};

}  // namespace platform
