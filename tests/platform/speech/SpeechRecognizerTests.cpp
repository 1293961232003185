// The PocketSphinx recogniser with Debian's model, on espeak-ng speech and on
// recordings of people reading (Debian's pocketsphinx-testdata).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "Sonavex/vocabulary/StringUtils.h"
#include "platform/audio/AudioFile.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/support/WaitUntil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The processor time of this process, all its threads together: what load
// adds is mostly waiting for a processor, which this leaves out.
std::chrono::nanoseconds processorTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Collects what a task reports and waits for its end.
class Outcome {
public:
    SpeechRecognitionHandler handler() {
        return [this](const std::optional<SpeechRecognitionResult>& result,
                      const std::optional<SpeechRecognitionError>& error) {
            std::lock_guard lock(mutex_);
            if (result && !result->isFinal) partials.push_back(result->formattedString);
            if (result && result->isFinal) finalText = result->formattedString;
            if (error) errorCode = error->code();
            if ((result && result->isFinal) || error) {
                done = true;
                changed_.notify_all();
            }
        };
    }
    // Waits for the end however slowly a busy machine decodes: only a hang
    // reaches the bound, which for audio to decode scales with its length
    // (testsupport::decodingBound).
    bool wait(std::chrono::milliseconds bound = testsupport::hangBound()) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return done; });
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return done;
    }

    std::vector<std::string> partials;
    std::optional<std::string> finalText;
    std::optional<long> errorCode;
    bool done = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

std::shared_ptr<SpeechRecognizer> english() {
    auto recognizer = PocketSphinxRecognizer::make("en-US");
    EXPECT_TRUE(recognizer && recognizer->isAvailable());
    return recognizer;
}

const std::filesystem::path readSpeech = "/usr/share/pocketsphinx/test/data";

// A recogniser whose decoders nobody else has used: decoders are pooled per
// model folder, so the model reached through a link of its own has a pool of
// its own, whatever ran before in this process.
std::shared_ptr<SpeechRecognizer> freshEnglish(const testaudio::ScratchFolder& folder, const std::string& name) {
    const auto link = folder.path() / name;
    std::filesystem::create_directory_symlink(PocketSphinxRecognizer::defaultModelFolder(), link);
    auto recognizer = PocketSphinxRecognizer::make("en-US", link);
    EXPECT_TRUE(recognizer && recognizer->isAvailable());
    return recognizer;
}

// The bound of a wait for a task to decode `file`.
std::chrono::milliseconds decodingBound(const std::filesystem::path& file) {
    const AudioFile audio(file);
    return testsupport::decodingBound(static_cast<double>(audio.length()) / audio.processingFormat().sampleRate);
}

// The final text of a file, once its task has ended and given its decoder back.
std::string fileText(SpeechRecognizer& recognizer, const std::filesystem::path& file) {
    Outcome outcome;
    auto task = recognizer.recognitionTask(SpeechURLRecognitionRequest{file, false}, outcome.handler());
    EXPECT_TRUE(outcome.wait(decodingBound(file))) << file;
    task.reset();
    return outcome.finalText.value_or("");
}

// The final text of the file's samples appended to a live request in 0.1 s buffers.
std::string liveText(SpeechRecognizer& recognizer, const std::filesystem::path& file) {
    const auto speech = testaudio::readWav(file);
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome outcome;
    auto task = recognizer.recognitionTask(request, outcome.handler());
    const auto step = static_cast<std::size_t>(speech.sampleRate / 10);
    for (std::size_t at = 0; at < speech.samples.size(); at += step) {
        const std::size_t count = std::min(step, speech.samples.size() - at);
        request->append(AudioPCMBuffer::fromInterleaved({static_cast<double>(speech.sampleRate), 1},
                                                        std::span(speech.samples).subspan(at, count)));
    }
    request->endAudio();
    EXPECT_TRUE(outcome.wait(testsupport::decodingBound(speech.seconds()))) << file;
    task.reset();
    return outcome.finalText.value_or("");
}

// How a capture may open before its noise floor: at once, after 0.3 s of
// digital silence (a capture's first buffers), after 5 s of it (the other
// side of a meeting before anyone there speaks), or with the click of the
// dictation key (20 ms at -30 dBFS) 0.1 s into the floor.
enum class Opening { floor, zeros, silence, click };

