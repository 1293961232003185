// The dense row-major float matrix the LS-EEND diarizer passes around per
// frame: spliced features, logits and speaker probabilities, one row per
// frame. Copies share their storage until one of them is written, so handing
// results between the engine, the session and the timeline costs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonavex {

class LSEENDMatrix {
public:
    // An empty matrix of no columns.
    LSEENDMatrix();
    // Throws LSEENDError::invalidMatrixShape for a negative dimension, then
    // for a value count other than rows × columns.
    LSEENDMatrix(std::int64_t rows, std::int64_t columns, std::vector<float> values);
    // For callers that already hold rows × columns values.
    static LSEENDMatrix validating(std::int64_t rows, std::int64_t columns, std::vector<float> values);
    [[nodiscard]] static LSEENDMatrix zeros(std::int64_t rows, std::int64_t columns);
    [[nodiscard]] static LSEENDMatrix empty(std::int64_t columns);

    [[nodiscard]] std::int64_t rows() const noexcept { return rows_; }
    [[nodiscard]] std::int64_t columns() const noexcept { return columns_; }
    [[nodiscard]] const std::vector<float>& values() const noexcept { return *values_; }
    // Replaces the values with as many new ones.
    void setValues(std::vector<float> values);
    [[nodiscard]] bool isEmpty() const noexcept { return rows_ == 0 || columns_ == 0 || values_->empty(); }

    [[nodiscard]] float operator()(std::int64_t row, std::int64_t column) const;
    void set(std::int64_t row, std::int64_t column, float value);
    [[nodiscard]] std::span<const float> row(std::int64_t index) const;

    [[nodiscard]] LSEENDMatrix prefixingColumns(std::int64_t count) const;
    [[nodiscard]] std::vector<std::vector<float>> rowMajorRows() const;
    [[nodiscard]] LSEENDMatrix appendingRows(const LSEENDMatrix& other) const;
    [[nodiscard]] LSEENDMatrix droppingFirstRows(std::int64_t count) const;
    [[nodiscard]] LSEENDMatrix slicingRows(std::int64_t start, std::int64_t end) const;
    [[nodiscard]] LSEENDMatrix applyingSigmoid() const;

    // True when both copies read the same storage (nothing was written since
    // one was made from the other).
    [[nodiscard]] bool sharesStorageWith(const LSEENDMatrix& other) const noexcept { return values_ == other.values_; }

    bool operator==(const LSEENDMatrix& other) const;

private:
    struct Unchecked {};
    LSEENDMatrix(Unchecked, std::int64_t rows, std::int64_t columns,
                 std::shared_ptr<std::vector<float>> values) noexcept;
    [[nodiscard]] std::size_t flatIndex(std::int64_t row, std::int64_t column) const;

    std::int64_t rows_ = 0;
    std::int64_t columns_ = 0;
    std::shared_ptr<std::vector<float>> values_;
};

}  // namespace sonavex
