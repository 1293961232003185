// Decoders are expensive to load (the dictionary alone has 130,000 words), so
// loaded decoders are kept in a pool per model folder and lent to one task at
// a time. Each task runs on a thread of its own and splits its audio into
// utterances at the pauses the decoder's voice detector finds, which keeps
// every hypothesis short however long the audio runs. A live task reports
// only its finished utterances, never the guess at the open one, so that its
// text grows at its end by whole words and is never revised; it ends at the
// first pause after its time limit and hands the audio it did not hear back
// to its request for the next task.
#include "platform/speech/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/AudioFile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr AudioFormat recognizerFormat{16000.0, 1};
constexpr std::size_t framesPerStep = 1600;  // 0.1 s at 16 kHz
constexpr std::size_t partialStep = 4000;    // 0.25 s between partial results

struct ModelFiles {
    fs::path acousticModel;
    fs::path languageModel;
    fs::path dictionary;
    explicit ModelFiles(const fs::path& folder)
        : acousticModel(folder / "en-us"),
          languageModel(folder / "en-us.lm.bin"),
          dictionary(folder / "cmudict-en-us.dict") {}
    [[nodiscard]] bool present() const {
        std::error_code error;
        return fs::is_directory(acousticModel, error) && fs::is_regular_file(languageModel, error) &&
               fs::is_regular_file(dictionary, error);
    }
};

class Decoder {
public:
    explicit Decoder(const fs::path& folder) {
        const ModelFiles files(folder);
        if (!files.present())
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed,
                                         "The speech model is not installed at " + folder.string());
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm",
                        files.languageModel.c_str(), "-dict", files.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
        if (config == nullptr)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed,
                                         "The speech model's settings were refused");
        decoder_ = ps_init(config);
        cmd_ln_free_r(config);  // the decoder keeps its own reference
        if (decoder_ == nullptr)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed,
                                         "The speech model could not be loaded");
    }
    ~Decoder() { ps_free(decoder_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    [[nodiscard]] ps_decoder_t* get() const { return decoder_; }

private:
    ps_decoder_t* decoder_ = nullptr;
};

class DecoderPool {
public:
    explicit DecoderPool(fs::path folder) : folder_(std::move(folder)) {}

    static std::shared_ptr<DecoderPool> forFolder(const fs::path& folder) {
        static std::mutex mutex;
        static std::map<fs::path, std::shared_ptr<DecoderPool>> pools;
        std::lock_guard lock(mutex);
        auto& pool = pools[folder];
        if (!pool) pool = std::make_shared<DecoderPool>(folder);
        return pool;
    }

    std::unique_ptr<Decoder> borrow() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto decoder = std::move(idle_.back());
                idle_.pop_back();
                return decoder;
            }
        }
        return std::make_unique<Decoder>(folder_);
    }
    void giveBack(std::unique_ptr<Decoder> decoder) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(decoder));
    }

private:
    fs::path folder_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Decoder>> idle_;
};

// A decoder lent for the life of one task.
class DecoderLease {
public:
    explicit DecoderLease(std::shared_ptr<DecoderPool> pool) : pool_(std::move(pool)), decoder_(pool_->borrow()) {}
    ~DecoderLease() {
        if (decoder_) pool_->giveBack(std::move(decoder_));
    }
    DecoderLease(const DecoderLease&) = delete;
    DecoderLease& operator=(const DecoderLease&) = delete;
    [[nodiscard]] ps_decoder_t* get() const { return decoder_->get(); }

private:
    std::shared_ptr<DecoderPool> pool_;
    std::unique_ptr<Decoder> decoder_;
};

// Feeds audio to a decoder and closes an utterance at every pause after speech.
class SegmentingDecoder {
public:
    explicit SegmentingDecoder(ps_decoder_t* decoder) : decoder_(decoder) { begin(); }
    ~SegmentingDecoder() {
        if (open_) ps_end_utt(decoder_);
    }
    SegmentingDecoder(const SegmentingDecoder&) = delete;
    SegmentingDecoder& operator=(const SegmentingDecoder&) = delete;

