// Reading and checking model descriptions, and matching shapes against them.
#include "platform/ml/MLModelDescription.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/foundation/BoundedJson.h"
#include "platform/ml/MLError.h"

namespace platform {

namespace {

using nlohmann::json;

class DescriptionReader {
public:
    explicit DescriptionReader(std::string source) : source_(std::move(source)) {}

    [[noreturn]] void fail(const std::string& detail) const {
        throw MLError(MLError::Kind::invalidDescription, "Malformed model description " + source_ + ": " + detail);
    }

    std::vector<std::int64_t> readShape(const json& value, const std::string& what, std::int64_t minimum) const {
        if (!value.is_array()) fail(what + " is not a list of dimensions");
        std::vector<std::int64_t> shape;
        for (const auto& dimension : value) {
            if (!dimension.is_number_integer() || dimension.get<std::int64_t>() < minimum) {
                fail(what + " has a dimension that is not an integer of at least " + std::to_string(minimum));
            }
            shape.push_back(dimension.get<std::int64_t>());
        }
        return shape;
    }

    MLFeatureDescription readFeature(const json& entry, const std::string& role, std::size_t position) const {
        const std::string label = role + " " + std::to_string(position);
        if (!entry.is_object()) fail(label + " is not an object");
        if (!entry.contains("name") || !entry["name"].is_string() || entry["name"].get<std::string>().empty()) {
            fail(label + " has no name");
        }
        MLFeatureDescription feature;
        feature.name = entry["name"].get<std::string>();
        const std::string what = role + " \"" + feature.name + "\"";
        if (!entry.contains("dataType") || !entry["dataType"].is_string()) fail(what + " has no dataType");
        const auto type = dataTypeFromRawValue(entry["dataType"].get<std::string>());
        if (!type) {
            fail(what + " has unknown dataType \"" + entry["dataType"].get<std::string>() +
                 "\" (expected Float32, Float16, Float64 or Int32)");
        }
        auto& constraint = feature.multiArrayConstraint;
        constraint.dataType = *type;
        const bool needsShape = role != "output";
        if (entry.contains("shape")) {
            constraint.shape = readShape(entry["shape"], what + " shape", role == "state" ? 1 : 0);
        } else if (needsShape) {
            fail(what + " has no shape");
        }
        const bool enumerated = entry.contains("enumeratedShapes");
        const bool ranged = entry.contains("shapeRange");
        if ((enumerated || ranged) && role != "input") fail(what + ": only inputs take shape constraints");
        if (enumerated && ranged) fail(what + " has both enumeratedShapes and shapeRange");
        if (enumerated) {
            const json& shapes = entry["enumeratedShapes"];
            if (!shapes.is_array() || shapes.empty()) fail(what + " enumeratedShapes is not a non-empty list");
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
            for (const auto& shape : shapes) {
                constraint.shapeConstraint.enumeratedShapes.push_back(readShape(shape, what + " enumerated shape", 1));
            }
        }
        if (ranged) {
            const json& ranges = entry["shapeRange"];
            if (!ranges.is_array() || ranges.size() != constraint.shape.size()) {
                fail(what + " shapeRange does not give one range per dimension of its shape");
            }
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
            for (const auto& range : ranges) {
                if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer() ||
                    !(range[1].is_number_integer() || range[1].is_null())) {
                    fail(what + " shapeRange entry is not [lower, upper]");
                }
                MLSizeRange size{range[0].get<std::int64_t>(), std::nullopt};
                if (range[1].is_number_integer() && range[1].get<std::int64_t>() >= 0) {
                    size.upperBound = range[1].get<std::int64_t>();
                }
                if (size.lowerBound < 0 || (size.upperBound && *size.upperBound < size.lowerBound)) {
                    fail(what + " shapeRange entry [" + std::to_string(size.lowerBound) + ", " +
                         (size.upperBound ? std::to_string(*size.upperBound) : "unbounded") + "] is empty");
                }
                constraint.shapeConstraint.sizeRangeForDimension.push_back(size);
            }
        }
        return feature;
    }

    void readFeatures(const json& document, const std::string& key, const std::string& role, bool required,
                      std::map<std::string, MLFeatureDescription, std::less<>>& into) const {
        if (!document.contains(key)) {
            if (required) fail("no \"" + key + "\" list");
            return;
        }
        if (!document[key].is_array()) fail("\"" + key + "\" is not a list");
        std::size_t position = 0;
        for (const auto& entry : document[key]) {
            MLFeatureDescription feature = readFeature(entry, role, position++);
            const std::string name = feature.name;
            if (!into.emplace(name, std::move(feature)).second) fail("two " + role + "s named \"" + name + "\"");
        }
    }

