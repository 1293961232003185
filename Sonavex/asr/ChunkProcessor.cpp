// Window geometry, per-window decoding and the merge of overlapping chunks.
#include "Sonavex/asr/ChunkProcessor.h"

#include <algorithm>
#include <cmath>

#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {
namespace {

constexpr std::int64_t kFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t kWindow = ASRConstants::maxModelSamples;
constexpr double kSecondsPerFrame = ASRConstants::secondsPerEncoderFrame;

using Token = ChunkProcessor::ChunkToken;

struct IndexedToken {
    std::size_t index;
    Token token;
    double start;
    double end;
};

double startOf(const Token& token) {
    return token.timestamp * kSecondsPerFrame;
}
double endOf(const Token& token) {
    return startOf(token) + kSecondsPerFrame;
}

bool matches(const IndexedToken& a, const IndexedToken& b, double tolerance) {
    return a.token.token == b.token.token && std::abs(a.start - b.start) < tolerance;
}

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

Pairs findBestContiguousPairs(const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right,
                              double tolerance) {
    Pairs best;
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (std::size_t j = 0; j < right.size(); ++j) {
            Pairs run;
            for (std::size_t k = 0; i + k < left.size() && j + k < right.size(); ++k) {
                if (!matches(left[i + k], right[j + k], tolerance)) break;
                run.emplace_back(i + k, j + k);
            }
            if (run.size() > best.size()) best = std::move(run);
        }
    }
    return best;
}

Pairs findLongestCommonSubsequencePairs(const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right,
                                        double tolerance) {
    const std::size_t rows = left.size();
    const std::size_t columns = right.size();
    std::vector<std::vector<int>> table(rows + 1, std::vector<int>(columns + 1, 0));
    for (std::size_t i = 1; i <= rows; ++i) {
        for (std::size_t j = 1; j <= columns; ++j) {
            table[i][j] = matches(left[i - 1], right[j - 1], tolerance) ? table[i - 1][j - 1] + 1
                                                                        : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    Pairs pairs;
    std::size_t i = rows;
    std::size_t j = columns;
    while (i > 0 && j > 0) {
        if (matches(left[i - 1], right[j - 1], tolerance)) {
            pairs.emplace_back(i - 1, j - 1);
            --i;
            --j;
        } else if (table[i - 1][j] > table[i][j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

std::vector<Token> mergeUsingMatches(const Pairs& matches, const std::vector<IndexedToken>& overlapLeft,
                                     const std::vector<IndexedToken>& overlapRight, const std::vector<Token>& left,
                                     const std::vector<Token>& right) {
    std::vector<Token> merged;
    const auto leftAt = [&](std::size_t k) { return overlapLeft[matches[k].first].index; };
    const auto rightAt = [&](std::size_t k) { return overlapRight[matches[k].second].index; };
    merged.insert(merged.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftAt(0)));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        merged.push_back(left[leftAt(k)]);
        if (k + 1 == matches.size()) break;
        const auto leftGap = std::span(left).subspan(leftAt(k) + 1, leftAt(k + 1) - leftAt(k) - 1);
        const auto rightGap = std::span(right).subspan(rightAt(k) + 1, rightAt(k + 1) - rightAt(k) - 1);
        const auto& gap = rightGap.size() > leftGap.size() ? rightGap : leftGap;
        merged.insert(merged.end(), gap.begin(), gap.end());
    }
    merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(rightAt(matches.size() - 1) + 1),
                  right.end());
    return merged;
}

}  // namespace

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, double overlapSeconds,
                               int melContextSamples)
    : sampleSource_(sampleSource),
      totalSamples_(totalSamples),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples) {}

std::int64_t ChunkProcessor::alignedChunkSamples() const noexcept {
    const std::int64_t chunk = std::max<std::int64_t>(kWindow - ASRConstants::melHopSize - melContextSamples_, kFrame);
    return chunk / kFrame * kFrame;
}

std::int64_t ChunkProcessor::overlapSamples() const noexcept {
    const std::int64_t requested = static_cast<std::int64_t>(overlapSeconds_ * ASRConstants::sampleRate);
    const std::int64_t capped = std::min(requested, alignedChunkSamples() / 2);
    return capped / kFrame * kFrame;
}

