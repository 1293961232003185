// The LS-EEND inference engine: one step model opened from its descriptor
// (compiled once into a cache folder when it arrives uncompiled), with
// everything that all streams of that model share, run one frame at a time on
// a recurrent state of six tensors. Streaming sessions made here share the
// engine and keep it alive; `infer` and `simulateStreaming` run a whole
// recording through a session of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDFeatureConfig.h"
#include "Sonavex/diarization/lseend/LSEENDInferenceResult.h"
#include "Sonavex/diarization/lseend/LSEENDModelDescriptor.h"
#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"
#include "Sonavex/diarization/lseend/LSEENDModelState.h"
#include "Sonavex/diarization/lseend/LSEENDOfflineFeatureExtractor.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSimulationResult.h"
#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class LSEENDStreamingSession;

// What one model step gives: the logits of one output frame for every track
// the model decodes, and the state after the step.
struct LSEENDStepOutput {
    std::vector<float> fullLogits;
    LSEENDModelState state;
};

class LSEENDInferenceHelper : public std::enable_shared_from_this<LSEENDInferenceHelper> {
    struct Passkey {};

public:
    // Reads and checks the metadata, resolves the model through the compiled-
    // model cache and loads it. Throws the platform's file, JSON and model
    // errors unchanged, LSEENDError::invalidMetadata for a document the
    // engine cannot serve, DiarizerError::memoryAllocationFailed when the
    // input arrays cannot be had.
    [[nodiscard]] static std::shared_ptr<LSEENDInferenceHelper> load(const LSEENDModelDescriptor& descriptor,
                                                                     platform::MLComputeUnits computeUnits);
    LSEENDInferenceHelper(Passkey, const LSEENDModelDescriptor& descriptor, platform::MLComputeUnits computeUnits);
    LSEENDInferenceHelper(const LSEENDInferenceHelper&) = delete;
    LSEENDInferenceHelper& operator=(const LSEENDInferenceHelper&) = delete;

    [[nodiscard]] const LSEENDModelDescriptor& descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    [[nodiscard]] const platform::MLModel& model() const noexcept { return model_; }
    [[nodiscard]] const LSEENDModelMetadata& metadata() const noexcept { return metadata_; }
    [[nodiscard]] const LSEENDFeatureConfig& featureConfig() const noexcept { return featureConfig_; }
    [[nodiscard]] std::int64_t targetSampleRate() const noexcept { return targetSampleRate_; }
    [[nodiscard]] double modelFrameHz() const noexcept { return modelFrameHz_; }
    [[nodiscard]] double streamingLatencySeconds() const noexcept { return streamingLatencySeconds_; }
    [[nodiscard]] std::int64_t decodeMaxSpeakers() const noexcept { return decodeMaxSpeakers_; }
    // The engine's own front end. It keeps scratch buffers: sessions that use
    // it must not push audio at the same time.
    [[nodiscard]] const std::shared_ptr<AudioMelSpectrogram>& melSpectrogram() const noexcept {
        return melSpectrogram_;
    }

    // A session on this engine with its own spectrogram, or the engine's when
    // none is given. Throws LSEENDError::unsupportedAudio for a rate other
    // than targetSampleRate().
    [[nodiscard]] LSEENDStreamingSession createSession(std::int64_t inputSampleRate);
    [[nodiscard]] LSEENDStreamingSession createSession(std::int64_t inputSampleRate,
                                                       std::shared_ptr<AudioMelSpectrogram> melSpectrogram);

    // A whole recording, resampled to the model's rate when needed, streamed
    // through one session and finalized. A rate below 1 throws
    // LSEENDError::unsupportedAudio; resampling and file errors pass through.
    [[nodiscard]] LSEENDInferenceResult infer(std::span<const float> samples, std::int64_t sampleRate);
    [[nodiscard]] LSEENDInferenceResult infer(const std::filesystem::path& audioFileURL);
    // The file pushed in chunks of `chunkSeconds` (at least one sample each),
    // with one progress record per chunk and one for the final flush.
    [[nodiscard]] LSEENDStreamingSimulationResult simulateStreaming(const std::filesystem::path& audioFileURL,
                                                                    double chunkSeconds);

    // One model step from `state`, which is left as it was. Steps of all
    // sessions are serialised here, since they share the input arrays.
    // Throws LSEENDError::missingFeature for the first state or logit output
    // that is absent, LSEENDError::modelPredictionFailed for logits shorter
    // than full_output_dim, and the runtime's and allocator's errors as they are.
    [[nodiscard]] LSEENDStepOutput predictStep(std::span<const float> frame, const LSEENDModelState& state,
                                               float ingest, float decode);
    // Zero tensors of the metadata's state shapes.
    [[nodiscard]] LSEENDModelState initialState();

    // The compiled folder to load for `modelURL`: a ".mlmodelc" folder as it
    // is, anything else compiled once into the cache folder
    // "LS-EENDCompiledModels" under the user's Caches as
    // "<name>-<fingerprint>.mlmodelc" and reused while its source is unchanged.
    [[nodiscard]] static std::filesystem::path compiledModelURL(const std::filesystem::path& modelURL);
    // 16 hex digits of a SHA-256 over the relative path, file type, size and
    // modification time of every visible item of the source (of the source
    // itself when it is a file). Throws std::filesystem::filesystem_error
    // when an item cannot be read.
    [[nodiscard]] static std::string cacheFingerprint(const std::filesystem::path& modelURL);

private:
    [[nodiscard]] std::vector<float> resampleIfNeeded(std::span<const float> samples, std::int64_t sampleRate) const;

    AppLogger logger_{"LSEENDInference"};
    LSEENDModelDescriptor descriptor_;
    platform::MLComputeUnits computeUnits_;
    LSEENDModelMetadata metadata_;
    LSEENDFeatureConfig featureConfig_;
    std::int64_t targetSampleRate_ = 0;
    double modelFrameHz_ = 0.0;
    double streamingLatencySeconds_ = 0.0;
    std::int64_t decodeMaxSpeakers_ = 0;
    // Made before the model is loaded: it checks the front-end geometry.
    std::shared_ptr<AudioMelSpectrogram> melSpectrogram_;
    platform::MLModel model_;
    std::unique_ptr<LSEENDOfflineFeatureExtractor> offlineFeatureExtractor_;
    ANEMemoryOptimizer memoryOptimizer_;
    platform::MLMultiArray frameArray_;
    platform::MLMultiArray ingestArray_;
    platform::MLMultiArray decodeArray_;
    std::mutex lock_;
};

}  // namespace sonavex