// `recording` as a real microphone in a quiet room gives it: a steady white
// noise floor at `dBFS` (RMS) for a second before the speech and, `under`,
// on under all of it and, `tail`, half a second after it, where the
// dictation key is let go. With `pink`, the floor before and after the
// speech is pink; under the speech it stays white. The white floor's volume
// is the level times the square root of three, as for uniform noise, but
// sox's white noise is not uniform: its RMS lies 9.8 dB under the volume, so
// a white floor here is about 5 dB fainter than `dBFS` (the rows were set on
// these floors as they are). Its pink noise is brought to its level by the
// RMS it has.
std::filesystem::path withNoiseFloor(const std::filesystem::path& folder, const std::filesystem::path& recording,
                                     double dBFS, bool under, Opening opening = Opening::floor, bool tail = false,
                                     bool pink = false) {
    const auto name = recording.stem().string() + (under ? "-under" : "-after") + std::to_string(int(-dBFS)) +
                      (opening == Opening::zeros     ? "-zeros"
                       : opening == Opening::silence ? "-silence"
                       : opening == Opening::click   ? "-click"
                                                     : "") +
                      (tail ? "-tail" : "") + (pink ? "-pink" : "");
    const auto peakOf = [](double level) { return std::to_string(std::pow(10.0, level / 20) * std::sqrt(3.0)); };
    const auto noise = [&](const std::string& part, double seconds, double level) {
        const auto file = folder / (name + "-" + part + ".wav");
        const auto synth = [&](const std::filesystem::path& to, const std::string& colour, const std::string& volume) {
            testaudio::run({"sox", "-R", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", to.string(), "synth",
                            std::to_string(seconds), colour, "vol", volume});
        };
        if (!pink) {
            synth(file, "whitenoise", peakOf(level));
            return file.string();
        }
        const auto unlevelled = folder / (name + "-" + part + "-unlevelled.wav");
        synth(unlevelled, "pinknoise", "1");
        double energy = 0;
        const auto samples = testaudio::readWav(unlevelled).samples;
        for (const float sample : samples) energy += double(sample) * double(sample);
        const double rms = std::sqrt(energy / double(samples.size()));
        testaudio::run(
            {"sox", "-D", unlevelled.string(), file.string(), "vol", std::to_string(std::pow(10.0, level / 20) / rms)});
        return file.string();
    };
    std::vector<std::string> parts{"sox", "-D"};
    if (opening == Opening::zeros || opening == Opening::silence)
        parts.push_back(testaudio::makeTone(folder, name + "-zeros", opening == Opening::zeros ? 0.3 : 5, 0).string());
    if (opening == Opening::click) parts.insert(parts.end(), {noise("early", 0.1, dBFS), noise("click", 0.02, -30)});
    parts.push_back(noise("lead", 1, dBFS));
    if (under) {
        const auto floor = folder / (name + "-under.wav");
        const auto speech = folder / (name + "-speech.wav");
        testaudio::run(
            {"sox", "-R", "-D", recording.string(), floor.string(), "synth", "whitenoise", "vol", peakOf(dBFS)});
        testaudio::run({"sox", "-D", "-m", "-v", "1", recording.string(), "-v", "1", floor.string(), speech.string()});
        parts.push_back(speech.string());
    } else {
        parts.push_back(recording.string());
    }
    if (tail) parts.push_back(noise("tail", 0.5, dBFS));
    const auto heard = folder / (name + ".wav");
    parts.push_back(heard.string());
    testaudio::run(parts);
    return heard;
}

// Words to substitute, insert or delete to make `text` read `read`.
int wordEdits(const std::string& text, const std::string& read) {
    const auto words = [](const std::string& line) {
        std::istringstream in(line);
        return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
    };
    return sonavex::StringUtils::levenshteinDistance(words(text), words(read));
}

}  // namespace

