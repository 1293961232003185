// The embedding stage of offline diarization: windows cut from the recording
// as their segmentation chunks arrive, FBank batches, one mask per local
// speaker, resampled to the embedding model's frames, one embedding per mask
// and PLDA projections in batches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "Sonavex/diarization/offline/OfflineChunkBatchInfo.h"
#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "Sonavex/diarization/offline/ProfilingLog.h"
#include "Sonavex/diarization/offline/WeightInterpolation.h"
#include "Sonavex/shared/ArrayAudioSampleSource.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {

namespace {

using Clock = std::chrono::steady_clock;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Mask values at or below this count as silence when a mask's span is found
// and when frames are checked for overlap.
constexpr float activeMaskValue = 0.001f;
// 2^63, the first double past the signed 64-bit range.
constexpr double sampleIndexLimit = 9223372036854775808.0;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string perItem(double total, std::int64_t count) {
    return formatted("%.3f", count > 0 ? total / static_cast<double>(count) : 0.0);
}

bool isSampleIndex(double value) {
    return std::isfinite(value) && value > -sampleIndexLimit && value < sampleIndexLimit;
}

class ExtractionRun {
public:
    ExtractionRun(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& source, const AppLogger& logger,
                  std::stop_token stop)
        : extractor_(extractor),
          config_(extractor.config()),
          source_(source),
          logger_(logger),
          stop_(std::move(stop)),
          limit_(static_cast<std::size_t>(extractor.modelBatchLimit())),
          totalSamples_(source.sampleCount()) {
        const double length =
            config_.segmentation.windowDurationSeconds * static_cast<double>(config_.segmentation.sampleRate);
        windowLengthValid_ = isSampleIndex(length) && std::trunc(length) >= 1;
        if (windowLengthValid_) {
            windowLength_ = static_cast<std::int64_t>(length);
            // Only the model's input length of each window ever reaches the
            // model, so the buffer needs no more than that.
            buffer_.resize(static_cast<std::size_t>(std::min(windowLength_, extractor.audioSampleCount())));
        }
        audioArrays_.reserve(limit_);
        infos_.reserve(limit_);
        pendingEmbeddings_.reserve(limit_);
        pending_.reserve(limit_);
    }

    std::vector<TimedEmbedding> run(SegmentationChunkStream& stream) {
        try {
            extractor_.performEmbeddingWarmup();
        } catch (const std::exception& error) {
            logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
        }
        while (true) {
            std::optional<SegmentationChunk> chunk = stream.next(stop_);
            if (!chunk) break;
            platform::checkCancellation(stop_);
            queueWindow(std::move(*chunk));
        }
        flushFbankBatch();
        if (!pending_.empty()) flushPlda();
        logSummary();
        return std::move(results_);
    }

private:
    void queueWindow(SegmentationChunk chunk) {
        const auto frames = static_cast<std::int64_t>(chunk.speakerWeights.size());
        if (frames == 0) return;
        const double windowDuration = config_.segmentation.windowDurationSeconds;
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : windowDuration * static_cast<double>(chunk.chunkIndex);
        const double frameDuration =
            chunk.frameDuration > 0 ? chunk.frameDuration : windowDuration / static_cast<double>(frames);

        if (!windowLengthValid_) {
            logger_.debug("Skipping chunk " + std::to_string(chunk.chunkIndex) +
                          ": window length is not a usable sample count");
            return;
        }
        const double position = std::round(offset * static_cast<double>(config_.segmentation.sampleRate));
        if (!isSampleIndex(position)) {
            logger_.debug("Skipping chunk " + std::to_string(chunk.chunkIndex) +
                          ": start sample is not a usable sample index");
            return;
        }
        const std::int64_t start = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0, totalSamples_);
        const std::int64_t end = totalSamples_ - start < windowLength_ ? totalSamples_ : start + windowLength_;
        if (end <= start) return;

        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        source_.copySamples(buffer_, start, windowLength_);
        const MLMultiArray audio = extractor_.memoryOptimizer().createAlignedArray(extractor_.fbankInputShape(),
                                                                                   MLMultiArrayDataType::float32);
        const std::int64_t copied = std::min(
            {extractor_.audioSampleCount(), end - start, audio.count(), static_cast<std::int64_t>(buffer_.size())});
        extractor_.memoryOptimizer().optimizedCopy(
            std::span<const float>(buffer_).first(static_cast<std::size_t>(copied)), audio, 0, false);

