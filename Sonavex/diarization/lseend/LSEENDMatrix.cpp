// Row operations of the LS-EEND matrix over its shared row-major storage.
#include "Sonavex/diarization/lseend/LSEENDMatrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "Sonavex/diarization/lseend/LSEENDError.h"

namespace sonavex {

namespace {

// rows × columns in plain decimal, even where the product leaves 64 bits.
std::string productText(std::int64_t rows, std::int64_t columns) {
    unsigned __int128 product = static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(columns);
    if (product == 0) return "0";
    std::string digits;
    while (product > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(product % 10)));
        product /= 10;
    }
    return digits;
}

}  // namespace

LSEENDMatrix::LSEENDMatrix() : values_(std::make_shared<std::vector<float>>()) {}

LSEENDMatrix::LSEENDMatrix(Unchecked, std::int64_t rows, std::int64_t columns,
                           std::shared_ptr<std::vector<float>> values) noexcept
    : rows_(rows), columns_(columns), values_(std::move(values)) {}

LSEENDMatrix::LSEENDMatrix(std::int64_t rows, std::int64_t columns, std::vector<float> values) {
    if (rows < 0 || columns < 0) throw LSEENDError::invalidMatrixShape("Negative dimensions are not supported.");
    const unsigned __int128 expected = static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(columns);
    if (expected != static_cast<unsigned __int128>(values.size()))
        throw LSEENDError::invalidMatrixShape("Expected " + productText(rows, columns) + " values, received " +
                                              std::to_string(values.size()) + ".");
    rows_ = rows;
    columns_ = columns;
    values_ = std::make_shared<std::vector<float>>(std::move(values));
}

LSEENDMatrix LSEENDMatrix::validating(std::int64_t rows, std::int64_t columns, std::vector<float> values) {
    return {Unchecked{}, rows, columns, std::make_shared<std::vector<float>>(std::move(values))};
}

LSEENDMatrix LSEENDMatrix::zeros(std::int64_t rows, std::int64_t columns) {
    assert(rows >= 0 && columns >= 0);
    return validating(rows, columns, std::vector<float>(static_cast<std::size_t>(rows * columns), 0.0f));
}

LSEENDMatrix LSEENDMatrix::empty(std::int64_t columns) {
    return validating(0, columns, {});
}

void LSEENDMatrix::setValues(std::vector<float> values) {
    assert(values.size() == values_->size());
    values_ = std::make_shared<std::vector<float>>(std::move(values));
}

std::size_t LSEENDMatrix::flatIndex(std::int64_t row, std::int64_t column) const {
    const auto index = static_cast<std::size_t>(row * columns_ + column);
    assert(row >= 0 && column >= 0 && index < values_->size());
    return index;
}

float LSEENDMatrix::operator()(std::int64_t row, std::int64_t column) const {
    return (*values_)[flatIndex(row, column)];
}

void LSEENDMatrix::set(std::int64_t row, std::int64_t column, float value) {
    const std::size_t index = flatIndex(row, column);
    // Other copies keep what they saw.
    if (values_.use_count() > 1) values_ = std::make_shared<std::vector<float>>(*values_);
    (*values_)[index] = value;
}

std::span<const float> LSEENDMatrix::row(std::int64_t index) const {
    assert(index >= 0 && index < rows_);
    return std::span<const float>(*values_).subspan(static_cast<std::size_t>(index * columns_),
                                                    static_cast<std::size_t>(columns_));
}

LSEENDMatrix LSEENDMatrix::prefixingColumns(std::int64_t count) const {
    const std::int64_t kept = std::min(std::max<std::int64_t>(count, 0), columns_);
    if (kept == columns_) return *this;
    if (rows_ <= 0) return empty(kept);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(rows_ * kept));
    for (std::int64_t r = 0; r < rows_; ++r) {
        const auto first = values_->begin() + static_cast<std::ptrdiff_t>(r * columns_);
        values.insert(values.end(), first, first + static_cast<std::ptrdiff_t>(kept));
    }
    return validating(rows_, kept, std::move(values));
}

std::vector<std::vector<float>> LSEENDMatrix::rowMajorRows() const {
    std::vector<std::vector<float>> result;
    if (rows_ <= 0 || columns_ <= 0) return result;
    result.reserve(static_cast<std::size_t>(rows_));
    for (std::int64_t r = 0; r < rows_; ++r) {
        const auto first = row(r);
        result.emplace_back(first.begin(), first.end());
    }
    return result;
}

LSEENDMatrix LSEENDMatrix::appendingRows(const LSEENDMatrix& other) const {
    if (isEmpty()) return other;
    if (other.isEmpty()) return *this;
    assert(columns_ == other.columns_);
    std::vector<float> values;
    values.reserve(values_->size() + other.values_->size());
    values.insert(values.end(), values_->begin(), values_->end());
    values.insert(values.end(), other.values_->begin(), other.values_->end());
    return validating(rows_ + other.rows_, columns_, std::move(values));
}

LSEENDMatrix LSEENDMatrix::droppingFirstRows(std::int64_t count) const {
    if (count <= 0) return *this;
    return slicingRows(std::min(count, rows_), rows_);
}

LSEENDMatrix LSEENDMatrix::slicingRows(std::int64_t start, std::int64_t end) const {
    const std::int64_t first = std::max<std::int64_t>(0, std::min(start, rows_));
    const std::int64_t last = std::max(first, std::min(end, rows_));
    if (first >= last) return empty(columns_);
    if (first == 0 && last == rows_) return *this;
    const auto begin = values_->begin() + static_cast<std::ptrdiff_t>(first * columns_);
    const auto stop = values_->begin() + static_cast<std::ptrdiff_t>(last * columns_);
    return validating(last - first, columns_, std::vector<float>(begin, stop));
}

LSEENDMatrix LSEENDMatrix::applyingSigmoid() const {
    std::vector<float> values(values_->size());
    std::transform(values_->begin(), values_->end(), values.begin(),
                   [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return validating(rows_, columns_, std::move(values));
}

bool LSEENDMatrix::operator==(const LSEENDMatrix& other) const {
    return rows_ == other.rows_ && columns_ == other.columns_ && *values_ == *other.values_;
}

}  // namespace sonavex