TEST(PocketSphinxRecognizer, EveryEnglishLocaleUsesTheModelAndOthersHaveNone) {
    for (const char* locale : {"en-US", "en-GB", "en-IN", "en", "EN_us"})
        EXPECT_TRUE(PocketSphinxRecognizer::make(locale)) << locale;
    for (const char* locale : {"fr-FR", "es-ES", "zh-CN", "eng", "e", "", "en-"})
        EXPECT_FALSE(PocketSphinxRecognizer::make(locale)) << locale;

    const auto installed = PocketSphinxRecognizer::make("en-IN");
    EXPECT_EQ(installed->authorizationStatus(), SpeechAuthorizationStatus::authorized);
    const auto missing = PocketSphinxRecognizer::make("en-US", "/nonexistent/model");
    EXPECT_FALSE(missing->isAvailable());
    std::optional<SpeechAuthorizationStatus> answer;
    missing->requestAuthorization([&](SpeechAuthorizationStatus status) { answer = status; });
    EXPECT_EQ(answer, SpeechAuthorizationStatus::denied);
}

TEST(PocketSphinxRecognizer, TranscribesRecordedSpeechAtAnyRate) {
    testaudio::ScratchFolder folder;
    const auto recognizer = english();
    for (const int rate : {16000, 44100}) {
        const auto speech = testaudio::makeSpeech(folder.path(), "file" + std::to_string(rate),
                                                  "the weather today is sunny and warm", rate);
        Outcome outcome;
        auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{speech, false}, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(outcome.finalText) << rate;
        EXPECT_FALSE(outcome.finalText->empty());
        EXPECT_TRUE(outcome.partials.empty()) << "partial results were not asked for";
    }
}

TEST(PocketSphinxRecognizer, ReportsNoSpeechForSilenceAndUnreadableAudio) {
    testaudio::ScratchFolder folder;
    const auto recognizer = english();
    const auto silence = testaudio::makeTone(folder.path(), "silence", 1.5, 0);
    const auto garbage = folder.path() / "garbage.wav";
    std::ofstream(garbage) << "not audio at all";
    struct Case {
        std::filesystem::path file;
        long code;
    };
    for (const Case& c : {Case{silence, SpeechRecognitionError::noSpeechDetected},
                          Case{garbage, SpeechRecognitionError::audioUnreadable},
                          Case{folder.path() / "missing.wav", SpeechRecognitionError::audioUnreadable}}) {
        Outcome outcome;
        auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{c.file}, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.finalText) << c.file;
        EXPECT_EQ(outcome.errorCode, c.code) << c.file;
    }
}

TEST(PocketSphinxRecognizer, LiveAudioGivesFinishedPhrasesThenAFinalText) {
    // Two phrases with a pause between them, at a rate the request converts.
    testaudio::ScratchFolder folder;
    const auto first = testaudio::makeSpeech(folder.path(), "first", "please send the quarterly report", 44100);
    const auto pause = testaudio::makeTone(folder.path(), "pause", 1.0, 0, 44100);
    const auto second = testaudio::makeSpeech(folder.path(), "second", "to the finance team before friday", 44100);
    const auto both = folder.path() / "both.wav";
    testaudio::run({"sox", first.string(), pause.string(), second.string(), both.string()});
    const auto speech = testaudio::readWav(both);
    const auto recognizer = english();
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome outcome;
    auto task = recognizer->recognitionTask(request, outcome.handler());
    for (std::size_t at = 0; at < speech.samples.size(); at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, speech.samples.size() - at);
        request->append(AudioPCMBuffer::fromInterleaved({44100, 1}, std::span(speech.samples).subspan(at, count)));
    }
    request->endAudio();
    ASSERT_TRUE(outcome.wait());

    // A partial result holds the phrases closed at a pause, never a guess at
    // the open one, so each extends the one before and the final extends them.
    ASSERT_FALSE(outcome.partials.empty());
    for (std::size_t i = 1; i < outcome.partials.size(); ++i)
        EXPECT_TRUE(outcome.partials[i].starts_with(outcome.partials[i - 1] + " ")) << outcome.partials[i];
    ASSERT_TRUE(outcome.finalText);
    const std::string& last = outcome.partials.back();
    EXPECT_TRUE(*outcome.finalText == last || outcome.finalText->starts_with(last + " "))
        << last << " | " << *outcome.finalText;
    EXPECT_GT(std::count(outcome.finalText->begin(), outcome.finalText->end(), ' '), 4) << *outcome.finalText;
}

