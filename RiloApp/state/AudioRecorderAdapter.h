// Puts the application's microphone recorder behind the port the application
// state drives. The recorder stays the application's, so the meeting manager
// and the onboarding can borrow the same one.
#pragma once

#include "audio/AudioRecorder.h"
#include "audio/RecorderPort.h"

namespace rilo {

class AudioRecorderAdapter final : public RecorderPort {
public:
    explicit AudioRecorderAdapter(AudioRecorder& recorder) : recorder_(recorder) {}

    std::shared_ptr<LevelStream> startRecording() override { return recorder_.startRecording(); }
    std::optional<RecordingBytes> stopRecording() override { return recorder_.stopRecording(); }
    bool isRecording() const override { return recorder_.isRecording(); }
    void setBufferCallback(BufferCallback callback) override { recorder_.setBufferCallback(std::move(callback)); }
    void preWarm() override { recorder_.preWarm(); }
    bool hasMicrophonePermission() override { return AudioRecorder::hasMicrophonePermission(); }
    bool requestMicrophonePermission() override { return AudioRecorder::requestMicrophonePermission(); }

    [[nodiscard]] AudioRecorder& recorder() { return recorder_; }

private:
    AudioRecorder& recorder_;
};

}  // namespace rilo
