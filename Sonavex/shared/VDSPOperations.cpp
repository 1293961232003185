// The vector routines, each a few whole-vector BLAS or Eigen calls.
#include "Sonavex/shared/VDSPOperations.h"

#include <cblas.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace sonavex {

namespace {

constexpr std::size_t kBlasLimit = 2147483648u;  // sizes BLAS's 32-bit integers can carry: below 2^31

using ConstVector = Eigen::Map<const Eigen::ArrayXf>;

}  // namespace

std::vector<float> VDSPOperations::l2Normalize(std::span<const float> vector) {
    if (vector.empty()) return {};
    const ConstVector values(vector.data(), static_cast<Eigen::Index>(vector.size()));
    const float norm = std::sqrt(values.square().sum());
    // std::max keeps a NaN norm, so NaN input gives NaN output.
    const float scale = 1.0f / std::max(norm, 1e-12f);
    std::vector<float> result(vector.size());
    Eigen::Map<Eigen::ArrayXf>(result.data(), static_cast<Eigen::Index>(result.size())) = values * scale;
    return result;
}

float VDSPOperations::logSumExp(std::span<const float> vector) {
    if (vector.empty()) return -std::numeric_limits<float>::infinity();
    const ConstVector values(vector.data(), static_cast<Eigen::Index>(vector.size()));
    const float maximum = values.maxCoeff();
    const float total = (values - maximum).exp().sum();
    return maximum + std::log(total);
}

std::vector<float> VDSPOperations::matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                                        std::span<const float> vector) {
    if (matrix.empty()) return {};
    const std::size_t rows = matrix.size();
    const std::size_t columns = matrix.front().size();
    if (vector.size() != columns) {
        throw std::invalid_argument("matrixVectorMultiply: the vector has " + std::to_string(vector.size()) +
                                    " values but the rows have " + std::to_string(columns));
    }
    for (const auto& row : matrix) {
        if (row.size() != columns) throw std::invalid_argument("matrixVectorMultiply: rows of unequal length");
    }
    if (rows >= kBlasLimit || columns >= kBlasLimit) {
        throw std::invalid_argument("matrixVectorMultiply: sizes of 2^31 or more are not supported");
    }
    std::vector<float> result(rows, 0.0f);
    if (columns == 0) return result;
    std::vector<float> block;
    block.reserve(rows * columns);
    for (const auto& row : matrix) block.insert(block.end(), row.begin(), row.end());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(columns), 1.0f, block.data(),
                static_cast<int>(columns), vector.data(), 1, 0.0f, result.data(), 1);
    return result;
}

}  // namespace sonavex
