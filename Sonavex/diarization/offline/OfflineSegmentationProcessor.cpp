#include "Sonavex/diarization/offline/OfflineSegmentationProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <span>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/ProfilingLog.h"
#include "Sonavex/shared/VDSPOperations.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {

namespace {

using Clock = std::chrono::steady_clock;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::size_t powersetClassCount = 8;
constexpr std::size_t speakerCount = OfflineSegmentationProcessor::localSpeakerCount;
constexpr std::size_t thresholdCount = OfflineSegmentationProcessor::confidenceThresholds.size();

using SpeakerMatrix = std::array<std::array<float, powersetClassCount>, speakerCount>;

struct Statistics {
    std::array<std::int64_t, powersetClassCount> argmaxCounts{};
    std::array<float, powersetClassCount> probabilitySums{};
    std::array<std::int64_t, thresholdCount> thresholdCounts{};
    std::int64_t winningSpeechFrames = 0;
    double winningProbabilitySum = 0;
    float smallestWinningProbability = 1.0f;
    float largestWinningProbability = 0.0f;
    double emptyClassProbabilitySum = 0;
    std::int64_t maskSpeechFrames = 0;
    std::int64_t windowsPrepared = 0;
    Clock::duration preparation{};
    Clock::duration prediction{};
};

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string listText(std::span<const std::int64_t> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::string namesText(const std::set<std::string>& names) {
    std::string text = "[";
    bool first = true;
    for (const std::string& name : names) {
        if (!first) text += ", ";
        first = false;
        text += "\"" + name + "\"";
    }
    return text + "]";
}

SpeakerMatrix speakerMatrix(const std::vector<std::vector<std::int64_t>>& powerset) {
    SpeakerMatrix matrix{};
    for (std::size_t k = 0; k < powerset.size() && k < powersetClassCount; ++k)
        for (const std::int64_t speaker : powerset[k])
            if (speaker >= 0 && speaker < static_cast<std::int64_t>(speakerCount))
                matrix[static_cast<std::size_t>(speaker)][k] = 1.0f;
    return matrix;
}

// The model's segmentation output, read as [windows, frames, classes]
// through its strides and element type.
class ScoreReader {
public:
    ScoreReader(const MLMultiArray& array, std::int64_t frames, std::int64_t classes)
        : array_(array), frames_(frames), classes_(classes) {
        if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) dense_ = array.data<float>();
    }

    void readRow(std::int64_t window, std::int64_t frame, std::span<float> scores) const {
        const std::int64_t first = (window * frames_ + frame) * classes_;
        if (dense_ != nullptr) {
            std::copy_n(dense_ + first, classes_, scores.begin());
            return;
        }
        for (std::int64_t c = 0; c < classes_; ++c)
            scores[static_cast<std::size_t>(c)] = static_cast<float>(array_.value(first + c));
    }

private:
    const MLMultiArray& array_;
    std::int64_t frames_;
    std::int64_t classes_;
    const float* dense_ = nullptr;
};

// The first class holding the strictly largest score; class 0 when no score
// rises above the lowest finite value.
std::size_t argmax(std::span<const float> scores) {
    float best = std::numeric_limits<float>::lowest();
    std::size_t index = 0;
    for (std::size_t c = 0; c < scores.size(); ++c) {
        if (scores[c] > best) {
            best = scores[c];
            index = c;
        }
    }
    return index;
}

// Writes windows straight into the rows of a batch input. A window that
// starts one step after the previous one takes the overlap from the previous
// row and reads only the step from the source; the window buffer keeps the
// last window of a batch for the first window of the next, whose input may
// be the same pooled array.
class WindowFiller {
public:
    WindowFiller(const AudioSampleSource& source, std::int64_t totalSamples, std::int64_t chunkSize, std::int64_t step)
        : source_(source),
          totalSamples_(totalSamples),
          chunkSize_(chunkSize),
          step_(step),
          window_(static_cast<std::size_t>(chunkSize), 0.0f) {}

