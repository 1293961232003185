// Decoders are expensive to load (the dictionary alone has 130,000 words), so
// loaded decoders are kept in a pool per model folder and lent to one task at
// a time. Each task runs on a thread of its own and splits its audio into
// utterances at the pauses the decoder's voice detector finds, which keeps
// every hypothesis short however long the audio runs. A live task reports
// only its finished utterances, never the guess at the open one, so that its
// text grows at its end by whole words and is never revised; it ends at the
// first pause after its time limit and hands the audio it did not hear back
// to its request for the next task, with what it learned of the channel.
//
// A decoder carries two things from one audio to the next: its estimate of
// the background noise and its cepstral mean, which it otherwise learns only
// over the first utterances it hears. So every task starts the decoder's
// stream afresh and holds the head of the speech back until a second front
// end of the same settings has measured the mean of that speech; the decoder
// then starts from the audio's own mean. What a task recognises does not
// depend on which decoder of the pool it got or what that decoder heard
// before. A recording is measured over its first 30 s from where its speech
// begins; a caller that follows the text as it comes (live audio, or a file
// with partial results) gets its first words sooner, from a mean measured
// over the first utterance, so its text may differ from the same file's
// without them; and a task that goes on with a live request's audio starts
// from the mean the request's last task learned.
//
// Both front ends (the decoder's and the meter's) also track the background
// noise, to subtract it and to tell speech from what is not. At the start of
// a stream the tracker takes the first frame's power for twenty times the
// noise, and learns the true floor only over about a second; until then its
// voice detector calls a steady floor speech. A real microphone is never
// silent, so each dictation began with a second of "speech" that was its
// hiss: decoded as words, and counted into the mean that the rest was
// measured against. So each task holds its audio's opening back until both
// front ends have learned the floor from the quiet it begins with (up to the
// first sound that lasts, at most a second), and then hears it again from
// the start.
#include "platform/speech/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/audio/AudioFile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr AudioFormat recognizerFormat{16000.0, 1};
// The live request keeps what a task learned as floats.
static_assert(std::is_same_v<mfcc_t, float>);
constexpr std::size_t framesPerStep = 1600;  // 0.1 s at 16 kHz
constexpr std::size_t partialStep = 4000;    // 0.25 s between partial results
// How much audio a task holds back to measure its mean: a recording is
// measured over its first 30 s from where its speech begins, pauses included
// (all of a usual dictation); live audio, and a recording whose caller
// follows its partial results, over the first utterance, up to 10 s, so that
// the first text is not held back long.
constexpr std::size_t recordingHeadSamples = 30 * 16000;
constexpr std::size_t liveHeadSamples = 10 * 16000;
// How much of the audio's start the front ends learn the noise floor from
// at most, from its first sound: their noise tracker takes about a second to
// settle on a steady floor. Samples within a step of zero before the first
// sample of sound are dropped; other digital silence before the first sound
// is held too, however long it lasts (the other side of a meeting may stay
// silent for an hour), but only its last three seconds are kept: more of it
// says nothing more.
constexpr std::size_t noiseLearningSamples = 16000;
constexpr std::size_t longestSilenceKept = 3 * 16000;
// What the decoder hears before the first sound in place of the zeros
// dropped: speech that begins at once, with no pause before it, is read
// worse, and a lead of fixed length keeps the text from depending on how
// many zeros the capture happened to give. A whole number of 10 ms frames,
// so that the first sound still opens a frame. Before a floor of its own
// it is left out with the rest of the digital silence, where the quiet
// opening finds that floor (one that starts in the last samples of a frame
// may be taken for a rise, and then the lead is heard, as the silence is).
constexpr std::size_t silentLead = 3200;
// Less floor than this after digital silence is not worth leaving the
// silence out for.
constexpr std::size_t shortestFloor = 1600;

// Under half a step of RMS: digital silence, which says nothing of a floor.
bool digitallySilent(double energy, std::size_t samples) {
    return energy < double(samples) / 4;
}