        ++windows_;
        audioArrays_.push_back(audio);
        infos_.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        if (audioArrays_.size() >= limit_) flushFbankBatch();
    }

    void flushFbankBatch() {
        if (audioArrays_.empty()) return;
        const Clock::time_point began = Clock::now();
        const std::vector<MLMultiArray> features = extractor_.runFbankBatch(audioArrays_);
        fbankTime_ += Clock::now() - began;
        ++fbankBatches_;
        if (features.size() != infos_.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(infos_.size()) + ")");
        for (std::size_t i = 0; i < features.size(); ++i) embedWindow(features[i], infos_[i]);
        audioArrays_.clear();
        infos_.clear();
    }

    // Row s of the transposed buffer is local speaker s's mask over the window's frames.
    MLMultiArray transposedWeights(const std::vector<std::vector<float>>& weights, std::int64_t frames,
                                   std::int64_t speakers) {
        ANEMemoryOptimizer& pool = extractor_.memoryOptimizer();
        const std::string f = std::to_string(frames);
        const std::string s = std::to_string(speakers);
        const MLMultiArray rowMajor = pool.getPooledBuffer("offline_embedding_row_major_" + f + "_" + s,
                                                           {frames, speakers}, MLMultiArrayDataType::float32);
        const MLMultiArray transposed = pool.getPooledBuffer("offline_embedding_transposed_" + s + "_" + f,
                                                             {speakers, frames}, MLMultiArrayDataType::float32);
        rowMajor.fillZero();
        float* const rows = rowMajor.data<float>();
        const std::int64_t rowStride = rowMajor.strides()[0];
        const std::int64_t columnStride = rowMajor.strides()[1];
        for (std::int64_t t = 0; t < frames; ++t) {
            const std::vector<float>& row = weights[static_cast<std::size_t>(t)];
            // A ragged row from outside keeps zeros where it has no value.
            const auto count = std::min(speakers, static_cast<std::int64_t>(row.size()));
            for (std::int64_t k = 0; k < count; ++k)
                rows[t * rowStride + k * columnStride] = row[static_cast<std::size_t>(k)];
        }
        float* const columns = transposed.data<float>();
        const std::int64_t speakerStride = transposed.strides()[0];
        const std::int64_t frameStride = transposed.strides()[1];
        for (std::int64_t k = 0; k < speakers; ++k)
            for (std::int64_t t = 0; t < frames; ++t)
                columns[k * speakerStride + t * frameStride] = rows[t * rowStride + k * columnStride];
        return transposed;
    }

    const WeightInterpolation::InterpolationCoefficients& coefficients(std::int64_t frames) {
        auto found = interpolations_.find(frames);
        if (found == interpolations_.end())
            found = interpolations_
                        .emplace(frames,
                                 WeightInterpolation::InterpolationCoefficients(frames, extractor_.weightFrameCount()))
                        .first;
        return found->second;
    }

