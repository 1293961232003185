#include "Sonavex/diarization/offline/OfflineDiarizerManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "Sonavex/diarization/offline/AHCClustering.h"
#include "Sonavex/diarization/offline/OfflineClusterAssignment.h"
#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "Sonavex/diarization/offline/OfflineReconstruction.h"
#include "Sonavex/diarization/offline/OfflineSegmentationProcessor.h"
#include "Sonavex/diarization/offline/PLDATransform.h"
#include "Sonavex/diarization/offline/SegmentationChunkStream.h"
#include "Sonavex/diarization/refinement/SpeakerCountConstraints.h"
#include "Sonavex/diarization/refinement/VBxClustering.h"
#include "Sonavex/shared/ArrayAudioSampleSource.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/NumberText.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixedText(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The base folder without "." or ".." components or a trailing separator.
fs::path standardized(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

constexpr const char* repositoryFolderName = "speaker-diarization";

struct SegmentationResult {
    SegmentationOutput output;
    double seconds = 0;
};

struct EmbeddingResult {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};

// "[0: 4, 1: 2]", as the platform prints a dictionary ("[:]" when empty).
std::string histogramText(const std::vector<std::int64_t>& assignments) {
    std::map<std::int64_t, std::int64_t> counts;
    for (const std::int64_t assignment : assignments) ++counts[assignment];
    if (counts.empty()) return "[:]";
    std::string text = "[";
    for (const auto& [index, count] : counts) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(index) + ": " + std::to_string(count);
    }
    return text + "]";
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config) : config_(std::move(config)) {}

std::optional<OfflineDiarizerModels> OfflineDiarizerManager::models() const {
    std::scoped_lock lock(modelsMutex_);
    return models_;
}