std::int64_t ChunkProcessor::strideSamples() const noexcept {
    return std::max(alignedChunkSamples() - overlapSamples(), kFrame) / kFrame * kFrame;
}

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::stop_token stop) const {
    TdtDecoderState state = [&] {
        try {
            return TdtDecoderState(manager.decoderLayers());
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("Failed to allocate decoder state: ") + error.what());
        }
    }();

    const std::int64_t chunkLength = alignedChunkSamples();
    const std::int64_t stride = strideSamples();
    std::vector<std::vector<Token>> chunks;
    std::vector<float> window;
    std::int64_t start = 0;
    while (totalSamples_ > 0) {
        platform::checkCancellation(stop);
        const std::int64_t end = start + chunkLength;
        const std::int64_t clampedEnd = std::min(end, totalSamples_);
        if (clampedEnd <= start) break;
        state.reset();

        const std::int64_t context = chunks.empty() ? 0 : melContextSamples_;
        const std::int64_t readStart = start - context;
        const std::int64_t readCount = clampedEnd - readStart;
        // Frames are counted from the first sample read, context included, so
        // a token keeps the same global frame in every window that sees it.
        window.assign(static_cast<std::size_t>(readCount), 0.0f);
        sampleSource_.copySamples(window, readStart, readCount);

        std::vector<Token> tokens;
        if (!window.empty()) {
            const auto read = static_cast<int>(window.size());
            if (window.size() < static_cast<std::size_t>(kWindow)) window.resize(kWindow, 0.0f);
            const int audioFrames = static_cast<int>((read - context + kFrame - 1) / kFrame);
            AsrManager::InferenceResult inference = manager.executeMLInferenceWithTimings(
                window, read, audioFrames, state, static_cast<int>(context / kFrame), end >= totalSamples_,
                static_cast<int>(readStart / kFrame), stop);
            const TdtHypothesis& hypothesis = inference.hypothesis;
            if (!hypothesis.ySequence.empty() && inference.encoderSequenceLength != 0) {
                const std::size_t count = hypothesis.ySequence.size();
                if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
                    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
                }
                const bool durationsFit = hypothesis.tokenDurations.size() == count;
                for (std::size_t i = 0; i < count; ++i) {
                    tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                                      durationsFit ? hypothesis.tokenDurations[i] : 0});
                }
            }
        }
        chunks.push_back(std::move(tokens));

        if (end >= totalSamples_) break;
        if (progressHandler) {
            double fraction = static_cast<double>(clampedEnd) / static_cast<double>(totalSamples_);
            fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
            progressHandler(fraction);
        }
        start += stride;
        if (start >= totalSamples_) break;
    }

    std::vector<Token> merged = chunks.empty() ? std::vector<Token>{} : chunks.front();
    for (std::size_t c = 1; c < chunks.size(); ++c) merged = mergeChunks(merged, chunks[c]);
    if (merged.size() > 1) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const Token& a, const Token& b) { return a.timestamp < b.timestamp; });
    }

    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const Token& token : merged) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    const bool isEmpty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence = manager.calculateConfidence(static_cast<int>(ids.size()), isEmpty, confidences);
    result.duration = static_cast<double>(totalSamples_) / manager.config().sampleRate;
    return result;
}

std::vector<Token> ChunkProcessor::mergeChunks(const std::vector<Token>& left, const std::vector<Token>& right) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = endOf(left.back());
    const double rightStart = startOf(right.front());
    if (leftEnd <= rightStart) {
        std::vector<Token> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (endOf(left[i]) > rightStart - overlapSeconds_)
            overlapLeft.push_back({i, left[i], startOf(left[i]), endOf(left[i])});
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (startOf(right[j]) < leftEnd + overlapSeconds_) {
            overlapRight.push_back({j, right[j], startOf(right[j]), endOf(right[j])});
        }
    }
    const double cutTime = (leftEnd + rightStart) / 2;
    const double tolerance = overlapSeconds_ * 0.5;

    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        Pairs pairs = findBestContiguousPairs(overlapLeft, overlapRight, tolerance);
        if (pairs.size() < overlapLeft.size() / 2)
            pairs = findLongestCommonSubsequencePairs(overlapLeft, overlapRight, tolerance);
        if (!pairs.empty()) return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right);
    }

    std::vector<Token> merged;
    for (const Token& token : left) {
        if (startOf(token) < cutTime) merged.push_back(token);
    }
    for (const Token& token : right) {
        if (startOf(token) >= cutTime) merged.push_back(token);
    }
    return merged;
}

}  // namespace sonavex
