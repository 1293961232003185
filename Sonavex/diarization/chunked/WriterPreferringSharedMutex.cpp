#include "Sonavex/diarization/chunked/WriterPreferringSharedMutex.h"

namespace sonavex {

void WriterPreferringSharedMutex::lock() {
    std::unique_lock guard(mutex_);
    ++waitingWriters_;
    writerMayEnter_.wait(guard, [&] { return !writerActive_ && activeReaders_ == 0; });
    --waitingWriters_;
    writerActive_ = true;
}

bool WriterPreferringSharedMutex::try_lock() {
    std::lock_guard guard(mutex_);
    if (writerActive_ || activeReaders_ > 0) return false;
    writerActive_ = true;
    return true;
}

void WriterPreferringSharedMutex::unlock() {
    {
        std::lock_guard guard(mutex_);
        writerActive_ = false;
    }
    // Another writer goes first when one waits; readers are woken all the same
    // and go back to waiting while any writer is queued.
    writerMayEnter_.notify_one();
    readersMayEnter_.notify_all();
}

void WriterPreferringSharedMutex::lock_shared() {
    std::unique_lock guard(mutex_);
    readersMayEnter_.wait(guard, [&] { return !writerActive_ && waitingWriters_ == 0; });
    ++activeReaders_;
}

bool WriterPreferringSharedMutex::try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writerActive_ || waitingWriters_ > 0) return false;
    ++activeReaders_;
    return true;
}

void WriterPreferringSharedMutex::unlock_shared() {
    bool lastReader = false;
    {
        std::lock_guard guard(mutex_);
        lastReader = --activeReaders_ == 0;
    }
    if (lastReader) writerMayEnter_.notify_one();
}

}  // namespace sonavex
