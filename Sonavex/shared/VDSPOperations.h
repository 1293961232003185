// Vector routines of the speaker side of the speech package: L2 normalisation
// of speaker embeddings, a log-sum-exp that cannot overflow, and a dense
// matrix-vector product, on BLAS and Eigen. Results are new vectors; inputs
// are never changed.
#pragma once

#include <span>
#include <vector>

namespace sonavex {

struct VDSPOperations {
    // Every element divided by max(norm, 1e-12): a zero vector stays zero,
    // a NaN norm gives NaN elements; an empty vector comes back empty.
    [[nodiscard]] static std::vector<float> l2Normalize(std::span<const float> vector);

    // ln(sum(exp(x))), computed as max + ln(sum(exp(x - max))); negative
    // infinity for an empty vector.
    [[nodiscard]] static float logSumExp(std::span<const float> vector);

    // r x c matrix (a list of rows) times a vector of c values. No rows give
    // an empty result. Throws std::invalid_argument when the vector or a row
    // does not have the first row's length, or a size reaches 2^31.
    [[nodiscard]] static std::vector<float> matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                                                 std::span<const float> vector);
};

}  // namespace sonavex
