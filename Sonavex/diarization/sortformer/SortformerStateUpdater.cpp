#include "Sonavex/diarization/sortformer/SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Sonavex/diarization/sortformer/SortformerError.h"

namespace sonavex {

namespace {

constexpr float ln2 = 0.6931472F;
constexpr float ln4 = 1.3862944F;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

std::string counts(std::int64_t required, std::int64_t available) {
    return std::to_string(required) + " > " + std::to_string(available);
}

std::int64_t size(std::span<const float> values) {
    return static_cast<std::int64_t>(values.size());
}

// A bounded list of the best (value, candidate) pairs, best first. A newcomer
// goes after every entry at least as good, and enters a full list only when
// strictly better than its last entry, so the earlier candidate wins ties.
class TopList {
public:
    explicit TopList(std::int64_t capacity) : capacity_(static_cast<std::size_t>(capacity)) {
        entries_.reserve(capacity_);
    }

    void offer(float value, std::int64_t candidate) {
        if (capacity_ == 0) return;
        if (entries_.size() == capacity_) {
            if (!(value > entries_.back().first)) return;
            entries_.pop_back();
        }
        const auto position = std::upper_bound(entries_.begin(), entries_.end(), value,
                                               [](float v, const auto& entry) { return v > entry.first; });
        entries_.insert(position, {value, candidate});
    }

    [[nodiscard]] const std::vector<std::pair<float, std::int64_t>>& entries() const noexcept { return entries_; }

private:
    std::size_t capacity_;
    std::vector<std::pair<float, std::int64_t>> entries_;
};

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const std::int64_t n0 = state.spkcacheLength;
    const std::int64_t f0 = state.fifoLength;
    const std::int64_t L = leftContext;
    const std::int64_t R = rightContext;

    if (f0 >= 1) {
        if (size(preds) < (n0 + f0) * S)
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           counts((n0 + f0) * S, size(preds)));
        const auto newest = preds.subspan(static_cast<std::size_t>(n0 * S), static_cast<std::size_t>(f0 * S));
        if (state.fifoPreds)
            state.fifoPreds->assign(newest.begin(), newest.end());
        else
            state.fifoPreds = std::vector<float>(newest.begin(), newest.end());
    }