TEST(PocketSphinxRecognizer, ACancelledTaskReportsNothingMore) {
    const auto recognizer = english();
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome outcome;
    auto task = recognizer->recognitionTask(request, outcome.handler());
    task->cancel();
    request->append(AudioPCMBuffer::fromInterleaved({16000, 1}, std::vector<float>(16000, 0.1f)));
    request->endAudio();
    task.reset();
    EXPECT_FALSE(outcome.done);

    // Cancelled while waiting for audio that never ends: the task stops
    // waiting, reports nothing, and can be destroyed.
    auto open = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Outcome unanswered;
    auto waiting = recognizer->recognitionTask(open, unanswered.handler());
    open->append(AudioPCMBuffer::fromInterleaved({16000, 1}, std::vector<float>(4000, 0.0f)));
    std::this_thread::sleep_for(100ms);
    waiting->cancel();
    waiting.reset();
    EXPECT_FALSE(unanswered.done);
}

// The recogniser holds the head of the speech back until it has measured it,
// then decodes it in one go: a cancel must stop that decoding part way. The
// cancel is placed and judged by processor time: it lands a quarter of the
// way through the work of the whole file, and what follows it must be far
// less than the rest. What load still adds to processor time (shared caches
// and cores) is far smaller than that margin.
TEST(PocketSphinxRecognizer, ACancelStopsTheDecodingOfTheSpeechHeldBack) {
    testaudio::ScratchFolder folder;
    const auto reading = folder.path() / "reading.wav";
    std::vector<std::string> argv{"sox"};
    for (const char* part : {"0870", "0890", "0920"})
        argv.push_back(
            (readSpeech / ("librivox/sense_and_sensibility_01_austen_64kb-" + std::string(part) + ".wav")).string());
    argv.push_back(reading.string());
    testaudio::run(argv);
    const auto recognizer = freshEnglish(folder, "model");
    (void)fileText(*recognizer, readSpeech / "cards/001.wav");  // the pool holds a loaded decoder

    auto started = processorTime();
    EXPECT_FALSE(fileText(*recognizer, reading).empty());
    const auto whole = processorTime() - started;

    Outcome outcome;
    started = processorTime();
    auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{reading, false}, outcome.handler());
    while (processorTime() - started < whole / 4 && !outcome.ended()) std::this_thread::sleep_for(1ms);
    const auto cancelled = processorTime();
    task->cancel();
    task.reset();
    const auto afterCancel = processorTime() - cancelled;
    ASSERT_FALSE(outcome.done) << "the file was decoded before the cancel";
    EXPECT_LT(afterCancel, whole / 4) << "work after the cancel, of " << std::chrono::duration<double>(whole).count()
                                      << " s for the whole file";
}

// A caller that follows a file's text as it comes gets its first words before
// the file is read to its end, not all of them at once.
TEST(PocketSphinxRecognizer, AFileWithPartialResultsGivesItsFirstWordsBeforeTheRest) {
    testaudio::ScratchFolder folder;
    const auto pause = testaudio::makeTone(folder.path(), "pause", 1.0, 0);
    const auto both = folder.path() / "both.wav";
    testaudio::run({"sox", (readSpeech / "cards/001.wav").string(), pause.string(),
                    (readSpeech / "librivox/sense_and_sensibility_01_austen_64kb-0880.wav").string(), both.string()});
    const auto recognizer = english();
    Outcome outcome;
    auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest{both, true}, outcome.handler());
    ASSERT_TRUE(outcome.wait(decodingBound(both)));
    task.reset();
    ASSERT_TRUE(outcome.finalText);
    ASSERT_FALSE(outcome.partials.empty()) << *outcome.finalText;
    EXPECT_LT(outcome.partials.front().size(), outcome.finalText->size())
        << outcome.partials.front() << " | " << *outcome.finalText;
}

