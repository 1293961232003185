// Where a caller keeps the chunked diarizer's two models; the package itself
// never reads it.
#pragma once

#include <filesystem>

namespace sonavex {

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;

    bool operator==(const ModelPaths&) const = default;
};

}  // namespace sonavex