    MLModelMetadata readMetadata(const json& document) const {
        MLModelMetadata metadata;
        if (!document.contains("metadata")) return metadata;
        const json& entry = document["metadata"];
        if (!entry.is_object()) fail("\"metadata\" is not an object");
        const auto text = [&](const char* key, std::string& field) {
            if (!entry.contains(key)) return;
            if (!entry[key].is_string()) fail(std::string("metadata \"") + key + "\" is not text");
            field = entry[key].get<std::string>();
        };
        text("author", metadata.author);
        text("description", metadata.shortDescription);
        text("version", metadata.versionString);
        text("license", metadata.license);
        if (entry.contains("userDefined")) {
            if (!entry["userDefined"].is_object()) fail("metadata \"userDefined\" is not an object");
            for (const auto& [key, value] : entry["userDefined"].items()) {
                if (!value.is_string()) fail("metadata \"userDefined\" value \"" + key + "\" is not text");
                metadata.creatorDefined[key] = value.get<std::string>();
            }
        }
        return metadata;
    }

    MLModelDescription read(const std::string& text) const {
        json document;
        try {
            document = platform::parseJson(text);
        } catch (const json::exception& error) {
            fail(std::string("not JSON (") + error.what() + ")");
        }
        if (!document.is_object()) fail("not a JSON object");
        MLModelDescription description;
        readFeatures(document, "inputs", "input", true, description.inputDescriptionsByName);
        readFeatures(document, "outputs", "output", true, description.outputDescriptionsByName);
        readFeatures(document, "states", "state", false, description.stateDescriptionsByName);
        for (const auto& [name, state] : description.stateDescriptionsByName) {
            if (description.inputDescriptionsByName.contains(name) ||
                description.outputDescriptionsByName.contains(name)) {
                fail("state \"" + name + "\" has the name of an input or output");
            }
        }
        description.metadata = readMetadata(document);
        return description;
    }

private:
    std::string source_;
};

std::string rangeText(const MLSizeRange& range) {
    return std::to_string(range.lowerBound) + "..." + (range.upperBound ? std::to_string(*range.upperBound) : "");
}

}  // namespace

bool MLMultiArrayConstraint::accepts(std::span<const std::int64_t> candidate) const {
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraint::Type::enumerated:
            for (const auto& shape : shapeConstraint.enumeratedShapes) {
                if (std::equal(shape.begin(), shape.end(), candidate.begin(), candidate.end())) return true;
            }
            return false;
        case MLMultiArrayShapeConstraint::Type::range: {
            const auto& ranges = shapeConstraint.sizeRangeForDimension;
            if (candidate.size() != ranges.size()) return false;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                if (candidate[i] < ranges[i].lowerBound) return false;
                if (ranges[i].upperBound && candidate[i] > *ranges[i].upperBound) return false;
            }
            return true;
        }
        case MLMultiArrayShapeConstraint::Type::unspecified:
            return std::equal(shape.begin(), shape.end(), candidate.begin(), candidate.end());
    }
    return false;
}

std::string MLMultiArrayConstraint::acceptedShapesText() const {
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraint::Type::enumerated: {
            std::string text = "one of ";
            for (std::size_t i = 0; i < shapeConstraint.enumeratedShapes.size(); ++i) {
                text += (i ? ", " : "") + bracketedShape(shapeConstraint.enumeratedShapes[i]);
            }
            return text;
        }
        case MLMultiArrayShapeConstraint::Type::range: {
            std::string text = "[";
            for (std::size_t i = 0; i < shapeConstraint.sizeRangeForDimension.size(); ++i) {
                text += (i ? ", " : "") + rangeText(shapeConstraint.sizeRangeForDimension[i]);
            }
            return text + "]";
        }
        case MLMultiArrayShapeConstraint::Type::unspecified: return bracketedShape(shape);
    }
    return {};
}

MLModelDescription MLModelDescription::fromJsonText(const std::string& text, const std::string& sourceName) {
    return DescriptionReader(sourceName).read(text);
}

MLModelDescription MLModelDescription::fromFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw MLError(MLError::Kind::invalidDescription, "Model description missing or unreadable: " + file.string());
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return fromJsonText(text.str(), file.string());
}

}  // namespace platform