    void process(std::span<const std::int16_t> samples) {
        for (std::size_t at = 0; at < samples.size(); at += framesPerStep) {
            const std::size_t count = std::min(framesPerStep, samples.size() - at);
            if (ps_process_raw(decoder_, samples.data() + at, count, FALSE, FALSE) < 0)
                throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed, "Speech decoding failed");
            const bool inSpeech = ps_get_in_speech(decoder_) != 0;
            if (heardSpeech_ && !inSpeech) closeUtterance();
            heardSpeech_ = heardSpeech_ || inSpeech;
        }
    }
    // The finished utterances and the current hypothesis.
    [[nodiscard]] std::string text() const { return joined(finished_, open_ ? hypothesis() : std::string()); }
    // The utterances closed at a pause so far.
    [[nodiscard]] const std::string& finishedText() const { return finished_; }
    // No speech was heard since the last utterance closed.
    [[nodiscard]] bool atPause() const { return !heardSpeech_; }
    // Ends the audio and returns the whole text.
    std::string finish() {
        closeUtterance();
        return finished_;
    }

private:
    void begin() {
        if (ps_start_utt(decoder_) < 0)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed, "Speech decoding failed to start");
        open_ = true;
        heardSpeech_ = false;
    }
    void closeUtterance() {
        if (!open_) return;
        ps_end_utt(decoder_);
        open_ = false;
        finished_ = joined(finished_, hypothesis());
        begin();
    }
    [[nodiscard]] std::string hypothesis() const {
        const char* text = ps_get_hyp(decoder_, nullptr);
        return text != nullptr ? std::string(text) : std::string();
    }
    static std::string joined(const std::string& head, const std::string& tail) {
        if (head.empty()) return tail;
        if (tail.empty()) return head;
        return head + " " + tail;
    }

    ps_decoder_t* decoder_;
    std::string finished_;
    bool open_ = false;
    bool heardSpeech_ = false;
};

// Runs the body on its own thread; the handler is only called while the
// task has not been cancelled.
class ThreadTask final : public SpeechRecognitionTask {
public:
    using Body =
        std::function<void(std::stop_token, const std::function<void(const std::optional<SpeechRecognitionResult>&,
                                                                     const std::optional<SpeechRecognitionError>&)>&)>;

    ThreadTask(Body body, SpeechRecognitionHandler handler)
        : thread_([body = std::move(body), handler = std::move(handler)](std::stop_token stop) {
              const auto report = [&](const std::optional<SpeechRecognitionResult>& result,
                                      const std::optional<SpeechRecognitionError>& error) {
                  if (!stop.stop_requested() && handler) handler(result, error);
              };
              try {
                  body(stop, report);
              } catch (const SpeechRecognitionError& error) {
                  report(std::nullopt, error);
              } catch (const std::exception& error) {
                  report(std::nullopt, SpeechRecognitionError(SpeechRecognitionError::recognizerFailed, error.what()));
              }
          }) {}
    ~ThreadTask() override {
        thread_.request_stop();
        // A handler that drops its own task cannot wait for itself.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    }
    void cancel() override { thread_.request_stop(); }
    void finish() override {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    std::jthread thread_;
};

void reportOutcome(const std::string& text, const auto& report) {
    if (text.empty()) {
        report(std::nullopt, SpeechRecognitionError(SpeechRecognitionError::noSpeechDetected, "No speech detected"));
    } else {
        report(SpeechRecognitionResult{text, true}, std::nullopt);
    }
}

void reportPartial(std::string text, std::string& lastPartial, const auto& report) {
    if (text.empty() || text == lastPartial) return;
    lastPartial = text;
    report(SpeechRecognitionResult{std::move(text), false}, std::nullopt);
}

}  // namespace

fs::path PocketSphinxRecognizer::defaultModelFolder() {
    return "/usr/share/pocketsphinx/model/en-us";
}

bool PocketSphinxRecognizer::supportsLocale(const std::string& locale) {
    if (locale.size() < 2 || std::tolower(static_cast<unsigned char>(locale[0])) != 'e' ||
        std::tolower(static_cast<unsigned char>(locale[1])) != 'n')
        return false;
    return locale.size() == 2 || ((locale[2] == '-' || locale[2] == '_') && locale.size() > 3);
}

std::shared_ptr<SpeechRecognizer> PocketSphinxRecognizer::make(const std::string& locale, const fs::path& modelFolder) {
    if (!supportsLocale(locale)) return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(locale, modelFolder);
}

SpeechRecognizerFactory PocketSphinxRecognizer::factory(const fs::path& modelFolder) {
    return [modelFolder](const std::string& locale) { return make(locale, modelFolder); };
}

bool PocketSphinxRecognizer::isModelInstalled(const fs::path& modelFolder) {
    return ModelFiles(modelFolder).present();
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::string locale, fs::path modelFolder)
    : locale_(std::move(locale)), modelFolder_(std::move(modelFolder)) {}

bool PocketSphinxRecognizer::isAvailable() const {
    return isModelInstalled(modelFolder_);
}

SpeechAuthorizationStatus PocketSphinxRecognizer::authorizationStatus() const {
    return isAvailable() ? SpeechAuthorizationStatus::authorized : SpeechAuthorizationStatus::denied;
}

void PocketSphinxRecognizer::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) {
    if (answer) answer(authorizationStatus());
}

