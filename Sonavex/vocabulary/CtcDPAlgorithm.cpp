#include "Sonavex/vocabulary/CtcDPAlgorithm.h"

#include <algorithm>
#include <limits>

#include "Sonavex/vocabulary/ContextBiasingConstants.h"

namespace sonavex {

namespace {

// Unreached cells start at the most negative finite float rather than minus
// infinity, so that sums and comparisons with them stay ordinary numbers.
constexpr float kUnreached = std::numeric_limits<float>::lowest();

struct BestRow {
    std::size_t row = 0;
    float value = kUnreached;
};

// The first row in [firstRow, lastRow] with the largest value of the last
// column divided by `normaliser`; a later row wins only when strictly greater.
BestRow bestRow(const CtcDPTables& tables, std::size_t firstRow, std::size_t lastRow, float normaliser) {
    const std::size_t column = tables.dp.columns() - 1;
    BestRow best;
    for (std::size_t t = firstRow; t <= lastRow; ++t) {
        const float value = tables.dp(t, column) / normaliser;
        if (value > best.value) best = {t, value};
    }
    return best;
}

}  // namespace

CtcDPTables CtcDPAlgorithm::fillDPTable(Frames logProbs, std::span<const int> keywordTokens) {
    const std::size_t frameCount = logProbs.size();
    const std::size_t tokenCount = keywordTokens.size();
    CtcDPTables tables{CtcDPTable<float>(frameCount + 1, tokenCount + 1, kUnreached),
                       CtcDPTable<int>(frameCount + 1, tokenCount + 1, 0),
                       CtcDPTable<int>(frameCount + 1, tokenCount + 1, 0)};
    for (std::size_t t = 0; t <= frameCount; ++t) tables.dp(t, 0) = 0.0f;

    for (std::size_t t = 1; t <= frameCount; ++t) {
        const std::vector<float>& frame = logProbs[t - 1];
        const float* previousScores = &tables.dp(t - 1, 0);
        float* scores = &tables.dp(t, 0);
        const int* previousBacktrack = &tables.backtrack(t - 1, 0);
        int* backtrack = &tables.backtrack(t, 0);
        const int* previousLastMatch = &tables.lastMatch(t - 1, 0);
        int* lastMatch = &tables.lastMatch(t, 0);
        const auto advance = [&](std::size_t column, float value) {
            scores[column] = value;
            backtrack[column] = static_cast<int>(t - 1);
            lastMatch[column] = static_cast<int>(t);
        };
        const auto keepPrevious = [&](std::size_t column) {
            scores[column] = previousScores[column];
            backtrack[column] = previousBacktrack[column];
            lastMatch[column] = previousLastMatch[column];
        };
        for (std::size_t j = 0; j < tokenCount; ++j) {
            const int token = keywordTokens[j];
            const float advanced = previousScores[j];
            const float stayed = previousScores[j + 1];
            if (token == ContextBiasingConstants::wildcardTokenId) {
                const float value = advanced >= stayed ? advanced : stayed;
                if (value == advanced) {
                    advance(j + 1, value);
                } else {
                    keepPrevious(j + 1);
                }
            } else if (token >= 0 && static_cast<std::size_t>(token) < frame.size()) {
                const float p = frame[static_cast<std::size_t>(token)];
                const float candidate = std::max(p + advanced, p + stayed);
                if (stayed < candidate) {
                    advance(j + 1, candidate);
                } else {
                    keepPrevious(j + 1);
                }
            }
            // An unusable token leaves its cell unreached, so no alignment passes it.
        }
    }
    return tables;
}

int CtcDPAlgorithm::nonWildcardCount(std::span<const int> keywordTokens) noexcept {
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(),
                                          [](int token) { return token != ContextBiasingConstants::wildcardTokenId; }));
}

CtcDPAlgorithm::WordSpot CtcDPAlgorithm::ctcWordSpotConstrained(Frames logProbs, std::span<const int> keywordTokens,
                                                                int searchStartFrame, int searchEndFrame) {
    const int frameCount = static_cast<int>(logProbs.size());
    const int start = std::max(0, searchStartFrame);
    const int end = std::min(frameCount, searchEndFrame);
    const int tokenCount = static_cast<int>(keywordTokens.size());
    if (tokenCount == 0 || end <= start || end - start < tokenCount) {
        return {-std::numeric_limits<float>::infinity(), start, start};
    }

    const CtcDPTables tables = fillDPTable(
        logProbs.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), keywordTokens);
    const BestRow best =
        bestRow(tables, static_cast<std::size_t>(tokenCount), static_cast<std::size_t>(end - start), 1.0f);
    const int counted = nonWildcardCount(keywordTokens);
    const float score = counted >= 1 ? best.value / static_cast<float>(counted) : best.value;
    const auto column = static_cast<std::size_t>(tokenCount);
    return {score, start + tables.backtrack(best.row, column), start + tables.lastMatch(best.row, column)};
}

std::vector<CtcDPAlgorithm::WordSpot> CtcDPAlgorithm::ctcWordSpotMultiple(Frames logProbs,
                                                                          std::span<const int> keywordTokens,
                                                                          float minScore, bool mergeOverlap) {
    const std::size_t frameCount = logProbs.size();
    const std::size_t tokenCount = keywordTokens.size();
    if (tokenCount == 0 || frameCount == 0 || frameCount < tokenCount) return {};

    const CtcDPTables tables = fillDPTable(logProbs, keywordTokens);
    const int counted = nonWildcardCount(keywordTokens);
    const float normaliser = counted > 0 ? static_cast<float>(counted) : 1.0f;
    const auto normalised = [&](std::size_t t) { return tables.dp(t, tokenCount) / normaliser; };
    const auto spotAt = [&](std::size_t t, float score) {
        return WordSpot{score, tables.backtrack(t, tokenCount), tables.lastMatch(t, tokenCount)};
    };

    std::vector<WordSpot> detections;
    for (std::size_t t = tokenCount; t <= frameCount; ++t) {
        const float current = normalised(t);
        const float previous = t > tokenCount ? normalised(t - 1) : kUnreached;
        const float next = t < frameCount ? normalised(t + 1) : kUnreached;
        if (previous <= current && next < current && current >= minScore) detections.push_back(spotAt(t, current));
    }
    if (detections.empty()) {
        const BestRow best = bestRow(tables, tokenCount, frameCount, normaliser);
        if (best.value >= minScore) detections.push_back(spotAt(best.row, best.value));
    }
    if (!mergeOverlap) return detections;

    std::stable_sort(detections.begin(), detections.end(),
                     [](const WordSpot& a, const WordSpot& b) { return a.startFrame < b.startFrame; });
    std::vector<WordSpot> merged;
    for (const WordSpot& detection : detections) {
        if (!merged.empty() && merged.back().endFrame >= detection.startFrame) {
            WordSpot& last = merged.back();
            const bool laterWins = detection.score > last.score;
            last = {laterWins ? detection.score : last.score, laterWins ? detection.startFrame : last.startFrame,
                    std::max(last.endFrame, detection.endFrame)};
        } else {
            merged.push_back(detection);
        }
    }
    return merged;
}

}  // namespace sonavex
