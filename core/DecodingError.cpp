// Descriptions name the key first so that a log line says what to fix.
#include "core/DecodingError.h"

#include <utility>

namespace rilo {

namespace {

std::string describe(const std::string& codingPath, const std::string& reason) {
    if (codingPath.empty()) return reason;
    return "'" + codingPath + "': " + reason;
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string reason)
    : kind_(kind), codingPath_(std::move(codingPath)), description_(describe(codingPath_, reason)) {}

DecodingError DecodingError::keyNotFound(std::string key) {
    return DecodingError(Kind::keyNotFound, std::move(key), "required key not found");
}

DecodingError DecodingError::valueNotFound(std::string key, std::string_view expected) {
    return DecodingError(Kind::valueNotFound, std::move(key), "expected " + std::string(expected) + " but found null");
}

DecodingError DecodingError::typeMismatch(std::string key, std::string_view expected) {
    return DecodingError(Kind::typeMismatch, std::move(key), "expected " + std::string(expected));
}

DecodingError DecodingError::dataCorrupted(std::string key, std::string_view detail) {
    return DecodingError(Kind::dataCorrupted, std::move(key), std::string(detail));
}

}  // namespace rilo