    void fill(std::int64_t start, float* row) {
        const auto length = static_cast<std::size_t>(chunkSize_);
        const bool shifts = step_ < chunkSize_ && previous_ != nullptr && start == previousStart_ + step_;
        std::int64_t filled = 0;
        if (shifts) {
            const std::int64_t kept = chunkSize_ - step_;
            std::memmove(row, previous_ + step_, static_cast<std::size_t>(kept) * sizeof(float));
            const std::int64_t position = previousStart_ + chunkSize_;
            const std::int64_t fresh = position < totalSamples_ ? std::min(step_, totalSamples_ - position) : 0;
            if (fresh > 0) source_.copySamples({row + kept, static_cast<std::size_t>(step_)}, position, fresh);
            filled = kept + fresh;
        } else {
            const std::int64_t count = start < totalSamples_ ? std::min(chunkSize_, totalSamples_ - start) : 0;
            if (count > 0) source_.copySamples({row, length}, start, count);
            filled = count;
        }
        std::fill(row + filled, row + length, 0.0f);
        previous_ = row;
        previousStart_ = start;
    }

    // The batch's rows are about to be reused: keep the last window.
    void endBatch() {
        if (previous_ == nullptr || previous_ == window_.data()) return;
        std::memcpy(window_.data(), previous_, window_.size() * sizeof(float));
        previous_ = window_.data();
    }

private:
    const AudioSampleSource& source_;
    std::int64_t totalSamples_;
    std::int64_t chunkSize_;
    std::int64_t step_;
    std::vector<float> window_;
    const float* previous_ = nullptr;
    std::int64_t previousStart_ = -1;
};

const MLMultiArray* segmentationOutputArray(const platform::MLFeatureProvider& output) {
    if (const MLMultiArray* segments = output.multiArrayValue("segments")) return segments;
    if (const MLMultiArray* logProb = output.multiArrayValue("log_prob")) return logProb;
    for (const std::string& name : output.featureNames())
        if (const MLMultiArray* array = output.multiArrayValue(name)) return array;
    return nullptr;
}

void logClosingStatistics(const AppLogger& logger, const Statistics& stats, std::int64_t windowsReturned,
                          std::int64_t frames, double frameDuration) {
    std::int64_t total = 0;
    for (const std::int64_t count : stats.argmaxCounts) total += count;
    if (total >= 1) {
        const std::int64_t speech = total - stats.argmaxCounts[0];
        const auto t = static_cast<double>(total);
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames=" +
                     std::to_string(total) + " speechRatio=" + formatted("%.3f", static_cast<double>(speech) / t) +
                     " avgNonSpeechProb=" + formatted("%.3f", static_cast<double>(stats.probabilitySums[0]) / t));
    }
    const std::int64_t allFrames = windowsReturned * frames;
    if (allFrames >= 1) {
        const auto masks = static_cast<double>(stats.maskSpeechFrames);
        logger.debug("Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
                     std::to_string(allFrames) +
                     " (ratio=" + formatted("%.3f", masks / static_cast<double>(allFrames)) + ", speechSeconds\u2248" +
                     formatted("%.1f", frameDuration * masks) + "s)");
    }
    if (stats.winningSpeechFrames >= 1) {
        const auto w = static_cast<double>(stats.winningSpeechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(stats.winningSpeechFrames) +
                     ", avg=" + formatted("%.3f", stats.winningProbabilitySum / w) +
                     ", min=" + formatted("%.3f", stats.smallestWinningProbability) +
                     ", max=" + formatted("%.3f", stats.largestWinningProbability));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t i = 0; i < thresholdCount; ++i) {
            if (i > 0) distribution += ", ";
            distribution += "\u2265" + formatted("%.3f", OfflineSegmentationProcessor::confidenceThresholds[i]) + ":" +
                            std::to_string(stats.thresholdCounts[i]);
        }
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" +
                     formatted("%.3f", stats.emptyClassProbabilitySum / w));
    }
    if (stats.windowsPrepared >= 1) {
        const auto n = static_cast<double>(stats.windowsPrepared);
        const double prepare = milliseconds(stats.preparation);
        const double predict = milliseconds(stats.prediction);
        const std::string line = "Segmentation timings: windows=" + std::to_string(stats.windowsPrepared) +
                                 " prepareTotal=" + formatted("%.2f", prepare) +
                                 "ms (perWindow=" + formatted("%.4f", prepare / n) +
                                 "ms) predictionTotal=" + formatted("%.2f", predict) +
                                 "ms (perWindow=" + formatted("%.4f", predict / n) + "ms)";
        logger.debug(line);
        OfflineSegmentationProcessor::emitProfileLog(line);
    }
}

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      signposter_("com.sonavex.diarization", std::string(platform::Signposter::pointsOfInterest)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

const AppLogger& OfflineSegmentationProcessor::profilingLogger() {
    static const AppLogger logger("OfflineSegmentation");
    return logger;
}

void OfflineSegmentationProcessor::emitProfileLog(const std::string& message) noexcept {
    emitProfilingLine(message, profilingLogger());
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();

    const std::int64_t chunkSize = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const double windowDuration = config.segmentation.windowDurationSeconds;
    const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;
    const SpeakerMatrix matrix = speakerMatrix(powerset_);
    Statistics stats;
    WindowFiller filler(audioSource, totalSamples, chunkSize, step);

    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

    try {
        const MLMultiArray warmup =
            memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                              {1, 1, chunkSize}, MLMultiArrayDataType::float32);
        warmup.fillZero();
        platform::MLDictionaryFeatureProvider::Dictionary features;
        features.insert_or_assign("audio", platform::MLFeatureValue(warmup));
        (void)segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider(std::move(features)));
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
    platform::checkCancellation(stop);

    SegmentationOutput output;
    output.numSpeakers = static_cast<std::int64_t>(speakerCount);
    const std::int64_t scheduled = (totalSamples - 1) / step + 1;
    output.logProbs.reserve(static_cast<std::size_t>(scheduled));
    output.speakerWeights.reserve(static_cast<std::size_t>(scheduled));
    output.chunkOffsets.reserve(static_cast<std::size_t>(scheduled));

    std::int64_t nextStart = 0;
    std::int64_t chunkIndex = 0;
    bool handlerWanted = static_cast<bool>(chunkHandler);
    bool firstBatch = true;
    std::vector<std::int64_t> starts;
    starts.reserve(maxBatchWindows);
    std::vector<float> scores;
    std::vector<float> logProbabilities;

    while (true) {
        starts.clear();
        while (starts.size() < maxBatchWindows && nextStart < totalSamples) {
            starts.push_back(nextStart);
            // The last start lies within one step of the end, so this cannot pass the 64-bit range.
            nextStart += step;
        }
        if (starts.empty()) {
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const auto windows = static_cast<std::int64_t>(starts.size());

        const MLMultiArray input = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(windows) + "_" + std::to_string(chunkSize),
            {windows, 1, chunkSize}, MLMultiArrayDataType::float32);

        const Clock::time_point preparing = Clock::now();
        // The pool pads each row to whole tiles, so every window goes to its
        // own row through the array's stride rather than at k × chunkSize.
        float* const rows = input.data<float>();
        const std::int64_t rowStride = input.strides().front();
        for (std::int64_t k = 0; k < windows; ++k)
            filler.fill(starts[static_cast<std::size_t>(k)], rows + k * rowStride);
        filler.endBatch();
        stats.preparation += Clock::now() - preparing;
        stats.windowsPrepared += windows;

        platform::MLDictionaryFeatureProvider::Dictionary features;
        features.insert_or_assign("audio", platform::MLFeatureValue(input));
        const ZeroCopyDiarizerFeatureProvider provider(std::move(features));
        const platform::SignpostInterval interval = signposter_.beginInterval("Segmentation Model Prediction");
        platform::MLDictionaryFeatureProvider prediction;
        try {
            platform::checkCancellation(stop);
            const Clock::time_point predicting = Clock::now();
            prediction = segmentationModel.prediction(provider);
            stats.prediction += Clock::now() - predicting;
        } catch (...) {
            signposter_.endInterval(interval);
            throw;
        }
        signposter_.endInterval(interval);

        const MLMultiArray* result = segmentationOutputArray(prediction);
        if (result == nullptr)
            throw OfflineDiarizationError::processingFailed(
                "Segmentation model missing expected multiarray output. Available: " +
                namesText(prediction.featureNames()));
        const std::vector<std::int64_t>& shape = result->shape();
        if (shape.size() != 2 && shape.size() != 3)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + listText(shape));
        const std::int64_t outputWindows = shape.size() == 3 ? shape[0] : 1;
        const std::int64_t frames = shape[shape.size() - 2];
        const std::int64_t classes = shape.back();
        if (classes > static_cast<std::int64_t>(powersetClassCount))
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(powersetClassCount) + " powerset entries available");
        const double frameDuration = windowDuration / static_cast<double>(frames);
        output.frameDuration = frameDuration;
        output.numFrames = frames;

        const ScoreReader reader(*result, frames, classes);
        scores.assign(static_cast<std::size_t>(classes), 0.0f);
        logProbabilities.assign(static_cast<std::size_t>(classes), 0.0f);
        const std::size_t summedClasses = std::min<std::size_t>(scores.size(), powersetClassCount);
        const std::int64_t readable = std::min(outputWindows, windows);

        for (std::int64_t k = 0; k < readable; ++k) {
            const double offset = static_cast<double>(starts[static_cast<std::size_t>(k)]) / sampleRate;
            output.chunkOffsets.push_back(offset);
            std::vector<std::vector<float>> windowLogProbs(static_cast<std::size_t>(frames));
            std::vector<std::vector<float>> windowWeights(static_cast<std::size_t>(frames));
            std::array<std::int64_t, speakerCount> activeFrames{};

            for (std::int64_t t = 0; t < frames; ++t) {
                reader.readRow(k, t, scores);
                const std::size_t best = argmax(scores);
                const float lse = VDSPOperations::logSumExp(scores);
                std::array<float, powersetClassCount> probabilities{};
                for (std::size_t c = 0; c < scores.size(); ++c) {
                    logProbabilities[c] = scores[c] - lse;
                    const float probability = std::exp(logProbabilities[c]);
                    if (c < summedClasses) {
                        probabilities[c] = probability;
                        stats.probabilitySums[c] += probability;
                    }
                }
                windowLogProbs[static_cast<std::size_t>(t)] = logProbabilities;

                if (best < powersetClassCount) ++stats.argmaxCounts[best];
                const std::size_t winner = std::min(best, powersetClassCount - 1);
                if (!powerset_[winner].empty()) {
                    const float winning = probabilities[winner];
                    ++stats.winningSpeechFrames;
                    stats.smallestWinningProbability = std::min(stats.smallestWinningProbability, winning);
                    stats.largestWinningProbability = std::max(stats.largestWinningProbability, winning);
                    for (std::size_t i = 0; i < thresholdCount; ++i)
                        if (winning >= confidenceThresholds[i]) ++stats.thresholdCounts[i];
                    stats.winningProbabilitySum += winning;
                    stats.emptyClassProbabilitySum += probabilities[0];
                }

                std::vector<float>& weights = windowWeights[static_cast<std::size_t>(t)];
                weights.resize(speakerCount);
                for (std::size_t s = 0; s < speakerCount; ++s) {
                    float mass = 0;
                    for (std::size_t c = 0; c < powersetClassCount; ++c) mass += matrix[s][c] * probabilities[c];
                    weights[s] = mass <= 0 ? 0.0f : (mass > 1 ? 1.0f : mass);
                    if (weights[s] >= onset) ++activeFrames[s];
                }

                const float speech = std::clamp(1.0f - probabilities[0], 0.0f, 1.0f);
                if (speech >= onset) ++stats.maskSpeechFrames;
            }

            if (handlerWanted) {
                SegmentationChunk chunk{chunkIndex, offset, frameDuration, windowLogProbs, windowWeights};
                if (chunkHandler(std::move(chunk)) == SegmentationChunkContinuation::stop) handlerWanted = false;
            }
            output.logProbs.push_back(std::move(windowLogProbs));
            output.speakerWeights.push_back(std::move(windowWeights));
            if (chunkIndex == 0) logger_.debug("Chunk 0 speaker frame counts: " + listText(activeFrames));
            ++chunkIndex;
        }
        platform::checkCancellation(stop);
    }

    output.numChunks = static_cast<std::int64_t>(output.logProbs.size());
    logClosingStatistics(logger_, stats, output.numChunks, output.numFrames, output.frameDuration);
    return output;
}

}  // namespace sonavex