// The quiet the audio opens with: from its first sound (digital silence
// before it, as a capture's first buffers may be, says nothing of the floor)
// to where it first rises out of that quiet for good: the first of five
// 10 ms frames in a row 12 dB above the quietest before them, so that a
// click (of the dictation key itself) does not end it; to the end when
// nothing rises so.
struct QuietOpening {
    std::size_t sounds = 0;
    std::size_t rises = 0;
};
QuietOpening quietOpening(std::span<const std::int16_t> samples) {
    constexpr std::size_t frame = 160;
    constexpr double rise = 15.85;  // 12 dB in power
    constexpr std::size_t lasting = 5;
    std::optional<double> quietest;
    std::size_t risen = 0;  // frames in a row above the quiet
    QuietOpening opening{samples.size(), samples.size()};
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
        double energy = 0;
        for (std::size_t i = at; i < at + frame; ++i) energy += double(samples[i]) * double(samples[i]);
        if (quietest && energy > *quietest * rise) {
            if (++risen == lasting) {
                opening.rises = at - (lasting - 1) * frame;
                break;
            }
            continue;
        }
        risen = 0;
        if (digitallySilent(energy, frame)) continue;
        if (!quietest) opening.sounds = at;
        quietest = std::min(energy, quietest.value_or(energy));
    }
    return opening;
}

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

// Room for the frames a front end gives at one call, at most 256 of them.
struct FrameRows {
    explicit FrameRows(fe_t* frontEnd) : width(static_cast<std::size_t>(fe_get_output_size(frontEnd))) {
        frames.resize(capacity * width);
        for (std::size_t i = 0; i < capacity; ++i) rows.push_back(frames.data() + i * width);
    }
    static constexpr std::size_t capacity = 256;
    std::size_t width;
    std::vector<mfcc_t> frames;
    std::vector<mfcc_t*> rows;
};

// Runs `samples` through a front end, handing each frame it gives to `take`.
template <typename Take>
void analyse(fe_t* frontEnd, std::span<const std::int16_t> samples, std::vector<mfcc_t*>& rows, Take&& take) {
    const std::int16_t* next = samples.data();
    std::size_t left = samples.size();
    const auto capacity = static_cast<int32>(rows.size());
    for (;;) {
        const std::size_t before = left;
        int32 produced = capacity;
        if (fe_process_frames(frontEnd, &next, &left, rows.data(), &produced, nullptr) < 0)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed, "Speech analysis failed");
        for (int32 frame = 0; frame < produced; ++frame) take(rows[static_cast<std::size_t>(frame)]);
        // Done once the samples are taken and the lead-in is written out.
        if ((left == 0 && produced < capacity) || (produced == 0 && left == before)) break;
    }
}

// Lets a front end learn the noise floor from `samples` and forget the rest
// of what it heard: the next utterance starts with the floor known.
void learnNoiseFloorOf(fe_t* frontEnd, std::span<const std::int16_t> samples, std::vector<mfcc_t*>& rows) {
    fe_start_utt(frontEnd);
    analyse(frontEnd, samples, rows, [](const mfcc_t*) {});
    fe_start_utt(frontEnd);
}

