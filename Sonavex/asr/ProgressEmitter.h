// The batch recogniser's progress reporting: at most one session at a time,
// opened before a long transcription, fed the chunker's fractions (clamped to
// 0..1), and ended with 1.0 on success or with the error on failure. All
// operations are serialised on the emitter's own lock.
#pragma once

#include <exception>
#include <memory>
#include <mutex>

#include "Sonavex/asr/ProgressStream.h"

namespace sonavex {

class ProgressEmitter {
public:
    // The current session's stream; a new session (beginning with 0.0) when
    // there is none. The stream is shared between the emitter and its reader.
    [[nodiscard]] std::shared_ptr<ProgressStream> ensureSession();
    // Same as ensureSession(): returns the stored stream when there is one.
    [[nodiscard]] std::shared_ptr<ProgressStream> startSession();

    // Sends the fraction, clamped, when a session is active.
    void report(double progress);
    // Sends 1.0 and ends an active session; nothing when idle.
    void finishSession();
    // Ends the current session with the error, active or not.
    void failSession(std::exception_ptr error);

    [[nodiscard]] bool isActive() const;

private:
    [[nodiscard]] std::shared_ptr<ProgressStream> startSessionLocked();

    mutable std::mutex mutex_;
    std::shared_ptr<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace sonavex