// A decoder learns the channel (its noise and cepstral mean) from what it
// hears, so a recording decoded first by a new decoder came out as other
// words than the same recording decoded after some speech. Each recording is
// now normalised over itself: the first dictation after start reads as every
// later one, whichever decoder of the pool it gets, and so does the first
// utterance of a live task; and it reads as the words read, within a word
// (a decoder that never learned the channel reads each alike, but wrongly).
// So it does with a faint noise floor before the speech or under it, as a
// real microphone gives one, also when the capture opens with digital
// silence or a click: the first second of the floor was taken for speech
// and measured with it. And with the floor going on after the speech, as
// the key is let go: the voice detector's frames after the speech were
// measured as speech. And when the audio opens with the speech itself, whose
// first sound is no floor to measure the speech against. And after a loud
// floor that stops where the speech begins: measured as the front end hears
// it, pre-emphasised, the floor's power hid the weak frames of the speech;
// so it did after a pink floor, which pre-emphasis weakens more than white.
TEST(PocketSphinxRecognizer, AFreshDecoderHearsARecordingAsOneThatHeardOtherSpeechFirst) {
    testaudio::ScratchFolder folder;
    const std::vector<std::filesystem::path> others = {
        readSpeech / "librivox/sense_and_sensibility_01_austen_64kb-0880.wav", readSpeech / "cards/005.wav"};
    const auto cards = readSpeech / "cards/001.wav";
    const std::filesystem::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
    const auto prompt = prompts / "cannot-complete-as-dialed.wav", placed = prompts / "conf-placeintoconf.wav";
    struct Row {
        std::filesystem::path recording;
        const char* read;
        bool live = false;
        std::optional<double> floorDBFS = std::nullopt;
        bool under = false;
        Opening opening = Opening::floor;
        bool tail = false;
        bool fromFirstSound = false;  // cut to begin where its speech does
        bool pink = false;
    };
    int row = 0;
    for (const Row& r :
         {Row{readSpeech / "librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
              "he might even have been made amiable himself", false},
          Row{cards, "ten of clubs", true}, Row{cards, "ten of clubs", false, -80},
          Row{cards, "ten of clubs", true, -80}, Row{cards, "ten of clubs", false, -70, true},
          Row{cards, "ten of clubs", true, -70, true}, Row{cards, "ten of clubs", true, -80, false, Opening::zeros},
          Row{cards, "ten of clubs", true, -58, true, Opening::silence},
          Row{cards, "ten of clubs", false, -70, false, Opening::click},
          Row{cards, "ten of clubs", false, -83, true, Opening::floor, true},
          Row{cards, "ten of clubs", true, -83, true, Opening::floor, true},
          Row{prompt, "your call cannot be completed as dialed", false, {}, false, Opening::floor, false, true},
          Row{prompt, "your call cannot be completed as dialed", true, {}, false, Opening::floor, false, true},
          Row{placed, "you will now be placed into the conference", false, -50},
          Row{placed, "you will now be placed into the conference", true, -50},
          Row{.recording = placed,
          .read = "you will now be placed into the conference",
          .floorDBFS = -50,
          .pink = true},
          Row{.recording = placed,
          .read = "you will now be placed into the conference",
          .live = true,
          .floorDBFS = -50,
          .pink = true}}) {
        ASSERT_TRUE(std::filesystem::exists(r.recording))
            << r.recording << " (Debian's pocketsphinx-testdata, asterisk-core-sounds-en-wav)";
        auto recording = r.recording;
        if (r.fromFirstSound) {
            recording = folder.path() / ("first-sound-" + std::to_string(row) + ".wav");
            testaudio::run(
                {"sox", r.recording.string(), "-r", "16000", recording.string(), "silence", "1", "0.001", "-40d"});
        }
        if (r.floorDBFS) {
            const auto wide = folder.path() / ("16k-" + std::to_string(row) + ".wav");  // as the floor is made
            testaudio::run({"sox", "-D", r.recording.string(), "-r", "16000", wide.string()});
            recording = withNoiseFloor(folder.path(), wide, *r.floorDBFS, r.under, r.opening, r.tail, r.pink);
        }
        const auto recognizer = freshEnglish(folder, "model-" + std::to_string(row++));
        const auto text = [&](const std::filesystem::path& file) {
            return r.live ? liveText(*recognizer, file) : fileText(*recognizer, file);
        };
        const std::string first = text(recording);
        EXPECT_LE(wordEdits(first, r.read), 1) << first << " | read: " << r.read;
        for (const auto& other : others) (void)text(other);
        EXPECT_EQ(text(recording), first) << recording << (r.live ? " live" : " as a file");
    }
}

