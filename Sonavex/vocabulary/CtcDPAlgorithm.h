// Where, and how well, a keyword given as CTC token ids can be read out of a
// matrix of per-frame CTC log-probabilities. Each keyword token sits on one
// frame, in order, on strictly increasing frames; any number of frames may
// pass around them at no cost, blanks take no part, and the wildcard token
// matches any frame for free. The keyword spotter searches a whole matrix for
// its terms, the vocabulary rescorer a window of frames around a spoken word.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sonavex {

// One (T + 1) x (N + 1) table: row t covers the first t frames, column k the
// first k keyword tokens placed.
template <class Value>
class CtcDPTable {
public:
    CtcDPTable(std::size_t rows, std::size_t columns, Value initial)
        : columns_(columns), cells_(rows * columns, initial) {}

    [[nodiscard]] std::size_t rows() const noexcept { return columns_ == 0 ? 0 : cells_.size() / columns_; }
    [[nodiscard]] std::size_t columns() const noexcept { return columns_; }
    [[nodiscard]] Value& operator()(std::size_t row, std::size_t column) noexcept {
        return cells_[row * columns_ + column];
    }
    [[nodiscard]] const Value& operator()(std::size_t row, std::size_t column) const noexcept {
        return cells_[row * columns_ + column];
    }

private:
    std::size_t columns_;
    std::vector<Value> cells_;
};

struct CtcDPTables {
    // Scores; unreached cells hold the most negative finite float.
    CtcDPTable<float> dp;
    // The frame (0-based, within the given frames) on which the alignment
    // last advanced into the cell's column.
    CtcDPTable<int> backtrack;
    // That frame plus one.
    CtcDPTable<int> lastMatch;
};

struct CtcDPAlgorithm {
    CtcDPAlgorithm() = delete;

    // Each frame is indexed by token id; frames may differ in length, and a
    // token is usable on a frame only when it is below the frame's length.
    using Frames = std::span<const std::vector<float>>;

    struct WordSpot {
        float score = 0;
        int startFrame = 0;
        int endFrame = 0;
        bool operator==(const WordSpot&) const = default;
    };

    // Requires at least one frame and one token. A keyword token that is
    // negative (other than the wildcard) or not below a frame's length is
    // never placed on that frame. Among equally good alignments the earliest
    // is kept.
    [[nodiscard]] static CtcDPTables fillDPTable(Frames logProbs, std::span<const int> keywordTokens);

    [[nodiscard]] static int nonWildcardCount(std::span<const int> keywordTokens) noexcept;

    // The best alignment within frames [searchStartFrame, searchEndFrame),
    // clamped to the input, as frame numbers of the whole input. The score is
    // divided by the count of non-wildcard tokens (when there are any);
    // startFrame is the frame of the last keyword token and endFrame the one
    // after it. No alignment possible: (minus infinity, start, start).
    [[nodiscard]] static WordSpot ctcWordSpotConstrained(Frames logProbs, std::span<const int> keywordTokens,
                                                         int searchStartFrame, int searchEndFrame);

    // Detections over all frames whose normalised score reaches minScore: the
    // peaks of the best score over time, or else the best row. Overlapping
    // detections are merged when asked.
    [[nodiscard]] static std::vector<WordSpot> ctcWordSpotMultiple(Frames logProbs, std::span<const int> keywordTokens,
                                                                   float minScore, bool mergeOverlap);
};

}  // namespace sonavex