// Measures the cepstral mean of audio as the decoder will see it: a front end
// of the decoder's own settings, so with its noise tracking and voice
// detector, averaged over the frames it keeps (speech and the lead-in before
// it) whose energy is positive, as the decoder's own normalisation counts them.
// Once it has learned a steady noise floor, it leaves out the frames that do
// not rise clearly above that floor: the detector keeps half a second of
// frames after every stretch of speech, and the front end's masking gives
// the floor there much of the speech's energy, so a dictation's trailing
// hiss would weigh in the mean as if it were speech.
class CepstralMeter {
public:
    explicit CepstralMeter(cmd_ln_t* config) : frontEnd_(fe_init_auto_r(config)) {
        if (frontEnd_ == nullptr)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed,
                                         "The speech model's front end could not be set up");
        rows_ = std::make_unique<FrameRows>(frontEnd_);
        int shift = 0;
        int size = 0;
        fe_get_input_size(frontEnd_, &shift, &size);
        frameShift_ = static_cast<std::size_t>(std::max(shift, 1));
        frameSize_ = static_cast<std::size_t>(std::max(size, 1));
        preEmphasis_ = static_cast<double>(cmd_ln_float32_r(config, "-alpha"));
        restart();
    }
    ~CepstralMeter() { fe_free(frontEnd_); }
    CepstralMeter(const CepstralMeter&) = delete;
    CepstralMeter& operator=(const CepstralMeter&) = delete;

    void restart() {
        fe_start_stream(frontEnd_);
        fe_start_utt(frontEnd_);
        sum_.assign(rows_->width, 0.0);
        counted_ = 0;
        floorPower_.reset();
        hissPower_.reset();
        offset_ = 0;
        heldSum_.assign(rows_->width, 0.0);
        held_ = 0;
        hissStopped_ = false;
        startFrames();
    }
    void add(std::span<const std::int16_t> samples) {
        // A frame at a time, so that the frames the front end gives at each
        // step are the last ones complete, and so known by where they lie.
        for (std::size_t at = 0; at < samples.size(); at += frameShift_) {
            const auto step = samples.subspan(at, std::min(frameShift_, samples.size() - at));
            for (const std::int16_t sample : step) {
                recent_.push_back(emphasised(sample));
                recentRaw_.push_back(double(sample));
            }
            heard_ += step.size();
            while (completed_ * frameShift_ + frameSize_ <= heard_) measureFrame();
            given_.clear();
            analyse(frontEnd_, step, rows_->rows,
                    [this](const mfcc_t* cepstrum) { given_.insert(given_.end(), cepstrum, cepstrum + rows_->width); });
            const std::size_t count = given_.size() / rows_->width;
            for (std::size_t frame = 0; frame < count; ++frame) {
                const std::size_t back = count - frame;  // this frame is the back-th last complete
                const std::optional<FramePower> power =
                    back <= powers_.size() ? std::optional(powers_[powers_.size() - back]) : std::nullopt;
                take(given_.data() + frame * rows_->width, power);
            }
        }
    }
    // At the start of a stream, before anything is added. What the audio
    // opens with is taken for a floor only when it lasts a tenth of a second
    // and is steady, half its 10 ms within 6 dB of the quietest: the start of
    // a word that begins the audio is neither, and its weak frames are speech.
    void learnNoiseFloor(std::span<const std::int16_t> samples) {
        learnNoiseFloorOf(frontEnd_, samples, rows_->rows);
        std::vector<std::size_t> sounding;
        double total = 0;
        for (std::size_t at = 0; at + frameShift_ <= samples.size(); at += frameShift_) {
            double sum = 0;
            double energy = 0;
            for (std::size_t i = at; i < at + frameShift_; ++i) {
                sum += double(samples[i]);
                energy += double(samples[i]) * double(samples[i]);
            }
            if (digitallySilent(energy, frameShift_)) continue;
            sounding.push_back(at);
            total += sum;
        }
        // The floor's own mean is the microphone's constant offset, if any.
        offset_ = sounding.empty() ? 0.0 : total / double(sounding.size() * frameShift_);
        std::vector<double> powers;
        double rawEnergy = 0;
        for (const std::size_t at : sounding) {
            previous_ = at == 0 ? offset_ : samples[at - 1];
            double energy = 0;
            for (std::size_t i = at; i < at + frameShift_; ++i) {
                const double sample = emphasised(samples[i]) - (1 - preEmphasis_) * offset_;
                energy += sample * sample;
                rawEnergy += (samples[i] - offset_) * (samples[i] - offset_);
            }
            powers.push_back(energy / double(frameShift_));
        }
        startFrames();
        if (powers.size() * frameShift_ < shortestFloor) return;
        const double quietest = *std::min_element(powers.begin(), powers.end());
        const auto middle = powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2);
        std::nth_element(powers.begin(), middle, powers.end());
        if (*middle > quietest * aboveFloor) return;
        floorPower_ = quietest;
        const double rawPower = rawEnergy / double(sounding.size() * frameShift_);
        const double emphasisedPower = std::accumulate(powers.begin(), powers.end(), 0.0) / double(powers.size());
        if (emphasisedPower * aboveFloor >= rawPower) hissPower_ = rawPower;
    }
    [[nodiscard]] bool inSpeech() const { return fe_get_vad_state(frontEnd_) != 0; }
    // The mean of the frames counted so far; nothing without a frame of speech.
    [[nodiscard]] std::optional<std::vector<mfcc_t>> mean() const {
        const std::size_t held = hissStopped_ ? held_ : 0;
        if (counted_ + held == 0) return std::nullopt;
        std::vector<mfcc_t> mean(rows_->width);
        for (std::size_t i = 0; i < rows_->width; ++i)
            mean[i] =
                static_cast<mfcc_t>((sum_[i] + (held > 0 ? heldSum_[i] : 0.0)) / static_cast<double>(counted_ + held));
        return mean;
    }