std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognitionTask(SpeechURLRecognitionRequest request,
                                                                               SpeechRecognitionHandler handler) {
    auto pool = DecoderPool::forFolder(modelFolder_);
    return std::make_unique<ThreadTask>(
        [pool, request = std::move(request)](std::stop_token stop, const auto& report) {
            AudioFile file = [&] {
                try {
                    return AudioFile(request.url);
                } catch (const AudioFileError& error) {
                    throw SpeechRecognitionError(SpeechRecognitionError::audioUnreadable, error.what());
                }
            }();
            std::unique_ptr<AudioFormatConverter> converter;
            if (file.processingFormat() != recognizerFormat)
                converter = std::make_unique<AudioFormatConverter>(file.processingFormat(), recognizerFormat);

            DecoderLease decoder(pool);
            SegmentingDecoder segments(decoder.get());
            AudioPCMBuffer block(file.processingFormat(), 16000);
            std::vector<float> converted;
            std::vector<std::int16_t> samples;
            std::string lastPartial;
            for (bool more = true; more;) {
                if (stop.stop_requested()) return;
                std::size_t frames = 0;
                try {
                    frames = file.read(block, block.frameCapacity());
                } catch (const AudioFileError& error) {
                    throw SpeechRecognitionError(SpeechRecognitionError::audioUnreadable, error.what());
                }
                more = frames > 0;
                converted.clear();
                if (converter) {
                    if (more) {
                        converter->convert(block.samples(), converted);
                    } else {
                        converter->finish(converted);
                    }
                } else {
                    converted.assign(block.samples().begin(), block.samples().end());
                }
                samples.clear();
                appendPcm16(converted, samples);
                segments.process(samples);
                if (request.shouldReportPartialResults) reportPartial(segments.text(), lastPartial, report);
            }
            reportOutcome(segments.finish(), report);
        },
        std::move(handler));
}

std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognitionTask(
    std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechRecognitionHandler handler) {
    auto pool = DecoderPool::forFolder(modelFolder_);
    return std::make_unique<ThreadTask>(
        [pool, request = std::move(request)](std::stop_token stop, const auto& report) {
            DecoderLease decoder(pool);
            SegmentingDecoder segments(decoder.get());
            std::vector<std::int16_t> samples;
            std::string lastPartial;
            double seconds = 0;
            const auto endsHere = [&] { return seconds >= maximumTaskSeconds && segments.atPause(); };
            while (request->takeAudio(samples, stop)) {
                // A stop ends the wait without audio; asking again would return at once, forever.
                if (stop.stop_requested()) return;
                // Audio that piled up while the decoder was busy still yields a
                // partial result for every step of it. Past the limit the steps
                // shrink to the voice detector's, to end right at the pause.
                std::size_t at = 0;
                while (at < samples.size() && !endsHere()) {
                    if (stop.stop_requested()) return;
                    const std::size_t length = seconds < maximumTaskSeconds ? partialStep : framesPerStep;
                    const auto step = std::span(samples).subspan(at, std::min(length, samples.size() - at));
                    segments.process(step);
                    seconds += static_cast<double>(step.size()) / recognizerFormat.sampleRate;
                    at += step.size();
                    if (request->shouldReportPartialResults)
                        reportPartial(segments.finishedText(), lastPartial, report);
                }
                if (endsHere()) {
                    request->putBack(std::span(samples).subspan(at));
                    break;
                }
            }
            if (stop.stop_requested()) return;
            reportOutcome(segments.finish(), report);
        },
        std::move(handler));
}

}  // namespace platform
