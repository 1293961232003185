// A reader-writer lock in which a waiting writer holds back readers that
// arrive after it, so a steady stream of lookups cannot starve assignments.
// (glibc's std::shared_mutex lets new readers overtake a waiting writer.)
// Meets the SharedMutex requirements: use it with std::unique_lock and
// std::shared_lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sonavex {

class WriterPreferringSharedMutex {
public:
    void lock();
    [[nodiscard]] bool try_lock();
    void unlock();

    void lock_shared();
    // Fails while a writer holds the lock or waits for it.
    [[nodiscard]] bool try_lock_shared();
    void unlock_shared();

private:
    std::mutex mutex_;
    std::condition_variable readersMayEnter_;
    std::condition_variable writerMayEnter_;
    std::size_t activeReaders_ = 0;
    std::size_t waitingWriters_ = 0;
    bool writerActive_ = false;
};

}  // namespace sonavex