// A capture's first buffers, or a sink nothing was played into yet, give
// zeros before the first sound, as many as they happen to, with a step
// either side of zero among them where dither or a converter's rounding
// leaves one. They are no part of what was said: heard, their count shifted
// every frame of the speech, and a telephone prompt read "your called
// cannot ..." after 140 of them, where it read "your call cannot ..." after
// none, or 159. Audio that opens with sound at its very first sample is the
// same audio with no zeros at all.
TEST(PocketSphinxRecognizer, ZerosBeforeTheFirstSoundDoNotChangeTheText) {
    testaudio::ScratchFolder folder;
    const std::filesystem::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
    const auto dither = folder.path() / "dither.wav";
    {
        const auto raw = folder.path() / "dither.raw";
        const std::int16_t steps[] = {1, -1, 0, 1, -1};
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(steps), sizeof steps);
        testaudio::run({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-L", raw.string(),
                        dither.string()});
    }
    int row = 0;
    for (const std::string name : {"cannot-complete-as-dialed", "conf-getpin"}) {
        const auto prompt = prompts / (name + ".wav");
        ASSERT_TRUE(std::filesystem::exists(prompt)) << prompt << " (asterisk-core-sounds-en-wav)";
        const auto wide = folder.path() / (name + "-16k.wav");
        testaudio::run({"sox", "-D", prompt.string(), "-r", "16000", "-b", "16", wide.string()});
        // The prompt from its first sample of sound on: nothing before it at all.
        const auto atOnce = folder.path() / (name + "-at-once.wav");
        {
            const auto samples = testaudio::readWav(wide).samples;
            const auto sound =
                std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s * 32768.0f) > 1.5f; });
            ASSERT_NE(sound, samples.end()) << wide;
            testaudio::run(
                {"sox", "-D", wide.string(), atOnce.string(), "trim", std::to_string(sound - samples.begin()) + "s"});
        }
        for (const bool live : {false, true}) {
            const auto recognizer = freshEnglish(folder, "model-" + std::to_string(row++));
            const auto text = [&](const std::filesystem::path& file) {
                return live ? liveText(*recognizer, file) : fileText(*recognizer, file);
            };
            const std::string alone = text(atOnce);
            EXPECT_FALSE(alone.empty()) << prompt;
            EXPECT_EQ(text(wide), alone) << prompt << (live ? ", live" : "");
            // A frame is 160 samples, a live buffer 1600, a file's block 16000.
            struct Lead {
                int zeros;
                bool dithered = false;  // a few steps either side of zero first
            };
            for (const Lead lead :
                 {Lead{1}, Lead{80}, Lead{140}, Lead{197}, Lead{3341}, Lead{16333}, Lead{140, true}}) {
                const auto label = std::to_string(lead.zeros) + (lead.dithered ? "-dithered" : "");
                const auto silence = folder.path() / ("zeros-" + label + ".wav");
                testaudio::run({"sox", "-D", "-r", "16000", "-b", "16", "-c", "1", "-n", silence.string(), "trim", "0s",
                                std::to_string(lead.zeros) + "s"});
                const auto after = folder.path() / (name + "-after-" + label + ".wav");
                std::vector<std::string> parts{"sox", "-D"};
                if (lead.dithered) parts.push_back(dither.string());
                parts.insert(parts.end(), {silence.string(), wide.string(), after.string()});
                testaudio::run(parts);
                EXPECT_EQ(text(after), alone)
                    << prompt << " after " << lead.zeros << " zeros" << (lead.dithered ? " and dither before them" : "")
                    << (live ? ", live" : "");
            }
        }
    }
}

