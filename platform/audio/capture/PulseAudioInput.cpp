// PulseAudio's threaded main loop drives both the connection and the stream:
// every call into the library happens with the loop's lock held, and the
// callbacks below run on the loop's own thread.
#include "platform/audio/capture/PulseAudioInput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/audio/capture/AudioCaptureError.h"

namespace platform {

struct PulseAudioInput::Impl {
    std::string sourceName;
    std::string streamName;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::optional<AudioFormat> format;
    std::string error;

    // Stream state, touched only with the loop's lock held.
    double streamRate = 0;
    std::uint32_t framesPerBuffer = 0;
    std::vector<float> pending;
    BufferHandler onBuffer;
    EndHandler onEnded;
    bool running = false;
    bool sourceInfoDone = false;

    class LoopLock {
    public:
        explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
        LoopLock(const LoopLock&) = delete;
        LoopLock& operator=(const LoopLock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    std::string serverError() const {
        return context != nullptr ? pa_strerror(pa_context_errno(context)) : "Audio server unavailable";
    }

    void connect() {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr) {
            error = "Cannot create the audio main loop";
            return;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), streamName.c_str());
        if (context == nullptr) {
            error = "Cannot create an audio server context";
            return;
        }
        pa_context_set_state_callback(context, &Impl::contextStateChanged, this);
        if (pa_threaded_mainloop_start(loop) < 0) {
            error = "Cannot start the audio main loop";
            return;
        }
        LoopLock lock(loop);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = serverError();
            return;
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                error = serverError();
                return;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation* operation =
            pa_context_get_source_info_by_name(context, sourceName.c_str(), &Impl::sourceInfoReceived, this);
        if (operation == nullptr) {
            error = serverError();
            return;
        }
        while (!sourceInfoDone) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(operation);
        if (!format && error.empty()) error = "No such audio source: " + sourceName;
    }

    static void contextStateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->streamEnded(self->serverError());
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void sourceInfoReceived(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol < 0) {
            self->error = self->serverError();
        } else if (info != nullptr && !self->format) {
            self->format =
                AudioFormat{static_cast<double>(info->sample_spec.rate), static_cast<int>(info->sample_spec.channels)};
        }
        if (eol != 0) {
            self->sourceInfoDone = true;
            pa_threaded_mainloop_signal(self->loop, 0);
        }
    }

    static void streamStateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->streamEnded(self->serverError());
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void streamReadable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            // A hole (data == nullptr) is audio the server lost; it is skipped.
            if (data != nullptr) {
                const auto* samples = static_cast<const float*>(data);
                self->pending.insert(self->pending.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(stream);
        }
        self->deliverWholeBlocks();
    }

    void deliverWholeBlocks() {
        std::size_t offset = 0;
        while (running && onBuffer && pending.size() - offset >= framesPerBuffer) {
            auto block = AudioPCMBuffer::fromInterleaved(AudioFormat{streamRate, 1},
                                                         std::span(pending).subspan(offset, framesPerBuffer));
            offset += framesPerBuffer;
            onBuffer(std::move(block));
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // The server ended the stream on its own: tell the owner once.
    void streamEnded(const std::string& reason) {
        if (!running) return;
        running = false;
        if (auto handler = std::exchange(onEnded, nullptr)) handler(reason);
        onBuffer = nullptr;
    }

    void disconnectStream() {
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

PulseAudioInput::PulseAudioInput(std::string sourceName, std::string streamName) : impl_(std::make_unique<Impl>()) {
    impl_->sourceName = std::move(sourceName);
    impl_->streamName = std::move(streamName);
    impl_->connect();
}

PulseAudioInput::~PulseAudioInput() {
    stop();
    if (impl_->loop != nullptr) {
        if (impl_->context != nullptr) {
            Impl::LoopLock lock(impl_->loop);
            pa_context_set_state_callback(impl_->context, nullptr, nullptr);
            pa_context_disconnect(impl_->context);
        }
        pa_threaded_mainloop_stop(impl_->loop);
    }
    if (impl_->context != nullptr) pa_context_unref(impl_->context);
    if (impl_->loop != nullptr) pa_threaded_mainloop_free(impl_->loop);
}

std::optional<AudioFormat> PulseAudioInput::sourceFormat() const {
    return impl_->format;
}

std::string PulseAudioInput::connectionError() const {
    return impl_->error;
}

void PulseAudioInput::start(double sampleRate, std::uint32_t framesPerBuffer, BufferHandler onBuffer,
                            EndHandler onEnded, bool followMoves) {
    if (!impl_->format) throw AudioCaptureError(impl_->error);
    if (sampleRate < 1 || sampleRate > PA_RATE_MAX || framesPerBuffer == 0)
        throw AudioCaptureError("Unsupported capture format");
    Impl::LoopLock lock(impl_->loop);
    if (impl_->running) throw AudioCaptureError("Capture is already running");
    impl_->disconnectStream();

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate), 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    impl_->stream = pa_stream_new(impl_->context, impl_->streamName.c_str(), &sampleFormat, &map);
    if (impl_->stream == nullptr) throw AudioCaptureError(impl_->serverError());
    impl_->streamRate = sampleFormat.rate;
    impl_->framesPerBuffer = framesPerBuffer;
    impl_->pending.clear();
    impl_->onBuffer = std::move(onBuffer);
    impl_->onEnded = std::move(onEnded);
    pa_stream_set_state_callback(impl_->stream, &Impl::streamStateChanged, impl_.get());
    pa_stream_set_read_callback(impl_->stream, &Impl::streamReadable, impl_.get());

    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = framesPerBuffer * static_cast<std::uint32_t>(sizeof(float));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (followMoves ? 0 : PA_STREAM_DONT_MOVE));
    if (pa_stream_connect_record(impl_->stream, impl_->sourceName.c_str(), &attributes, flags) < 0) {
        const std::string reason = impl_->serverError();
        impl_->disconnectStream();
        throw AudioCaptureError(reason);
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(impl_->stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const std::string reason = impl_->serverError();
            impl_->disconnectStream();
            impl_->onBuffer = nullptr;
            impl_->onEnded = nullptr;
            throw AudioCaptureError(reason);
        }
        pa_threaded_mainloop_wait(impl_->loop);
    }
    impl_->running = true;
}

void PulseAudioInput::stop() {
    if (impl_->loop == nullptr) return;
    std::optional<AudioPCMBuffer> remainder;
    BufferHandler handler;
    {
        Impl::LoopLock lock(impl_->loop);
        if (impl_->running && impl_->onBuffer && !impl_->pending.empty()) {
            remainder = AudioPCMBuffer::fromInterleaved(AudioFormat{impl_->streamRate, 1}, impl_->pending);
            handler = impl_->onBuffer;
        }
        impl_->running = false;
        impl_->pending.clear();
        impl_->onBuffer = nullptr;
        impl_->onEnded = nullptr;
        impl_->disconnectStream();
    }
    if (handler && remainder) handler(std::move(*remainder));
}

bool PulseAudioInput::isRunning() const {
    if (impl_->loop == nullptr) return false;
    Impl::LoopLock lock(impl_->loop);
    return impl_->running;
}

bool PulseAudioInput::canOpen(const std::string& sourceName) {
    return PulseAudioInput(sourceName).sourceFormat().has_value();
}

}  // namespace platform