private:
    // A frame counts when it rises 6 dB over the floor as the front end
    // hears it, pre-emphasised, over the floor's quietest 10 ms: a floor's low
    // rumble, which the front end barely hears, stays under it, and weak
    // sounds where the speech begins, which may lie in what the floor was
    // learned from, do not lift it. Once a hiss has stopped, a frame also
    // counts when it rises 6 dB over the hiss's mean power as it is:
    // pre-emphasis weakens voiced speech far more than hiss, so after a loud
    // hiss that stops where the speech begins, the weak frames of the speech
    // would lie under the first measure alone. Not while the hiss goes on:
    // under it, a quiet room's own low background, which the front end
    // barely hears, rises over it raw as if it were speech. So those frames
    // are held apart until the hiss is heard to stop, when five frames in a
    // row fall 6 dB under its quietest 10 ms, as no steady floor's do while
    // it lasts; digital silence does not show that, as a capture's dropout
    // or a noise gate gives it while the floor goes on. A hiss is a floor
    // that pre-emphasis weakens by less than 6 dB, white or pink noise; not
    // one mostly of low sounds, a rumble or a hum over a fainter hiss, whose
    // power raw is no steady measure. The floor's measures are taken about
    // its own mean, a microphone's constant offset, of which pre-emphasis
    // leaves 3 %: under a faint floor that remainder would seem the floor's
    // power. A frame's are taken about that mean too, or about zero where
    // that gives less (see `powerOf`).
    static constexpr double aboveFloor = 4.0;
    static constexpr std::size_t framesUnderStoppedHiss = 5;
    struct FramePower {
        double emphasised;  // as the front end hears it
        double raw;         // as it is
    };
    // As many frames as the front end may give at once.
    static constexpr std::size_t framesKept = FrameRows::capacity;

    // The mean power of samples about the offset, or about nothing if that
    // is less: an offset that settles after the opening, as a microphone's
    // may, would otherwise leave every frame far above the floor.
    template <typename Iterator>
    [[nodiscard]] static double powerOf(Iterator begin, Iterator end, double offset) {
        const auto count = static_cast<double>(std::distance(begin, end));
        double sum = 0;
        double energy = 0;
        for (auto at = begin; at != end; ++at) {
            sum += *at;
            energy += *at * *at;
        }
        const double power = energy / count;
        return std::min(power, power - 2 * offset * sum / count + offset * offset);
    }
    // The front end's frames count from its last utterance start.
    void startFrames() {
        recent_.clear();
        recentRaw_.clear();
        powers_.clear();
        heard_ = 0;
        completed_ = 0;
        quietRun_ = 0;
        previous_ = offset_;  // as if the floor went on before
    }
    [[nodiscard]] double emphasised(std::int16_t sample) {
        const double value = double(sample) - preEmphasis_ * previous_;
        previous_ = sample;
        return value;
    }
    // The mean powers of the next frame complete, whose samples `recent_` begins with.
    void measureFrame() {
        const auto frame = static_cast<std::ptrdiff_t>(frameSize_);
        powers_.push_back({powerOf(recent_.begin(), recent_.begin() + frame, (1 - preEmphasis_) * offset_),
                           powerOf(recentRaw_.begin(), recentRaw_.begin() + frame, offset_)});
        if (powers_.size() > framesKept) powers_.pop_front();
        if (hissPower_ && !hissStopped_) {
            const FramePower& power = powers_.back();
            const bool underHiss = power.emphasised * aboveFloor < *floorPower_ &&
                                   !digitallySilent(power.raw * double(frameSize_), frameSize_);
            quietRun_ = underHiss ? quietRun_ + 1 : 0;
            hissStopped_ = quietRun_ == framesUnderStoppedHiss;
        }
        recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(frameShift_));
        recentRaw_.erase(recentRaw_.begin(), recentRaw_.begin() + static_cast<std::ptrdiff_t>(frameShift_));
        ++completed_;
    }
    void take(const mfcc_t* cepstrum, std::optional<FramePower> power) {
        if (cepstrum[0] < 0) return;
        if (floorPower_ && power && power->emphasised <= *floorPower_ * aboveFloor) {
            if (hissPower_ && power->raw > *hissPower_ * aboveFloor) addTo(heldSum_, held_, cepstrum);
            return;
        }
        addTo(sum_, counted_, cepstrum);
    }
    void addTo(std::vector<double>& sum, std::size_t& count, const mfcc_t* cepstrum) const {
        for (std::size_t i = 0; i < rows_->width; ++i) sum[i] += cepstrum[i];
        ++count;
    }

    fe_t* frontEnd_;
    std::unique_ptr<FrameRows> rows_;
    std::size_t frameShift_ = 160;
    std::size_t frameSize_ = 410;
    std::vector<double> sum_;
    std::size_t counted_ = 0;
    std::vector<double> heldSum_;  // of the frames only the raw measure counts, while the hiss may go on
    std::size_t held_ = 0;
    bool hissStopped_ = false;
    std::size_t quietRun_ = 0;  // frames in a row 6 dB under the hiss's quietest 10 ms
    double preEmphasis_ = 0.97;
    double offset_ = 0;                 // the learned floor's mean, a constant the front end does not hear
    std::optional<double> floorPower_;  // of the learned floor's quietest 10 ms, pre-emphasised, per sample
    std::optional<double> hissPower_;   // of the learned floor as it is, when it is a hiss
    std::deque<double> recent_;         // pre-emphasised, from the next frame to complete on
    std::deque<double> recentRaw_;      // the same samples as they are
    double previous_ = 0;               // the last sample heard
    std::deque<FramePower> powers_;     // of the last frames complete, the latest last
    std::size_t heard_ = 0;             // samples since the front end's utterance start
    std::size_t completed_ = 0;         // frames complete since then
    std::vector<mfcc_t> given_;         // what the front end gave at the last step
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
        decoder_.reset(ps_init(config));
        cmd_ln_free_r(config);  // the decoder keeps its own reference
        if (!decoder_)
            throw SpeechRecognitionError(SpeechRecognitionError::recognizerFailed,
                                         "The speech model could not be loaded");
        // The decoder's settings now hold the model's own (its feature parameters).
        meter_ = std::make_unique<CepstralMeter>(ps_get_config(decoder_.get()));
        rows_ = std::make_unique<FrameRows>(ps_get_fe(decoder_.get()));
        // A model whose features are not normalised has no mean to learn.
        if (cmn_t* normalisation = ps_get_feat(decoder_.get())->cmn_struct) {
            modelMean_.resize(static_cast<std::size_t>(normalisation->veclen));
            cmn_live_get(normalisation, modelMean_.data());
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    [[nodiscard]] ps_decoder_t* get() const { return decoder_.get(); }
    [[nodiscard]] CepstralMeter& meter() const { return *meter_; }
    [[nodiscard]] bool normalises() const { return !modelMean_.empty(); }

    // A new stream: no noise estimate, and the model's initial mean, as a
    // freshly loaded decoder has them. Only between utterances.
    void startStream() {
        ps_start_stream(decoder_.get());
        normaliseWith(std::nullopt);
        meter_->restart();
    }
    // Both front ends learn the noise floor from `samples`; right after
    // startStream, before the stream's first utterance opens.
    void learnNoiseFloor(std::span<const std::int16_t> samples) {
        learnNoiseFloorOf(ps_get_fe(decoder_.get()), samples, rows_->rows);
        meter_->learnNoiseFloor(samples);
    }
    // Normalises from here on from `mean`, or the model's initial mean.
    void normaliseWith(const std::optional<std::vector<mfcc_t>>& mean) {
        if (!normalises()) return;
        const bool fits = mean && mean->size() == modelMean_.size();
        cmn_live_set(normalisation(), fits ? mean->data() : modelMean_.data());
    }
    // The mean it normalises with now, as it has learned it from the audio.
    [[nodiscard]] std::vector<mfcc_t> currentMean() const {
        std::vector<mfcc_t> mean(modelMean_.size());
        if (normalises()) cmn_live_get(normalisation(), mean.data());
        return mean;
    }

private:
    struct Free {
        void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
    };
    [[nodiscard]] cmn_t* normalisation() const { return ps_get_feat(decoder_.get())->cmn_struct; }

    // Declared first, so freed last: the meter holds a reference to its settings.
    std::unique_ptr<ps_decoder_t, Free> decoder_;
    std::unique_ptr<CepstralMeter> meter_;
    std::vector<mfcc_t> modelMean_;    // empty when the model does not normalise
    std::unique_ptr<FrameRows> rows_;  // what the decoder's front end gives while it learns, unused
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
    [[nodiscard]] Decoder& get() const { return *decoder_; }

private:
    std::shared_ptr<DecoderPool> pool_;
    std::unique_ptr<Decoder> decoder_;
};