// Many microphones add a constant offset to what they give, which the front
// end does not hear; nor may the measure of the floor. A quiet talker's
// prompt under a faint floor read the same with an offset of -0.03 of full
// scale as without, but not when the offset was taken for the floor's power:
// the floor then seemed loud, and much of the speech fell under it.
TEST(PocketSphinxRecognizer, AConstantOffsetDoesNotChangeWhatIsReadAfterASecondOfFloor) {
    testaudio::ScratchFolder folder;
    const std::filesystem::path prompt = "/usr/share/asterisk/sounds/en_US_f_Allison/agent-pass.wav";
    ASSERT_TRUE(std::filesystem::exists(prompt)) << prompt << " (asterisk-core-sounds-en-wav)";
    const auto quiet = folder.path() / "agent-pass-quiet.wav";
    testaudio::run({"sox", "-D", "-v", "0.5", prompt.string(), "-r", "16000", quiet.string()});
    const auto recording = withNoiseFloor(folder.path(), quiet, -76, true);
    const auto offset = folder.path() / "agent-pass-offset.wav";
    testaudio::run({"sox", "-D", recording.string(), offset.string(), "dcshift", "-0.03"});
    int row = 0;
    for (const bool live : {false, true}) {
        const auto recognizer = freshEnglish(folder, "model-" + std::to_string(row++));
        const auto text = [&](const std::filesystem::path& file) {
            return live ? liveText(*recognizer, file) : fileText(*recognizer, file);
        };
        EXPECT_EQ(text(offset), text(recording)) << (live ? "live" : "as a file");
    }
}

// A decoder's front end tracks the noise floor through everything it hears,
// so every task starts its stream afresh: otherwise a telephone prompt read
// as other words after the prompt before it than on a fresh decoder.
TEST(PocketSphinxRecognizer, ARecordingReadsTheSameAfterAnotherAsOnAFreshDecoder) {
    testaudio::ScratchFolder folder;
    const std::filesystem::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
    const auto before = prompts / "conf-getchannel.wav", recording = prompts / "conf-getpin.wav";
    ASSERT_TRUE(std::filesystem::exists(recording)) << recording << " (asterisk-core-sounds-en-wav)";
    const auto recognizer = freshEnglish(folder, "model");
    const std::string first = fileText(*recognizer, recording);
    (void)fileText(*recognizer, before);
    EXPECT_EQ(fileText(*recognizer, recording), first) << recording << " after " << before;
}

// A live request outlasts a task: the meeting's transcript hands it to a new
// task at each task's time limit. The new task goes on from what the last one
// learned of the channel; measured afresh over its own first sound, a beep
// would be what every sentence after it is read against.
TEST(PocketSphinxRecognizer, ATaskThatTakesOverALiveRequestReadsOnAsTheLastOneRead) {
    testaudio::ScratchFolder folder;
    const auto chapter = readSpeech / "librivox/sense_and_sensibility_01_austen_64kb-";
    const auto sentence = chapter.string() + "0870.wav";
    ASSERT_TRUE(std::filesystem::exists(sentence)) << sentence << " (Debian's pocketsphinx-testdata)";
    const auto pause = testaudio::makeTone(folder.path(), "pause", 1, 0).string();
    // The chapter read twice and its first sentence once more: the first task's
    // limit falls in that sentence, and the next task hears a beep and then
    // the same sentence again.
    std::vector<std::string> argv{"sox", "-D"};
    for (int round = 0; round < 2; ++round)
        for (const char* part : {"0870", "0880", "0890", "0920", "0930"})
            argv.insert(argv.end(), {chapter.string() + part + ".wav", pause});
    argv.insert(argv.end(), {sentence, pause, testaudio::makeTone(folder.path(), "beep", 0.4, 300).string(), pause,
                             sentence, pause});
    const auto stream = folder.path() / "stream.wav";
    argv.push_back(stream.string());
    testaudio::run(argv);
    const auto audio = testaudio::readWav(stream);
    static_assert(PocketSphinxRecognizer::maximumTaskSeconds > 59.5 && PocketSphinxRecognizer::maximumTaskSeconds < 66,
                  "the chapter twice lasts 59.5 s, and with the sentence 66.6 s");

    const auto recognizer = freshEnglish(folder, "model");
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    request->shouldReportPartialResults = false;
    request->append(AudioPCMBuffer::fromInterleaved({16000, 1}, audio.samples));
    request->endAudio();
    std::vector<std::string> texts;
    while (request->pendingSamples() > 0 && texts.size() < 3) {
        Outcome outcome;
        auto task = recognizer->recognitionTask(request, outcome.handler());
        ASSERT_TRUE(outcome.wait(testsupport::decodingBound(audio.seconds())));
        task.reset();
        texts.push_back(outcome.finalText.value_or(""));
    }
    ASSERT_EQ(texts.size(), 2u) << "the first task ends at the pause after its limit, and the second reads the rest";
    // As the sentence reads on its own (and read before the takeover), but
    // for a word or two: the beep itself counts a little into the mean.
    const std::string alone = fileText(*recognizer, sentence);
    EXPECT_LE(wordEdits(texts[1], alone), 2) << "after the takeover: " << texts[1] << "\non its own: " << alone;
}

