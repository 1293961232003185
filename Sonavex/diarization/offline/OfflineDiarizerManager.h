// The public entry point of offline diarization: turns a whole recording into
// who spoke when, one embedding per speaker and the time spent in each stage.
// Segmentation and embedding extraction run on two threads joined by a chunk
// stream; clustering, reconstruction and the optional export follow on the
// caller's thread. The manager loads, re-downloads and warms its models
// itself when asked or when a run finds none. Runs may overlap; preparing the
// models is serialised, so that runs started together on a manager without
// models load them once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Sonavex/diarization/DiarizationResult.h"
#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/offline/OfflineDiarizerModels.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSampleSource.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class OfflineDiarizerManager {
public:
    // The configuration is checked by each run, not here.
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});

    OfflineDiarizerManager(const OfflineDiarizerManager&) = delete;
    OfflineDiarizerManager& operator=(const OfflineDiarizerManager&) = delete;

    // Takes ready models, replacing any earlier ones; no warm-up.
    void initialize(OfflineDiarizerModels models);

    // Loads the models from the cache under `directory` (or the package's
    // models root), downloading them when needed, and warms them up. Does
    // nothing when models are present unless `forceRedownload`, which first
    // removes the cached "speaker-diarization" folder. A failed load is
    // retried once after that folder is removed; the second failure is
    // thrown and the earlier models are kept. `configuration` has no effect.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Removes `baseDirectory`/"speaker-diarization" with everything in it, the
    // chunked diarizer's models included. Throws std::filesystem::filesystem_error.
    void purgeDiarizerRepo(const std::filesystem::path& baseDirectory) const;

    // Runs each model once on silence and logs how long it took; a failing
    // warm-up is logged and ignored.
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const noexcept;
    // One prediction on [1, 1, window samples] zeros as "audio". Throws.
    void prewarmSegmentationModel(const platform::MLModel& segmentationModel) const;
    // One embedding extraction over a single silent window. Throws.
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;

    // One run over a recording of mono samples at the configured sample rate.
    // `audioLoadingSeconds` is only reported back in the timings. Throws the
    // configuration's, the preparation's and the stages' errors unchanged,
    // OfflineDiarizationError::noSpeechDetected when no embedding came out,
    // and the export's errors. Both stage threads have ended before it
    // returns or throws.
    [[nodiscard]] DiarizationResult process(const AudioSampleSource& audioSource, double audioLoadingSeconds);
    // The samples held in memory; 0 loading seconds.
    [[nodiscard]] DiarizationResult process(std::vector<float> audio);
    // An audio file of any format, converted into a temporary disk-backed
    // source that is removed after the run, whether it succeeded or not.
    [[nodiscard]] DiarizationResult process(const std::filesystem::path& file);

    [[nodiscard]] const OfflineDiarizerConfig& config() const noexcept { return config_; }
    // The current models, shared with the manager.
    [[nodiscard]] std::optional<OfflineDiarizerModels> models() const;

private:
    // The window's sample count for the warm-ups; throws when the
    // configuration cannot form it.
    [[nodiscard]] std::int64_t warmupSampleCount() const;
    void storeModels(OfflineDiarizerModels models);

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    // Held for the whole of a preparation, so that preparations never overlap.
    std::mutex preparationMutex_;
    mutable std::mutex modelsMutex_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace sonavex