    const std::int64_t frames = size(chunk) / D;
    const std::int64_t core = frames - L - R;
    // Contexts that outnumber the chunk's frames leave no frames of its own.
    if (L < 0 || R < 0 || core < 0)
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       counts((L + R) * D, size(chunk)));
    if (size(chunk) < (L + core) * D)
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       counts((L + core) * D, size(chunk)));

    const std::int64_t a = (n0 + f0 + L) * S;
    const std::int64_t b = (n0 + f0 + L + core) * S;
    const std::int64_t c = (n0 + f0 + L + core + R) * S;
    if (size(preds) < c) {
        if (size(preds) < b)
            throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                           counts(b, size(preds)));
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for tentative predictions in streaming update: " + counts(c, size(preds)));
    }
    std::vector<float> confirmed(preds.begin() + a, preds.begin() + b);
    std::vector<float> tentative(preds.begin() + b, preds.begin() + c);

    state.fifo.insert(state.fifo.end(), chunk.begin() + L * D, chunk.begin() + (L + core) * D);
    state.fifoLength = f0 + core;
    if (state.fifoPreds)
        state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());
    else {
        state.fifoPreds.emplace();
        state.fifoPreds->reserve(static_cast<std::size_t>((config_.fifoLen + config_.chunkLen) * S));
        state.fifoPreds->assign(confirmed.begin(), confirmed.end());
    }

    if (state.fifoLength > config_.fifoLen) {
        const std::int64_t k = state.fifoLength;
        const std::int64_t pop = std::min(k, std::max(config_.spkcacheUpdatePeriod, k - config_.fifoLen));
        const auto poppedEmbs = std::span<const float>(state.fifo).first(static_cast<std::size_t>(pop * D));
        const auto poppedPreds = std::span<const float>(*state.fifoPreds).first(static_cast<std::size_t>(pop * S));
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);

        state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
        state.spkcacheLength += pop;
        const bool overfull = state.spkcacheLength > config_.spkcacheLen;
        if (state.spkcachePreds) {
            state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        } else if (overfull) {
            // The cache's predictions are not kept until the first compression
            // needs them: the model's current opinion of the frames cached
            // before this chunk stands in for them.
            std::vector<float> cachePreds;
            cachePreds.reserve(static_cast<std::size_t>((config_.spkcacheLen + config_.spkcacheUpdatePeriod) * S));
            cachePreds.assign(preds.begin(), preds.begin() + n0 * S);
            cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
            state.spkcachePreds = std::move(cachePreds);
        }
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);
        state.fifoLength -= pop;
        if (overfull) compressSpkcache(state);
    }

    return {std::move(confirmed), std::move(tentative), S};
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float sum = 0.0F;
        for (std::int64_t s = 0; s < S && i * S + s < size(preds); ++s)
            sum += preds[static_cast<std::size_t>(i * S + s)];
        if (!(sum < config_.silenceThreshold)) continue;
        const float n = static_cast<float>(state.silenceFrameCount);
        const std::int64_t width =
            std::min<std::int64_t>(D, static_cast<std::int64_t>(state.meanSilenceEmbedding.size()));
        for (std::int64_t j = 0; j < width && i * D + j < size(embs); ++j) {
            float& mean = state.meanSilenceEmbedding[static_cast<std::size_t>(j)];
            mean = (mean * n + embs[static_cast<std::size_t>(i * D + j)]) / (n + 1.0F);
        }
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const std::int64_t N = state.spkcacheLength;
    const std::int64_t C = config_.spkcacheLen;
    const std::int64_t Z = config_.spkcacheSilFramesPerSpk;
    const std::vector<float>& cachePreds = *state.spkcachePreds;

    const float share = static_cast<float>(C / S - Z);
    const auto strongK = static_cast<std::int64_t>(share * config_.strongBoostRate);
    const auto weakK = static_cast<std::int64_t>(share * config_.weakBoostRate);
    const auto minPos = static_cast<std::int64_t>(share * config_.minPosScoresRate);

    std::vector<float> scores = disableLowScores(cachePreds, getLogPredScores(cachePreds, N), N, minPos);
    for (std::int64_t i = C * S; i < N * S; ++i) scores[static_cast<std::size_t>(i)] += config_.scoresBoostLatest;
    if (S >= 1 && N >= 1 && strongK >= 1) boostTopKScores(scores, N, std::min(N, strongK), ln4);
    if (S >= 1 && N >= 1 && weakK >= 1) boostTopKScores(scores, N, std::min(N, weakK), ln2);
    scores.resize(static_cast<std::size_t>((N + Z) * S), std::numeric_limits<float>::infinity());

    const auto [indices, isDisabled] = getTopKIndices(scores, N + Z, C);
    // The new cache keeps the room for the next update period, so the moves
    // until the next compression append without reallocating.
    std::vector<float> embeddings;
    embeddings.reserve(static_cast<std::size_t>((C + config_.spkcacheUpdatePeriod) * D));
    embeddings.resize(static_cast<std::size_t>(C * D), 0.0F);
    std::vector<float> predictions;
    predictions.reserve(static_cast<std::size_t>((C + config_.spkcacheUpdatePeriod) * S));
    predictions.resize(static_cast<std::size_t>(C * S), 0.0F);
    const std::size_t silenceWidth = std::min(static_cast<std::size_t>(D), state.meanSilenceEmbedding.size());
    for (std::int64_t j = 0; j < C; ++j) {
        float* slot = embeddings.data() + j * D;
        if (isDisabled[static_cast<std::size_t>(j)]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), silenceWidth, slot);
            continue;
        }
        const std::int64_t f = indices[static_cast<std::size_t>(j)];
        std::copy_n(state.spkcache.begin() + f * D, D, slot);
        std::copy_n(cachePreds.begin() + f * S, S, predictions.begin() + j * S);
    }
    state.spkcache = std::move(embeddings);
    state.spkcacheLength = C;
    state.spkcachePreds = std::move(predictions);
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            std::int64_t frameCount) const {
    const std::int64_t S = config_.numSpeakers;
    const float t = config_.predScoreThreshold;
    const std::size_t count = static_cast<std::size_t>(frameCount * S);
    std::vector<float> scores(count);
    std::vector<float> complement(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float p = preds[i];
        complement[i] = std::log1p(-std::clamp(p, 0.0F, 1.0F - t));
        scores[i] = std::log(std::clamp(p, t, std::numeric_limits<float>::max())) - complement[i] + ln2;
    }
    for (std::int64_t f = 0; f < frameCount; ++f) {
        float sum = 0.0F;
        for (std::int64_t s = 0; s < S; ++s) sum += complement[static_cast<std::size_t>(f * S + s)];
        for (std::int64_t s = 0; s < S; ++s) scores[static_cast<std::size_t>(f * S + s)] += sum;
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                            std::int64_t frameCount, std::int64_t minPosScores) const {
    const std::int64_t S = config_.numSpeakers;
    std::vector<std::int64_t> positive(static_cast<std::size_t>(S), 0);
    for (std::int64_t f = 0; f < frameCount; ++f)
        for (std::int64_t s = 0; s < S; ++s) {
            const auto i = static_cast<std::size_t>(f * S + s);
            if (preds[i] > 0.5F && scores[i] > 0.0F) ++positive[static_cast<std::size_t>(s)];
        }
    for (std::int64_t f = 0; f < frameCount; ++f)
        for (std::int64_t s = 0; s < S; ++s) {
            const auto i = static_cast<std::size_t>(f * S + s);
            if (preds[i] <= 0.5F || (scores[i] <= 0.0F && positive[static_cast<std::size_t>(s)] >= minPosScores))
                scores[i] = negativeInfinity;
        }
    return scores;
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float increment) const {
    const std::int64_t S = config_.numSpeakers;
    for (std::int64_t s = 0; s < S; ++s) {
        TopList best(k);
        for (std::int64_t f = 0; f < frameCount; ++f) {
            const float value = scores[static_cast<std::size_t>(f * S + s)];
            if (value != negativeInfinity) best.offer(value, f);
        }
        for (const auto& [value, f] : best.entries()) scores[static_cast<std::size_t>(f * S + s)] += increment;
    }
}

std::pair<std::vector<std::int64_t>, std::vector<bool>> SortformerStateUpdater::getTopKIndices(
    std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const {
    if (k < 1) return {};
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t F = frameCount;
    const std::int64_t realFrames = F - config_.spkcacheSilFramesPerSpk;
    const std::int64_t M = config_.maxIndex;
    TopList best(std::min(F * S, k));
    for (std::int64_t s = 0; s < S; ++s)
        for (std::int64_t f = 0; f < F; ++f) best.offer(scores[static_cast<std::size_t>(f * S + s)], s * F + f);

    std::vector<std::int64_t> indices(static_cast<std::size_t>(k), M);
    std::size_t next = 0;
    for (const auto& [value, candidate] : best.entries()) indices[next++] = value == negativeInfinity ? M : candidate;
    std::sort(indices.begin(), indices.end());

    std::vector<bool> isDisabled(indices.size());
    for (std::size_t j = 0; j < indices.size(); ++j) {
        isDisabled[j] = indices[j] == M;
        if (!isDisabled[j]) {
            indices[j] %= F;
            if (indices[j] >= realFrames) isDisabled[j] = true;
        }
        if (isDisabled[j]) indices[j] = 0;
    }
    return {std::move(indices), std::move(isDisabled)};
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(), [](float x) { return 1.0F / (1.0F + std::exp(-x)); });
    return result;
}

}  // namespace sonavex