// Feeds audio to a decoder and closes an utterance at every pause after speech.
class SegmentingDecoder {
public:
    // The first utterance opens with the first samples, so that the decoder's
    // front end may first learn the noise floor.
    explicit SegmentingDecoder(ps_decoder_t* decoder) : decoder_(decoder) {}
    ~SegmentingDecoder() {
        if (open_) ps_end_utt(decoder_);
    }
    SegmentingDecoder(const SegmentingDecoder&) = delete;
    SegmentingDecoder& operator=(const SegmentingDecoder&) = delete;

    void process(std::span<const std::int16_t> samples) {
        if (!open_ && !samples.empty()) begin();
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

// Feeds one audio to a decoder from the start of its stream, holding its
// opening back until both front ends have learned the noise floor from it,
// and the head of the speech until its cepstral mean is measured. Audio
// before the speech goes to the decoder at once: its voice detector passes
// no frame of it to the normalisation, and it runs in step with the meter's,
// which starts with it, learned the same floor and hears the same samples.
// Audio that goes on from an earlier task's starts from the mean that task
// learned instead, and holds no speech back.
class SelfNormalisingDecoder {
public:
    enum class HeadEnds { atLimit, atFirstPause };

    // `stop` ends the decoding of a held head part way, for a task that was cancelled.
    SelfNormalisingDecoder(Decoder& decoder, HeadEnds headEnds, std::size_t headLimit, std::stop_token stop,
                           const std::vector<mfcc_t>& learnedBefore = {})
        : decoder_(startedAfresh(decoder)),
          segments_(decoder.get()),
          headEnds_(headEnds),
          headLimit_(headLimit),
          stop_(std::move(stop)) {
        if (!decoder.normalises()) {
            phase_ = Phase::decoding;
        } else if (!learnedBefore.empty()) {
            decoder.normaliseWith(learnedBefore);
            phase_ = Phase::decoding;
            normalised_ = true;
        }
    }

    void process(std::span<const std::int16_t> samples) {
        if (!floorLearned_) {
            // Digital silence before the first sample of sound is no part of
            // the audio: a capture's first buffers, or a sink with nothing
            // played into it yet, give as many zeros as they happen to, and
            // dither or a converter's rounding leaves a step either side of
            // zero among them. Heard, their count would shift every frame of
            // the speech and so change its text; a lead of fixed length
            // stands in for them.
            if (opening_.empty()) {
                const auto sound =
                    std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s > 1 || s < -1; });
                samples = samples.subspan(static_cast<std::size_t>(sound - samples.begin()));
                if (samples.empty()) return;
                opening_.assign(silentLead, 0);
            }
            opening_.insert(opening_.end(), samples.begin(), samples.end());
            const auto [sounds, rises] = quietOpening(opening_);
            silentSoFar_ = sounds == opening_.size();
            if (silentSoFar_) {
                // The lead stays whole, so that what is kept after it, and
                // where its frames fall, is what it would be without it.
                if (opening_.size() > silentLead + longestSilenceKept)
                    opening_.erase(opening_.begin() + silentLead, opening_.end() - longestSilenceKept);
                return;
            }
            if (rises < opening_.size() || opening_.size() >= sounds + noiseLearningSamples) learnNoiseFloor();
            return;
        }
        for (std::size_t at = 0; at < samples.size(); at += framesPerStep) {
            const auto block = samples.subspan(at, std::min(framesPerStep, samples.size() - at));
            if (phase_ == Phase::decoding) {
                segments_.process(block);
                continue;
            }
            decoder_.meter().add(block);
            if (phase_ == Phase::beforeSpeech) {
                if (!decoder_.meter().inSpeech()) {
                    segments_.process(block);
                    continue;
                }
                phase_ = Phase::head;
            }
            head_.insert(head_.end(), block.begin(), block.end());
            const bool paused = headEnds_ == HeadEnds::atFirstPause && !decoder_.meter().inSpeech();
            if (paused || head_.size() >= headLimit_) release();
        }
    }
    [[nodiscard]] std::string text() const { return segments_.text(); }
    [[nodiscard]] const std::string& finishedText() const { return segments_.finishedText(); }
    // No speech was heard since the last utterance closed, and no audio but
    // digital silence is held back.
    [[nodiscard]] bool atPause() const {
        return floorLearned_ ? phase_ != Phase::head && segments_.atPause() : silentSoFar_;
    }
    std::string finish() {
        if (!floorLearned_) learnNoiseFloor();
        release();
        return segments_.finish();
    }
    // What the decoder has learned of this audio's channel so far; nothing
    // before it heard speech.
    [[nodiscard]] std::optional<std::vector<mfcc_t>> learnedMean() const {
        if (!normalised_) return std::nullopt;
        return decoder_.currentMean();
    }

private:
    enum class Phase { beforeSpeech, head, decoding };

