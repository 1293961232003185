// Copies one side's level stream into its published level during a meeting
// recording, on the scheduler's (main) thread: every value the stream gave
// is published in order, a few times a second, and the level falls to 0 when
// the stream ends or the task is cancelled. Reading on the main thread keeps
// the level's subscribers there and needs no thread of its own.
#pragma once

#include <memory>

#include "audio/LevelStream.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class LevelTask {
public:
    static constexpr double pollInterval = 0.05;

    LevelTask() = default;
    LevelTask(platform::Scheduler& scheduler, std::shared_ptr<LevelStream> stream, platform::Published<float>& level)
        : level_(&level) {
        poll_ = scheduler.every(platform::Seconds(pollInterval), [this, stream = std::move(stream)] {
            const bool finished = stream->isFinished();
            for (const float value : stream->drain()) *level_ = value;
            if (finished) cancel();
        });
    }
    LevelTask(LevelTask&&) = delete;
    LevelTask& operator=(LevelTask&&) = delete;

    // Stops reading and sets the level to 0; nothing when already ended.
    void cancel() {
        if (!poll_.active()) return;
        poll_.cancel();
        *level_ = 0;
    }
    [[nodiscard]] bool active() const { return poll_.active(); }

private:
    platform::Published<float>* level_ = nullptr;
    platform::Subscription poll_;
};

}  // namespace rilo
