// Session handling of the recogniser's progress stream.
#include "Sonavex/asr/ProgressEmitter.h"

namespace sonavex {

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    return startSessionLocked();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
    std::lock_guard lock(mutex_);
    return startSessionLocked();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSessionLocked() {
    if (stream_) return stream_;
    stream_ = std::make_shared<ProgressStream>();
    isActive_ = true;
    stream_->send(0.0);
    return stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !stream_) return;
    // A NaN fails both comparisons and passes unchanged.
    if (progress <= 0) {
        progress = 0.0;
    } else if (progress > 1) {
        progress = 1.0;
    }
    stream_->send(progress);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (stream_) {
        stream_->send(1.0);
        stream_->finish();
    }
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->finish(std::move(error));
    stream_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace sonavex