    // Before the first utterance opens, so that the stream starts with it.
    static Decoder& startedAfresh(Decoder& decoder) {
        decoder.startStream();
        return decoder;
    }
    // From the quiet the opening audio held so far begins with, which is
    // then heard from its start. Digital silence before a floor of at least
    // a tenth of a second is left out: over it the trackers would unlearn
    // the floor (their estimate falls fast), and hear it anew as speech.
    void learnNoiseFloor() {
        floorLearned_ = true;
        const std::vector<std::int16_t> opening = std::move(opening_);
        const auto [sounds, rises] = quietOpening(opening);
        const std::size_t quietEnds = std::min(rises, sounds + noiseLearningSamples);
        const std::size_t heardFrom = quietEnds >= sounds + shortestFloor ? sounds : 0;
        const auto quiet = std::span(opening).subspan(heardFrom, quietEnds - heardFrom);
        if (!quiet.empty()) decoder_.learnNoiseFloor(quiet);
        process(std::span(opening).subspan(heardFrom));
    }
    void release() {
        if (phase_ == Phase::decoding) return;
        const auto mean = decoder_.meter().mean();
        decoder_.normaliseWith(mean);
        normalised_ = mean.has_value();
        phase_ = Phase::decoding;
        const std::span<const std::int16_t> head(head_);
        for (std::size_t at = 0; at < head.size() && !stop_.stop_requested(); at += framesPerStep)
            segments_.process(head.subspan(at, std::min(framesPerStep, head.size() - at)));
        head_ = {};
    }

