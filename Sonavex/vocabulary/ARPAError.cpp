#include "Sonavex/vocabulary/ARPAError.h"

#include <utility>

namespace sonavex {

ARPAError::ARPAError(Kind kind, std::string path, std::string description)
    : kind_(kind), path_(std::move(path)), description_(std::move(description)) {}

ARPAError ARPAError::cannotOpen(std::string path) {
    std::string description = "Cannot open ARPA file: " + path;
    return ARPAError(Kind::cannotOpen, std::move(path), std::move(description));
}

}  // namespace sonavex