    void embedWindow(const MLMultiArray& features, const OfflineChunkBatchInfo& info) {
        const auto frames = static_cast<std::int64_t>(info.speakerWeights.size());
        if (frames == 0) return;
        const auto speakers = static_cast<std::int64_t>(info.speakerWeights.front().size());
        if (speakers == 0) return;

        const float minimumActiveWeight =
            info.frameDuration > 0
                ? static_cast<float>(
                      std::max(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
                : 1.0f;
        std::vector<bool> overlapped(static_cast<std::size_t>(frames), false);
        if (config_.embedding.excludeOverlap) {
            for (std::size_t t = 0; t < overlapped.size(); ++t) {
                const auto& row = info.speakerWeights[t];
                const auto active =
                    std::count_if(row.begin(), row.begin() + std::min<std::ptrdiff_t>(speakers, std::ssize(row)),
                                  [](float value) { return value > activeMaskValue; });
                overlapped[t] = active >= 2;
            }
        }
        const MLMultiArray transposed = transposedWeights(info.speakerWeights, frames, speakers);
        const float* const columns = transposed.data<float>();
        const std::int64_t speakerStride = transposed.strides()[0];
        const std::int64_t frameStride = transposed.strides()[1];

        std::vector<float> fullMask(static_cast<std::size_t>(frames));
        std::vector<float> cleanMask(static_cast<std::size_t>(frames));
        for (std::int64_t s = 0; s < speakers; ++s) {
            const Clock::time_point began = Clock::now();
            ++speakerEvaluations_;
            float fullSum = 0;
            for (std::int64_t t = 0; t < frames; ++t) {
                fullMask[static_cast<std::size_t>(t)] = columns[s * speakerStride + t * frameStride];
                fullSum += fullMask[static_cast<std::size_t>(t)];
            }
            if (!(fullSum > 0)) {
                ++emptyMasks_;
                maskPreparationTime_ += Clock::now() - began;
                continue;
            }
            float cleanSum = 0;
            for (std::size_t t = 0; t < cleanMask.size(); ++t) {
                cleanMask[t] = overlapped[t] ? 0.0f : fullMask[t];
                cleanSum += cleanMask[t];
            }
            const bool clean = cleanSum >= minimumActiveWeight;
            if (!clean) ++fallbackMasks_;
            const std::vector<float>& chosen = clean ? cleanMask : fullMask;
            const float chosenSum = clean ? cleanSum : fullSum;
            const Clock::time_point prepared = Clock::now();
            maskPreparationTime_ += prepared - began;

            std::vector<float> resampled =
                frames == extractor_.weightFrameCount() ? chosen : coefficients(frames).interpolate(chosen);
            float resampledSum = 0;
            for (const float value : resampled) resampledSum += value;
            const Clock::time_point resampledAt = Clock::now();
            resamplingTime_ += resampledAt - prepared;
            if (resampled.empty() || !(resampledSum > 0)) {
                ++emptyMasks_;
                continue;
            }

            const MLMultiArray weightsInput = extractor_.prepareWeightsInput(resampled);
            std::vector<float> embedding = extractor_.runEmbeddingModel(features, weightsInput);
            embeddingTime_ += Clock::now() - resampledAt;

            std::int64_t startFrame = 0;
            std::int64_t endFrame = -1;
            for (std::int64_t t = 0; t < frames; ++t) {
                if (chosen[static_cast<std::size_t>(t)] > activeMaskValue) {
                    if (endFrame < 0) startFrame = t;
                    endFrame = t;
                }
            }
            if (endFrame < 0) endFrame = startFrame;
            ++validMasks_;
            activeWeightSum_ += chosenSum;

            OfflineEmbeddingPending pending;
            pending.chunkIndex = info.chunkIndex;
            pending.speakerIndex = s;
            pending.startFrame = startFrame;
            pending.endFrame = endFrame;
            pending.frameWeights = chosen;
            pending.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
            pending.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
            pendingEmbeddings_.push_back(embedding);
            pending.embedding256 = std::move(embedding);
            pending_.push_back(std::move(pending));
            if (pending_.size() >= limit_) flushPlda();
        }
    }

    void flushPlda() {
        const Clock::time_point began = Clock::now();
        std::vector<std::vector<double>> vectors = extractor_.pldaTransform().transform(pendingEmbeddings_, stop_);
        pldaTime_ += Clock::now() - began;
        pldaVectors_ += static_cast<std::int64_t>(vectors.size());
        ++pldaBatches_;
        std::vector<TimedEmbedding> completed =
            OfflineEmbeddingExtractor::completedEmbeddings(std::move(pending_), std::move(vectors));
        for (TimedEmbedding& embedding : completed) results_.push_back(std::move(embedding));
        pending_.clear();
        pending_.reserve(limit_);
        pendingEmbeddings_.clear();
    }

    void logSummary() const {
        if (validMasks_ == 0) {
            logger_.debug("Embedding extractor produced no valid speaker masks");
        } else {
            logger_.debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                          formatted("%.2f", activeWeightSum_ / static_cast<double>(validMasks_)) + ", fallbackMasks=" +
                          std::to_string(fallbackMasks_) + ", emptyMasks=" + std::to_string(emptyMasks_) + ")");
        }
        if (windows_ == 0 && speakerEvaluations_ == 0 && pldaVectors_ == 0) return;
        const double fbank = milliseconds(fbankTime_);
        const double masks = milliseconds(maskPreparationTime_);
        const double resampling = milliseconds(resamplingTime_);
        const double embedding = milliseconds(embeddingTime_);
        const double plda = milliseconds(pldaTime_);
        const std::string line =
            "Embedding timings: fbankTotal=" + formatted("%.2f", fbank) + "ms (perWindow=" + perItem(fbank, windows_) +
            "ms), maskPrepTotal=" + formatted("%.2f", masks) + "ms (perEval=" + perItem(masks, speakerEvaluations_) +
            "ms), resampleTotal=" + formatted("%.2f", resampling) + "ms (perValid=" + perItem(resampling, validMasks_) +
            "ms), embeddingTotal=" + formatted("%.2f", embedding) + "ms (perValid=" + perItem(embedding, validMasks_) +
            "ms), pldaTotal=" + formatted("%.2f", plda) + "ms (perValid=" + perItem(plda, validMasks_) +
            "ms), batches(fbank=" + std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
        logger_.debug(line);
        OfflineEmbeddingExtractor::emitProfileLog(line);
    }

    const OfflineEmbeddingExtractor& extractor_;
    const OfflineDiarizerConfig& config_;
    const AudioSampleSource& source_;
    const AppLogger& logger_;
    std::stop_token stop_;
    std::size_t limit_;
    std::int64_t totalSamples_;
    bool windowLengthValid_ = false;
    std::int64_t windowLength_ = 0;
    std::vector<float> buffer_;
    std::map<std::int64_t, WeightInterpolation::InterpolationCoefficients> interpolations_;

    std::vector<MLMultiArray> audioArrays_;
    std::vector<OfflineChunkBatchInfo> infos_;
    std::vector<std::vector<float>> pendingEmbeddings_;
    std::vector<OfflineEmbeddingPending> pending_;
    std::vector<TimedEmbedding> results_;

    std::int64_t windows_ = 0;
    std::int64_t speakerEvaluations_ = 0;
    std::int64_t validMasks_ = 0;
    std::int64_t fallbackMasks_ = 0;
    std::int64_t emptyMasks_ = 0;
    std::int64_t fbankBatches_ = 0;
    std::int64_t pldaVectors_ = 0;
    std::int64_t pldaBatches_ = 0;
    double activeWeightSum_ = 0;
    Clock::duration fbankTime_{};
    Clock::duration maskPreparationTime_{};
    Clock::duration resamplingTime_{};
    Clock::duration embeddingTime_{};
    Clock::duration pldaTime_{};
};

// Ends the stream for its producer when extraction leaves early.
class StreamTermination {
public:
    explicit StreamTermination(SegmentationChunkStream& stream) : stream_(stream) {}
    ~StreamTermination() { stream_.terminate(); }
    StreamTermination(const StreamTermination&) = delete;
    StreamTermination& operator=(const StreamTermination&) = delete;

private:
    SegmentationChunkStream& stream_;
};

}  // namespace

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& segmentationStream,
                                                                         std::stop_token stop) const {
    const StreamTermination termination(segmentationStream);
    ExtractionRun run(*this, audioSource, logger_, std::move(stop));
    return run.run(segmentationStream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    SegmentationChunkStream stream;
    for (std::int64_t a = 0; a < segmentation.numChunks; ++a) {
        const auto index = static_cast<std::size_t>(a);
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = a;
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config_.segmentation.windowDurationSeconds * static_cast<double>(a);
        chunk.frameDuration = segmentation.frameDuration;
        if (index < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[index];
        chunk.speakerWeights = segmentation.speakerWeights[index];
        (void)stream.yield(std::move(chunk));
    }
    stream.finish();
    return extractEmbeddings(audioSource, stream, std::move(stop));
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    const ArrayAudioSampleSource source(std::move(audio));
    return extractEmbeddings(source, segmentation, std::move(stop));
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::completedEmbeddings(std::vector<OfflineEmbeddingPending> pending,
                                                                           std::vector<std::vector<double>> vectors) {
    if (vectors.size() != pending.size())
        throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                        std::to_string(pending.size()) + ", got " +
                                                        std::to_string(vectors.size()) + ")");
    std::vector<TimedEmbedding> completed;
    completed.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        OfflineEmbeddingPending& item = pending[i];
        completed.push_back({item.chunkIndex, item.speakerIndex, item.startFrame, item.endFrame,
                             std::move(item.frameWeights), item.startTime, item.endTime, std::move(item.embedding256),
                             std::move(vectors[i])});
    }
    return completed;
}

void OfflineEmbeddingExtractor::emitProfileLog(const std::string& message) noexcept {
    emitProfilingLine(message, profilingLogger());
}

}  // namespace sonavex