    Decoder& decoder_;
    SegmentingDecoder segments_;
    HeadEnds headEnds_;
    std::size_t headLimit_;
    std::stop_token stop_;
    Phase phase_ = Phase::beforeSpeech;
    bool normalised_ = false;  // from speech of this audio or an earlier task's
    bool floorLearned_ = false;
    bool silentSoFar_ = true;            // all the opening held is digital silence
    std::vector<std::int16_t> opening_;  // held until the front ends learned the floor from it
    std::vector<std::int16_t> head_;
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
            // A caller that follows the text as it comes gets it as a live caller would.
            const bool followed = request.shouldReportPartialResults;
            SelfNormalisingDecoder segments(
                decoder.get(),
                followed ? SelfNormalisingDecoder::HeadEnds::atFirstPause : SelfNormalisingDecoder::HeadEnds::atLimit,
                followed ? liveHeadSamples : recordingHeadSamples, stop);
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
            SelfNormalisingDecoder segments(decoder.get(), SelfNormalisingDecoder::HeadEnds::atFirstPause,
                                            liveHeadSamples, stop, request->normalisation());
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
            const std::string text = segments.finish();
            // Before the outcome, after which the next task on the request may start.
            if (const auto learned = segments.learnedMean()) request->keepNormalisation(*learned);
            reportOutcome(text, report);
        },
        std::move(handler));
}

}  // namespace platform