void OfflineDiarizerManager::storeModels(OfflineDiarizerModels models) {
    std::scoped_lock lock(modelsMutex_);
    models_ = std::move(models);
}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    storeModels(std::move(models));
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::MLModelConfiguration>& /*configuration*/,
                                           bool forceRedownload) {
    std::scoped_lock preparation(preparationMutex_);
    if (!forceRedownload && models()) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base = standardized(directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory());

    if (forceRedownload) {
        try {
            purgeDiarizerRepo(base);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }

    try {
        OfflineDiarizerModels loaded = OfflineDiarizerModels::load(base);
        storeModels(loaded);
        logger_.info("Offline diarizer models initialized");
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
    }

    logger_.info("Attempting fallback download and compilation");
    try {
        purgeDiarizerRepo(base);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }

    try {
        OfflineDiarizerModels loaded = OfflineDiarizerModels::load(base);
        storeModels(loaded);
        logger_.info("Offline diarizer models initialized");
        prewarmModelsIfNeeded(loaded);
        logger_.info("Fallback download + compile completed in " + fixedText("%.2f", loaded.compilationDuration) +
                     "s at " + base.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& baseDirectory) const {
    const fs::path repository = baseDirectory / repositoryFolderName;
    // symlink_status: a link in the cache's place is removed, never followed.
    if (!fs::exists(fs::symlink_status(repository))) return;
    fs::remove_all(repository);
}

std::int64_t OfflineDiarizerManager::warmupSampleCount() const {
    const double product =
        config_.segmentation.windowDurationSeconds * static_cast<double>(config_.segmentation.sampleRate);
    if (!std::isfinite(product) || product < 0 ||
        product >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        throw OfflineDiarizationError::invalidConfiguration("warm-up window of " + numberText(product) +
                                                            " samples cannot be formed");
    return static_cast<std::int64_t>(product);
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const noexcept {
    try {
        auto start = Clock::now();
        try {
            prewarmSegmentationModel(models.segmentationModel);
            logger_.debug("Segmentation model prewarmed in " + fixedText("%.3f", secondsSince(start)) + "s");
        } catch (const std::exception& error) {
            logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
        }
        start = Clock::now();
        try {
            prewarmEmbeddingStack(models);
            logger_.debug("Embedding stack prewarmed in " + fixedText("%.3f", secondsSince(start)) + "s");
        } catch (const std::exception& error) {
            logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
        }
    } catch (...) {
        // Warm-up only saves the first run some time; nothing of it may fail a preparation.
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::MLModel& segmentationModel) const {
    const platform::MLMultiArray audio({1, 1, warmupSampleCount()}, platform::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", platform::MLFeatureValue(audio)}});
    (void)segmentationModel.prediction(input);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const PLDATransform pldaTransform(models.pldaRhoModel, models.pldaPsi);
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, pldaTransform, config_);
    const std::int64_t sampleCount = warmupSampleCount();
    SegmentationOutput silence;
    silence.logProbs = {{{0.0f}}};
    silence.speakerWeights = {{{1.0f}}};
    silence.numChunks = 1;
    silence.numFrames = 1;
    silence.numSpeakers = 1;
    silence.chunkOffsets = {0.0};
    silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(sampleCount), 0.0f), silence);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio) {
    const ArrayAudioSampleSource source(std::move(audio));
    return process(source, 0.0);
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file) {
    const std::int64_t sampleRate = config_.segmentation.sampleRate;
    // The converter takes an int; a rate beyond it would be cut silently.
    if (sampleRate > std::numeric_limits<int>::max())
        throw OfflineDiarizationError::invalidConfiguration("sampleRate " + std::to_string(sampleRate) +
                                                            " is beyond the audio converter's range");
    AudioSourceFactory::MadeSource made = AudioSourceFactory().makeDiskBackedSource(file, static_cast<int>(sampleRate));
    try {
        DiarizationResult result = process(made.source, made.loadDuration);
        made.source.cleanup();
        return result;
    } catch (...) {
        made.source.cleanup();
        throw;
    }
}

DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource& audioSource, double audioLoadingSeconds) {
    const OfflineDiarizerConfig config = config_;
    config.validate();

    if (!models()) prepareModels();
    const std::optional<OfflineDiarizerModels> current = models();
    if (!current) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels& loaded = *current;
    const auto runStart = Clock::now();

    SegmentationChunkStream stream;
    std::optional<SegmentationResult> segmentation;
    std::exception_ptr segmentationError;
    std::optional<EmbeddingResult> embedding;
    std::exception_ptr embeddingError;

    {
        // Each thread catches everything (an exception leaving a thread ends
        // the process) and the results are read only after both are joined.
        // Should starting the second thread fail, the first one's stop token
        // ends it while the stack unwinds.
        std::jthread segmentationThread([&](std::stop_token stop) {
            try {
                const OfflineSegmentationProcessor processor;
                const auto start = Clock::now();
                const auto handler = [&stream](SegmentationChunk chunk) {
                    return stream.yield(std::move(chunk)) == SegmentationChunkStream::YieldResult::enqueued
                               ? SegmentationChunkContinuation::proceed
                               : SegmentationChunkContinuation::stop;
                };
                SegmentationOutput output =
                    processor.process(audioSource, loaded.segmentationModel, config, handler, stop);
                stream.finish();
                segmentation = SegmentationResult{std::move(output), secondsSince(start)};
            } catch (...) {
                segmentationError = std::current_exception();
                stream.finish(segmentationError);
            }
        });
        std::jthread embeddingThread([&](std::stop_token stop) {
            try {
                const PLDATransform pldaTransform(loaded.pldaRhoModel, loaded.pldaPsi);
                const OfflineEmbeddingExtractor extractor(loaded.fbankModel, loaded.embeddingModel, pldaTransform,
                                                          config);
                const auto start = Clock::now();
                std::vector<TimedEmbedding> embeddings = extractor.extractEmbeddings(audioSource, stream, stop);
                embedding = EmbeddingResult{std::move(embeddings), secondsSince(start)};
            } catch (...) {
                embeddingError = std::current_exception();
                // Tell the producer nobody takes its chunks any more.
                stream.terminate();
            }
        });
        segmentationThread.join();
        embeddingThread.join();
    }
    if (segmentationError) std::rethrow_exception(segmentationError);
    if (embeddingError) std::rethrow_exception(embeddingError);

    const std::vector<TimedEmbedding>& timedEmbeddings = embedding->embeddings;
    logger_.debug("Segmentation completed in " + numberText(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(timedEmbeddings.size()) + " vectors in " +
                  numberText(embedding->seconds) + "s (async)");

    const PLDATransform clusteringTransform(loaded.pldaRhoModel, loaded.pldaPsi);
    if (timedEmbeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    std::vector<std::vector<double>> embeddingFeatures;
    embeddingFeatures.reserve(timedEmbeddings.size());
    for (const TimedEmbedding& timed : timedEmbeddings)
        embeddingFeatures.emplace_back(timed.embedding256.begin(), timed.embedding256.end());
    const auto clusteringStart = Clock::now();

    const std::vector<std::size_t> selected = OfflineClusterAssignment::selectTrainingEmbeddings(timedEmbeddings);
    std::vector<std::vector<double>> trainingEmbeddings;
    std::vector<std::vector<double>> rhoFeatures;
    trainingEmbeddings.reserve(selected.size());
    rhoFeatures.reserve(selected.size());
    for (const std::size_t index : selected) {
        trainingEmbeddings.push_back(embeddingFeatures[index]);
        rhoFeatures.push_back(timedEmbeddings[index].rho128);
    }
    logger_.debug("Clustering will use " + std::to_string(trainingEmbeddings.size()) + "/" +
                  std::to_string(timedEmbeddings.size()) + " embeddings (NaN filtered)");
    if (selected.size() < timedEmbeddings.size()) {
        logger_.warning("Dropped " + std::to_string(timedEmbeddings.size() - selected.size()) + " of " +
                        std::to_string(timedEmbeddings.size()) + " embeddings with non-finite values from clustering");
    }

    std::vector<int> labels;
    if (trainingEmbeddings.size() >= 2) {
        const AHCClustering clustering;
        labels = clustering.cluster(trainingEmbeddings, config.clustering.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        labels = {0};
    }
    const std::vector<std::int64_t> initialClusters(labels.begin(), labels.end());

    VBxOutput clusteringOutput;
    if (!rhoFeatures.empty() && !labels.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& counts = config.clustering;
        if (counts.numSpeakers || counts.minSpeakers || counts.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                           counts.numSpeakers, counts.minSpeakers, counts.maxSpeakers);
        const VBxClustering refinement(config, clusteringTransform);
        clusteringOutput = refinement.refineWithConstraints(rhoFeatures, trainingEmbeddings, labels, constraints);
    } else {
        const std::int64_t largest =
            initialClusters.empty() ? -1 : *std::max_element(initialClusters.begin(), initialClusters.end());
        clusteringOutput = VBxOutput({}, {}, {initialClusters}, {}, largest + 1, {});
    }

    std::vector<std::vector<double>> centroids =
        OfflineClusterAssignment::computeCentroids(trainingEmbeddings, clusteringOutput, initialClusters);
    if (centroids.empty()) centroids = OfflineClusterAssignment::computeFallbackCentroids(embeddingFeatures);
    const std::vector<std::int64_t> assignments =
        OfflineClusterAssignment::assignEmbeddings(embeddingFeatures, centroids);
    const std::vector<std::vector<std::int64_t>> chunkAssignments = OfflineClusterAssignment::buildChunkAssignments(
        segmentation->output, timedEmbeddings, assignments, static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    logger_.debug("Clustering completed in " + numberText(clusteringSeconds) + "s with " +
                  std::to_string(centroids.size()) + " centroids (assignment histogram: " + histogramText(assignments) +
                  ")");

    const OfflineReconstruction reconstruction(config);
    std::vector<TimedSpeakerSegment> segments =
        reconstruction.buildSegments(segmentation->output, chunkAssignments, centroids);
    std::map<std::string, std::vector<float>> speakerDatabase = reconstruction.buildSpeakerDatabase(segments);

    if (config.exportSettings.embeddingsPath)
        OfflineClusterAssignment::exportEmbeddings(timedEmbeddings, assignments, *config.exportSettings.embeddingsPath,
                                                   logger_);

    const double total = secondsSince(runStart);
    const double postProcessing = std::max(0.0, total - segmentation->seconds - embedding->seconds - clusteringSeconds);
    const PipelineTimings timings(loaded.compilationDuration, audioLoadingSeconds, segmentation->seconds,
                                  embedding->seconds, clusteringSeconds, postProcessing);

    return DiarizationResult{std::move(segments), std::move(speakerDatabase), timings};
}

}  // namespace sonavex
