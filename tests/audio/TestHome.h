// Points HOME at a scratch folder for the whole test program, so that the
// debug-log lines of the code under test never land in a real home folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/audio/capture/PulseAudioInput.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/support/WaitUntil.h"

namespace testaudio {

class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<ScratchFolder>();
        setenv("HOME", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }
    [[nodiscard]] static std::filesystem::path debugLog() {
        return std::filesystem::path(std::getenv("HOME")) / "wrenly-debug.log";
    }

private:
    std::unique_ptr<ScratchFolder> folder_;
};

// The test daemon's null sinks render in two-second blocks while nobody asks
// for less, so a stream that starts on an idle source waits that long for its
// first samples and loses them. Keeping one low-latency stream open on each
// source for the whole test program makes them behave like live devices.
class LiveSources : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* source :
             {platform::PulseAudioInput::defaultMicrophone, platform::PulseAudioInput::systemAudio}) {
            auto keeper = std::make_unique<platform::PulseAudioInput>(source, "wrenly-test-keeper");
            auto started = std::make_shared<std::atomic<bool>>(false);
            keeper->start(keeper->sourceFormat()->sampleRate, 256,
                          [started](platform::AudioPCMBuffer) { *started = true; });
            // The first block comes at the end of the one the source is
            // rendering; on a loaded machine that may be well past two seconds.
            // A test that began before it would lose its own first samples.
            if (!testsupport::waitUntil([&] { return started->load(); }, testsupport::hangBound()))
                ADD_FAILURE() << "no audio came from " << source;
            keepers_.push_back(std::move(keeper));
        }
    }
    void TearDown() override { keepers_.clear(); }

private:
    std::vector<std::unique_ptr<platform::PulseAudioInput>> keepers_;
};

}  // namespace testaudio