// The other side of a meeting may stay digitally silent for longer than a
// task's time limit: the task still ends there, and the one that takes over
// reads the speech that then comes.
TEST(PocketSphinxRecognizer, ATaskThatHeardOnlySilenceEndsAtItsLimit) {
    testaudio::ScratchFolder folder;
    const auto speech = readSpeech / "cards/001.wav";
    ASSERT_TRUE(std::filesystem::exists(speech)) << speech << " (Debian's pocketsphinx-testdata)";
    const auto stream = folder.path() / "stream.wav";
    testaudio::run({"sox", "-D", testaudio::makeTone(folder.path(), "silence", 70, 0).string(), speech.string(),
                    testaudio::makeTone(folder.path(), "pause", 1, 0).string(), stream.string()});
    const auto audio = testaudio::readWav(stream);

    const auto recognizer = freshEnglish(folder, "model");
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    request->append(AudioPCMBuffer::fromInterleaved({16000, 1}, audio.samples));
    request->endAudio();
    Outcome first;
    auto task = recognizer->recognitionTask(request, first.handler());
    ASSERT_TRUE(first.wait(testsupport::decodingBound(audio.seconds())));
    task.reset();
    EXPECT_EQ(first.errorCode, SpeechRecognitionError::noSpeechDetected) << first.finalText.value_or("");
    EXPECT_GT(request->pendingSamples(), 9u * 16000) << "the first task did not end at its limit";
    EXPECT_GE(audio.samples.size() - request->pendingSamples(), 60u * 16000) << "the first task ended before its limit";
    Outcome next;
    task = recognizer->recognitionTask(request, next.handler());
    ASSERT_TRUE(next.wait(testsupport::decodingBound(audio.seconds())));
    task.reset();
    EXPECT_EQ(next.finalText.value_or(""), "ten of clubs");
}

// A model whose features are not normalised (its settings say "-cmn none")
// has no mean to measure or set: it recognises as it is.
TEST(PocketSphinxRecognizer, AModelWithoutNormalisationRecognisesAsItIs) {
    testaudio::ScratchFolder folder;
    namespace fs = std::filesystem;
    const fs::path model = PocketSphinxRecognizer::defaultModelFolder();
    const fs::path copy = folder.path() / "unnormalised";
    fs::create_directories(copy / "en-us");
    for (const auto& entry : fs::directory_iterator(model))
        if (entry.path().filename() != "en-us") fs::create_symlink(entry.path(), copy / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(model / "en-us"))
        if (entry.path().filename() != "feat.params")
            fs::create_symlink(entry.path(), copy / "en-us" / entry.path().filename());
    std::ifstream settings(model / "en-us" / "feat.params");
    std::ofstream unnormalised(copy / "en-us" / "feat.params");
    for (std::string line; std::getline(settings, line);)
        unnormalised << (line.starts_with("-cmn ") ? "-cmn none" : line) << "\n";
    unnormalised.close();

    const auto recognizer = PocketSphinxRecognizer::make("en-US", copy);
    ASSERT_TRUE(recognizer && recognizer->isAvailable());
    for (const bool live : {false, true}) {
        const auto file = readSpeech / "cards/005.wav";
        EXPECT_FALSE((live ? liveText(*recognizer, file) : fileText(*recognizer, file)).empty()) << live;
    }
}
