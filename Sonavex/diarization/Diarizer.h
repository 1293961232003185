// What a caller needs of a streaming end-to-end diarizer, whichever model it
// runs: feed audio in pieces and receive timeline updates, diarize a whole
// recording at once, enrol a known speaker from a sample of their voice, start
// over or release the models. Each diarizer serialises these operations with
// its own lock; the timeline it exposes serialises itself, so callers may read
// it while the diarizer works. Loading the models is each diarizer's own
// business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Sonavex/diarization/DiarizerSpeaker.h"
#include "Sonavex/diarization/DiarizerTimeline.h"
#include "Sonavex/diarization/DiarizerTimelineUpdate.h"

namespace sonavex {

class Diarizer {
public:
    // (samples processed so far, total samples, chunks processed so far); runs
    // under the diarizer's lock and must not call back into it.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // True once the models are loaded, false before and after cleanup().
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Model output frames of the current stream; 0 after reset() and after an enrolment.
    [[nodiscard]] virtual std::int64_t numFramesProcessed() const = 0;
    // Absent while the diarizer does not know them yet.
    [[nodiscard]] virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    [[nodiscard]] virtual std::optional<double> modelFrameHz() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The timeline currently fed; initialisation may install a new one.
    [[nodiscard]] virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers mono samples, converted to the target rate first when a
    // different source rate is given; without one they are taken to be at it.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over what it can use of the buffer and hands the result to
    // the timeline; nothing when no new frame came out.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    // addAudio then process() as one step under the diarizer's lock.
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording from its start on a cleared timeline. Enrolled speakers
    // are kept when asked, dropped when refused, and when not said kept only if
    // nothing was buffered or processed since the last reset or enrolment.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    // Forgets the stream (buffer, model state, counters, the timeline's frames,
    // segments and speakers); the models stay loaded.
    virtual void reset() = 0;
    // As reset(), and releases the models.
    virtual void cleanup() = 0;
    // Diarizes a clip of one known speaker and names the speaker of the slot
    // that gathered the most speech; nullptr when there was no speech, or when
    // that slot is already named and overwriting was not asked for.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
};

}  // namespace sonavex
