// How well the platform recogniser hears real recorded speech, and whether
// what a decoder heard before changes what it hears now. Each recording of a
// set of people reading (Debian's pocketsphinx-testdata at 16 kHz, and
// telephone prompts of asterisk-core-sounds-en-wav at 8 kHz) is decoded
//   cold: by a fresh process, so on a decoder that heard nothing before;
//   warm: by one process after a warm-up pass over the whole set;
// through the batch engine as dictation calls it (AppleSpeechEngine) and
// through a live buffer request (as a meeting's live transcript feeds it).
// It prints the word error rate of each way, the recordings whose text
// differs between cold and warm, and the decode time per second of audio,
// also for one long recording made of the set read in turn.
//
// Usage: build/bench/speech/bench_platform_recogniser
//            [batch|live|noise|speed|latency|all] [--set FILE] [--jobs N]
// (all by default). A set whose package is not installed is left out and
// named. --set reads the recordings from FILE instead, a line each:
// "path|words read" (WAV, or raw 16 kHz 16-bit). --jobs runs that many
// cold processes at once (the text does not depend on it; the decode times
// printed do). noise decodes the set again with a steady noise floor as a
// real microphone has one: white noise 1 s before the speech at -90 to
// -50 dBFS (RMS), white and pink noise from 1 s before to the end at -80
// and -70 dBFS, and white from 1 s before to 0.5 s after the end at -80 and
// -70 dBFS, each cold and warm, batch and live, beside the clean set;
// --conditions 0,2,... picks some of them by number in that order (0 is
// the clean set, always decoded first). latency feeds a live request in
// real time (two read sentences with a pause after each, clean and with a
// faint noise floor) and tells when the first text comes, after the end of
// the first sentence, and how soon the final text comes when the audio ends
// inside the first sentence; then, over 75 s of the set read in turn, when
// the text of the task that takes over the request at the first task's time
// limit comes.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/RecordingBytes.h"
#include "bench/support/ProcessMemory.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFormatConverter.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/audio/SpeechAudio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 16000;

struct Recording {
    fs::path file;
    std::string reference;
};

const fs::path testdata = "/usr/share/pocketsphinx/test/data";
const fs::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";

std::vector<Recording> readingSet() {
    std::vector<Recording> set = {
        {testdata / "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
         "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do "
         "for them"},
        {testdata / "librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "he was not an ill disposed young man"},
        {testdata / "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
         "unless to be rather cold hearted and rather selfish is to be ill disposed"},
        {testdata / "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
         "had he married a more a amiable woman he might have been made still more respectable than he was"},
        {testdata / "librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
         "he might even have been made amiable himself"},
        {testdata / "cards/001.wav", "ten of clubs"},
        {testdata / "cards/002.wav", "four queen of clubs"},
        {testdata / "cards/003.wav", "seven of clubs"},
        {testdata / "cards/004.wav", "five five"},
        {testdata / "cards/005.wav", "eight of spades four of clubs seven of hearts"},
        {testdata / "goforward.raw", "go forward ten meters"},
        {testdata / "tidigits/dhd.2934z.raw", "two nine three four zero"},
        {prompts / "agent-alreadyon.wav",
         "that agent is already logged on please enter your agent number followed by the pound key"},
        {prompts / "agent-incorrect.wav", "login incorrect please enter your agent number followed by the pound key"},
        {prompts / "agent-newlocation.wav", "please enter a new extension followed by pound"},
        {prompts / "agent-pass.wav", "please enter your password followed by the pound key"},
        {prompts / "at-tone-time-exactly.wav", "at the sound of the tone the time will be exactly"},
        {prompts / "auth-incorrect.wav", "password incorrect please enter your password followed by the pound key"},
        {prompts / "cannot-complete-as-dialed.wav", "your call cannot be completed as dialed"},
        {prompts / "check-number-dial-again.wav", "please check the number and dial again"},
        {prompts / "conf-getchannel.wav", "please enter the channel number followed by the pound key"},
        {prompts / "conf-getpin.wav", "please enter the conference pin number"},
        {prompts / "conf-invalid.wav", "that is not a valid conference number please try again"},
        {prompts / "conf-invalidpin.wav", "that pin is invalid for this conference"},
        {prompts / "conf-kicked.wav", "you have been kicked from this conference"},
        {prompts / "conf-leaderhasleft.wav", "the leader has left the conference"},
        {prompts / "conf-now-recording.wav", "the conference is now being recorded"},
        {prompts / "conf-onlyone.wav", "there is currently one other participant in the conference"},
        {prompts / "conf-onlyperson.wav", "you are currently the only person in this conference"},
        {prompts / "conf-placeintoconf.wav", "you will now be placed into the conference"},
        {prompts / "conf-roll-callcomplete.wav", "playback of the list of people attending is complete"},
        {prompts / "conf-waitforleader.wav", "the conference will begin when the leader arrives"},
    };
    bool promptsMissing = false;
    std::erase_if(set, [&](const Recording& recording) {
        const bool missing = !fs::exists(recording.file);
        promptsMissing = promptsMissing || (missing && recording.file.parent_path() == prompts);
        if (missing && recording.file.parent_path() != prompts)
            std::fprintf(stderr, "missing %s (pocketsphinx-testdata)\n", recording.file.c_str());
        return missing;
    });
    if (promptsMissing) std::fprintf(stderr, "the telephone prompts are left out: asterisk-core-sounds-en-wav\n");
    return set;
}

// The recordings listed in `file`, a line each: "path|words read".
std::vector<Recording> setFrom(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<Recording> set;
    for (std::string line; std::getline(in, line);) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        set.push_back({line.substr(0, bar), line.substr(bar + 1)});
        if (!fs::exists(set.back().file)) throw std::runtime_error("missing " + set.back().file.string());
    }
    return set;
}

// The recording as 16 kHz mono samples; raw files are 16 kHz 16-bit.
std::vector<float> samplesOf(const fs::path& file) {
    std::vector<float> samples;
    if (file.extension() == ".raw") {
        std::ifstream in(file, std::ios::binary);
        std::int16_t value = 0;
        while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value / 32768.0f);
        return samples;
    }
    platform::AudioFile audio(file);
    platform::AudioPCMBuffer block(audio.processingFormat(), 1u << 16);
    std::vector<float> all;
    while (audio.read(block, block.frameCapacity()) > 0)
        all.insert(all.end(), block.samples().begin(), block.samples().end());
    const platform::AudioFormat target{kRate, 1};
    if (audio.processingFormat() == target) return all;
    platform::AudioFormatConverter converter(audio.processingFormat(), target);
    converter.convert(all, samples);
    converter.finish(samples);
    return samples;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::string cleaned;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        cleaned += std::isalpha(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
    }
    std::istringstream in(cleaned);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Word-level edit distance: substitutions, insertions and deletions.
std::size_t wordErrors(const std::string& reference, const std::string& hypothesis) {
    const auto ref = wordsOf(reference);
    const auto hyp = wordsOf(hypothesis);
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[hyp.size()];
}

std::string batchText(rilo::AppleSpeechEngine& engine, const std::vector<float>& samples) {
    rilo::RecordingBytes bytes;
    rilo::appendSamples(bytes, samples);
    return engine.transcribe(bytes, static_cast<int>(kRate));
}

// The final text of a live buffer request fed the samples in 0.1 s buffers.
std::string liveText(platform::SpeechRecognizer& recognizer, const std::vector<float>& samples) {
    auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> text;
    auto task = recognizer.recognitionTask(request, [&](const std::optional<platform::SpeechRecognitionResult>& result,
                                                        const std::optional<platform::SpeechRecognitionError>& error) {
        if ((!result || !result->isFinal) && !error) return;
        std::lock_guard lock(mutex);
        text = result ? result->formattedString : std::string();
        changed.notify_all();
    });
    constexpr std::size_t step = 1600;
    for (std::size_t at = 0; at < samples.size(); at += step) {
        const std::size_t count = std::min(step, samples.size() - at);
        request->append(platform::AudioPCMBuffer::fromInterleaved({kRate, 1}, std::span(samples).subspan(at, count)));
    }
    request->endAudio();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return text.has_value(); });
    return *text;
}

struct Row {
    std::string text;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Decode>
Row timed(Decode&& decode) {
    const auto start = Clock::now();
    const double cpu = processCpuSeconds();
    Row row;
    row.text = decode();
    row.cpuSeconds = processCpuSeconds() - cpu;
    row.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return row;
}

Row decodeOne(bool live, const std::vector<float>& samples) {
    if (live) {
        const auto recognizer = platform::PocketSphinxRecognizer::make("en-US");
        return timed([&] { return liveText(*recognizer, samples); });
    }
    static rilo::AppleSpeechEngine engine;
    static const bool ready = engine.setup();
    if (!ready) throw std::runtime_error("the platform recogniser is not available");
    return timed([&] { return batchText(engine, samples); });
}

// A steady noise floor, as a real microphone in a quiet room gives one
// (about -90 to -60 dBFS): 1 s of it before the speech, where the capture
// starts at the key press, and, `under`, on under the whole recording, and
// `after` it for as long again where the key is released after the speech.
struct Condition {
    const char* name;
    std::optional<double> dBFS;  // none: the recording as it is
    bool under = false;
    bool pink = false;
    double after = 0;  // seconds
};

const std::vector<Condition>& conditions() {
    static const std::vector<Condition> all = {
        {"clean", std::nullopt},
        {"white -90 dBFS, 1 s before", -90},
        {"white -80 dBFS, 1 s before", -80},
        {"white -70 dBFS, 1 s before", -70},
        {"white -60 dBFS, 1 s before", -60},
        {"white -50 dBFS, 1 s before", -50},
        {"white -80 dBFS, before and under", -80, true},
        {"white -70 dBFS, before and under", -70, true},
        {"pink -80 dBFS, before and under", -80, true, true},
        {"pink -70 dBFS, before and under", -70, true, true},
        {"white -80 dBFS, before, under and 0.5 s after", -80, true, false, 0.5},
        {"white -70 dBFS, before, under and 0.5 s after", -70, true, false, 0.5},
    };
    return all;
}

// Gaussian white noise, or pink (-3 dB an octave, a sum of three leaky
// integrators of the white), scaled to the RMS level `dBFS` of full scale;
// the same noise for the same seed.
std::vector<float> noise(std::size_t count, double dBFS, bool pink, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> values(count);
    double slow = 0, middle = 0, fast = 0;
    for (double& value : values) {
        const double w = white(generator);
        if (!pink) {
            value = w;
            continue;
        }
        slow = 0.99765 * slow + w * 0.0990460;
        middle = 0.96300 * middle + w * 0.2965164;
        fast = 0.57000 * fast + w * 1.0526913;
        value = slow + middle + fast + w * 0.1848;
    }
    double power = 0;
    for (const double value : values) power += value * value;
    const double scale =
        std::pow(10.0, dBFS / 20) / std::sqrt(power / static_cast<double>(std::max<std::size_t>(count, 1)));
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(values[i] * scale);
    return samples;
}

// The recording as the microphone gives it under `condition`; each recording
// has noise of its own, the same at every level.
std::vector<float> heardUnder(const Condition& condition, const std::vector<float>& speech, std::size_t index) {
    if (!condition.dBFS) return speech;
    const auto lead = static_cast<std::size_t>(kRate);
    const auto tail = static_cast<std::size_t>(condition.after * kRate);
    const std::size_t length = condition.under ? lead + speech.size() + tail : lead;
    const auto floor = noise(length, *condition.dBFS, condition.pink, static_cast<std::uint32_t>(index + 1));
    std::vector<float> heard(lead + speech.size() + tail, 0.0f);
    std::copy(floor.begin(), floor.end(), heard.begin());
    for (std::size_t i = 0; i < speech.size(); ++i) heard[lead + i] += speech[i];
    return heard;
}

struct Options {
    std::optional<fs::path> setFile;
    unsigned jobs = 1;
    std::vector<std::size_t> conditions;  // of conditions(); all when empty
};

// Cold: one fresh process per recording (this program, asked for one), up to
// `jobs` of them at once.
std::vector<Row> coldRows(bool live, const std::vector<Recording>& set, const Options& options,
                          std::size_t condition = 0) {
    std::vector<Row> rows(set.size());
    std::atomic<std::size_t> next = 0;
    std::mutex failing;
    std::string failure;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < set.size();) {
            std::vector<std::string> argv{"/proc/self/exe", live ? "--one-live" : "--one-batch", std::to_string(i),
                                          "--condition", std::to_string(condition)};
            if (options.setFile) argv.insert(argv.end(), {"--set", options.setFile->string()});
            try {
                std::istringstream in(testaudio::output(argv));
                Row& row = rows[i];
                in >> row.wallSeconds >> row.cpuSeconds;
                std::getline(in >> std::ws, row.text);
            } catch (const std::exception& error) {
                std::lock_guard lock(failing);
                failure = set[i].file.string() + ": " + error.what();
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::max(1u, options.jobs); ++j) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
    if (!failure.empty()) throw std::runtime_error("a cold decode failed: " + failure);
    return rows;
}

// Warm: one process, every recording decoded once before the measured pass.
std::vector<Row> warmRows(bool live, const std::vector<Recording>& set, const std::vector<std::vector<float>>& audio) {
    for (std::size_t i = 0; i < set.size(); ++i) (void)decodeOne(live, audio[i]);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < set.size(); ++i) rows.push_back(decodeOne(live, audio[i]));
    return rows;
}

struct Totals {
    std::size_t errors = 0;
    std::size_t words = 0;
    double audioSeconds = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Totals totals(const std::vector<Recording>& set, const std::vector<std::vector<float>>& audio,
              const std::vector<Row>& rows, const std::function<bool(const Recording&)>& in) {
    Totals sum;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (!in(set[i])) continue;
        sum.errors += wordErrors(set[i].reference, rows[i].text);
        sum.words += wordsOf(set[i].reference).size();
        sum.audioSeconds += static_cast<double>(audio[i].size()) / kRate;
        sum.wallSeconds += rows[i].wallSeconds;
        sum.cpuSeconds += rows[i].cpuSeconds;
    }
    return sum;
}

void report(const char* way, const std::vector<Recording>& set, const std::vector<std::vector<float>>& audio,
            const std::vector<Row>& cold, const std::vector<Row>& warm) {
    std::printf("\n== %s ==\n", way);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const bool same = cold[i].text == warm[i].text;
        differing += same ? 0 : 1;
        std::printf("%-44s cold %2zu  warm %2zu / %2zu%s\n", set[i].file.filename().c_str(),
                    wordErrors(set[i].reference, cold[i].text), wordErrors(set[i].reference, warm[i].text),
                    wordsOf(set[i].reference).size(), same ? "" : "   (cold and warm differ)");
        std::printf("    cold: %s\n", cold[i].text.c_str());
        if (!same) std::printf("    warm: %s\n", warm[i].text.c_str());
    }
    const auto line = [&](const char* name, const std::function<bool(const Recording&)>& in) {
        const Totals c = totals(set, audio, cold, in);
        const Totals w = totals(set, audio, warm, in);
        if (c.words == 0) return;
        std::printf("%-26s WER cold %.3f (%zu/%zu)  warm %.3f (%zu/%zu)\n", name,
                    static_cast<double>(c.errors) / c.words, c.errors, c.words, static_cast<double>(w.errors) / w.words,
                    w.errors, w.words);
    };
    std::printf("-- %zu recordings, %zu whose text differs between cold and warm\n", set.size(), differing);
    line("all", [](const Recording&) { return true; });
    line("16 kHz (pocketsphinx)", [](const Recording& r) { return r.file.parent_path() != prompts; });
    line("8 kHz (telephone prompts)", [](const Recording& r) { return r.file.parent_path() == prompts; });
    const Totals w = totals(set, audio, warm, [](const Recording&) { return true; });
    const Totals c = totals(set, audio, cold, [](const Recording&) { return true; });
    std::printf("decode per audio second: warm %.3f s wall, %.3f s processor; cold %.3f s wall, %.3f s processor\n",
                w.wallSeconds / w.audioSeconds, w.cpuSeconds / w.audioSeconds, c.wallSeconds / c.audioSeconds,
                c.cpuSeconds / c.audioSeconds);
}

// Each noise floor beside the clean set: the word error rate cold and warm,
// batch and live; the recordings whose text differs between cold and warm;
// and those that read worse (cold) than they do clean, named with their text.
void noiseFloors(const std::vector<Recording>& set, const std::vector<std::vector<float>>& audio,
                 const Options& options) {
    std::size_t words = 0;
    for (const auto& recording : set) words += wordsOf(recording.reference).size();
    const auto errorsOf = [&](const std::vector<Row>& rows) {
        std::vector<std::size_t> errors;
        for (std::size_t i = 0; i < set.size(); ++i) errors.push_back(wordErrors(set[i].reference, rows[i].text));
        return errors;
    };
    const auto rate = [&](const std::vector<std::size_t>& errors) {
        std::size_t sum = 0;
        for (const std::size_t e : errors) sum += e;
        return static_cast<double>(sum) / static_cast<double>(words);
    };
    struct Summary {
        const char* name;
        double rates[2][2];        // [live][warm]
        std::size_t differing[2];  // [live]
        std::size_t worse[2];      // [live]
    };
    std::vector<Summary> summaries;
    std::vector<std::size_t> clean[2];
    std::vector<std::size_t> chosen = options.conditions;
    if (chosen.empty())
        for (std::size_t k = 0; k < conditions().size(); ++k) chosen.push_back(k);
    // The clean set first: each noise floor is judged against it.
    if (chosen.front() != 0) chosen.insert(chosen.begin(), 0);
    for (const std::size_t k : chosen) {
        const Condition& condition = conditions().at(k);
        std::vector<std::vector<float>> heard;
        for (std::size_t i = 0; i < set.size(); ++i) heard.push_back(heardUnder(condition, audio[i], i));
        std::printf("\n== noise floor: %s ==\n", condition.name);
        Summary summary{condition.name, {}, {}, {}};
        for (const bool live : {false, true}) {
            const auto cold = coldRows(live, set, options, k);
            const auto warm = warmRows(live, set, heard);
            const auto coldErrors = errorsOf(cold);
            const auto warmErrors = errorsOf(warm);
            if (k == 0) clean[live] = coldErrors;
            for (std::size_t i = 0; i < set.size(); ++i) {
                const bool differs = cold[i].text != warm[i].text;
                const bool worse = coldErrors[i] > clean[live][i];
                summary.differing[live] += differs ? 1 : 0;
                summary.worse[live] += worse ? 1 : 0;
                if (!differs && !worse) continue;
                std::printf("%s %-40s cold %2zu warm %2zu clean %2zu: %s%s%s\n", live ? "live " : "batch",
                            set[i].file.filename().c_str(), coldErrors[i], warmErrors[i], clean[live][i],
                            cold[i].text.c_str(), differs ? " | warm: " : "", differs ? warm[i].text.c_str() : "");
            }
            summary.rates[live][0] = rate(coldErrors);
            summary.rates[live][1] = rate(warmErrors);
            std::printf("%s WER cold %.3f warm %.3f; %zu of %zu differ cold vs warm, %zu read worse than clean\n",
                        live ? "live " : "batch", summary.rates[live][0], summary.rates[live][1],
                        summary.differing[live], set.size(), summary.worse[live]);
            std::fflush(stdout);
        }
        summaries.push_back(summary);
    }
    std::printf("\n== noise floor: word error rate, %zu recordings, %zu words ==\n", set.size(), words);
    std::printf("%-34s %10s %6s %10s %6s %12s %12s\n", "", "batch cold", "warm", "live cold", "warm", "differ b/l",
                "worse b/l");
    for (const Summary& s : summaries)
        std::printf("%-34s %10.3f %6.3f %10.3f %6.3f %6zu/%-5zu %6zu/%-5zu\n", s.name, s.rates[0][0], s.rates[0][1],
                    s.rates[1][0], s.rates[1][1], s.differing[0], s.differing[1], s.worse[0], s.worse[1]);
}

// One long recording: the set read in turn with a second's pause after each,
// repeated to about `minutes`, through the batch engine.
void longRecording(const std::vector<std::vector<float>>& audio, double minutes) {
    std::vector<float> all;
    while (static_cast<double>(all.size()) < minutes * 60 * kRate) {
        for (const auto& samples : audio) {
            all.insert(all.end(), samples.begin(), samples.end());
            all.insert(all.end(), static_cast<std::size_t>(kRate), 0.0f);
        }
    }
    const double before = benchsupport::statusMiB("VmHWM");
    (void)decodeOne(false, audio.front());  // the decoder is loaded before the measured run
    const double loaded = benchsupport::statusMiB("VmHWM");
    const Row row = decodeOne(false, all);
    const double seconds = static_cast<double>(all.size()) / kRate;
    std::printf(
        "\n== one long recording (batch) ==\n%.0f s of audio: %.1f s wall, %.1f s processor: %.3f s wall and "
        "%.3f s processor per audio second; peak resident %.0f MiB before loading, %.0f MiB loaded, %.0f "
        "MiB after; %zu words\n",
        seconds, row.wallSeconds, row.cpuSeconds, row.wallSeconds / seconds, row.cpuSeconds / seconds, before, loaded,
        benchsupport::statusMiB("VmHWM"), wordsOf(row.text).size());
}

// Two read sentences, each followed by 1.5 s of silence, fed to a live
// request at the pace of real time on a fresh recogniser and on a warm one,
// clean and with a -70 dBFS white noise floor from 1 s before them to the
// end: when the first text comes, after the end of the first sentence; and
// when the final text comes after the audio ends 3 s into the first
// sentence (a meeting stopped while its first words are held back).
void liveLatency(const std::vector<std::vector<float>>& audio) {
    std::vector<float> speech = audio.at(0);
    const double sentenceSeconds = static_cast<double>(speech.size()) / kRate;
    speech.insert(speech.end(), static_cast<std::size_t>(1.5 * kRate), 0.0f);
    speech.insert(speech.end(), audio.at(1).begin(), audio.at(1).end());
    speech.insert(speech.end(), static_cast<std::size_t>(1.5 * kRate), 0.0f);
    const auto recognizer = platform::PocketSphinxRecognizer::make("en-US");
    const Condition clean = conditions().at(0), floor = conditions().at(7);
    for (const Condition* condition : {&clean, &floor}) {
        const auto all = heardUnder(*condition, speech, 0);
        const double lead = condition->dBFS ? 1.0 : 0.0;
        const double firstEnds = lead + sentenceSeconds;
        std::printf("\n== live latency, %s (real-time feed, first sentence ends at %.2f s) ==\n", condition->name,
                    firstEnds);
        for (const char* which : {"fresh", "warm", "stopped 3 s into the sentence"}) {
            const bool stopped = std::string(which).starts_with("stopped");
            const std::size_t fed = stopped ? static_cast<std::size_t>((lead + 3) * kRate) : all.size();
            auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
            std::mutex mutex;
            std::condition_variable changed;
            std::optional<double> firstText, finalText;
            std::string firstWords;
            const auto start = Clock::now();
            auto task =
                recognizer->recognitionTask(request, [&](const std::optional<platform::SpeechRecognitionResult>& result,
                                                         const std::optional<platform::SpeechRecognitionError>& error) {
                    std::lock_guard lock(mutex);
                    const double now = std::chrono::duration<double>(Clock::now() - start).count();
                    if (result && !result->formattedString.empty() && !firstText) {
                        firstText = now;
                        firstWords = result->formattedString;
                    }
                    if ((result && result->isFinal) || error) finalText = now;
                    changed.notify_all();
                });
            constexpr std::size_t step = 1600;
            for (std::size_t at = 0; at < fed; at += step) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(at * 1e6 / kRate)));
                const std::size_t count = std::min(step, fed - at);
                request->append(
                    platform::AudioPCMBuffer::fromInterleaved({kRate, 1}, std::span(all).subspan(at, count)));
            }
            const double ended = std::chrono::duration<double>(Clock::now() - start).count();
            request->endAudio();
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return finalText.has_value(); });
            if (stopped) {
                std::printf("%s: final text %.2f s after the audio ends: %s\n", which, *finalText - ended,
                            firstWords.c_str());
            } else {
                std::printf("%s: first text at %.2f s, %.2f s after the sentence ends: %s\n", which,
                            firstText.value_or(-1), firstText.value_or(-1) - firstEnds, firstWords.c_str());
            }
            lock.unlock();
            task.reset();
        }
    }
}

// The set read in turn with a second's pause after each recording, 75 s of it,
// fed in real time to one live request: the first task ends at its time
// limit, a second takes over the request at once, and its first text comes
// when it has decoded its first utterance.
void continuationLatency(const std::vector<std::vector<float>>& audio) {
    std::vector<float> all;
    while (static_cast<double>(all.size()) < 75 * kRate) {
        for (const auto& samples : audio) {
            all.insert(all.end(), samples.begin(), samples.end());
            all.insert(all.end(), static_cast<std::size_t>(kRate), 0.0f);
        }
    }
    const auto recognizer = platform::PocketSphinxRecognizer::make("en-US");
    auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<double> firstEnded, secondText;
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto first =
        recognizer->recognitionTask(request, [&](const std::optional<platform::SpeechRecognitionResult>& result,
                                                 const std::optional<platform::SpeechRecognitionError>& error) {
            std::lock_guard lock(mutex);
            if (((result && result->isFinal) || error) && !firstEnded) firstEnded = since();
            changed.notify_all();
        });
    std::unique_ptr<platform::SpeechRecognitionTask> second;
    std::thread feeder([&] {
        constexpr std::size_t step = 1600;
        for (std::size_t at = 0; at < all.size(); at += step) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(at * 1e6 / kRate)));
            const std::size_t count = std::min(step, all.size() - at);
            request->append(platform::AudioPCMBuffer::fromInterleaved({kRate, 1}, std::span(all).subspan(at, count)));
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstEnded.has_value(); });
    }
    first.reset();
    const double secondStarts = since();
    second = recognizer->recognitionTask(request, [&](const std::optional<platform::SpeechRecognitionResult>& result,
                                                      const std::optional<platform::SpeechRecognitionError>&) {
        std::lock_guard lock(mutex);
        if (result && !result->formattedString.empty() && !secondText) secondText = since();
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return secondText.has_value(); });
    }
    feeder.join();
    request->endAudio();
    second.reset();
    std::printf("the task after the time limit: starts at %.2f s, first text at %.2f s (%.2f s after its start)\n",
                secondStarts, *secondText, *secondText - secondStarts);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "all";
    Options options;
    std::optional<std::size_t> one;
    std::size_t condition = 0;
    bool oneLive = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc;
        if ((argument == "--one-batch" || argument == "--one-live") && valued) {
            oneLive = argument == "--one-live";
            one = std::stoul(argv[++i]);
        } else if (argument == "--condition" && valued) {
            condition = std::stoul(argv[++i]);
        } else if (argument == "--set" && valued) {
            options.setFile = argv[++i];
        } else if (argument == "--conditions" && valued) {
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) options.conditions.push_back(std::stoul(item));
        } else if (argument == "--jobs" && valued) {
            options.jobs = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (!argument.starts_with("--")) {
            mode = argument;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argument.c_str());
            return 2;
        }
    }
    const auto set = options.setFile ? setFrom(*options.setFile) : readingSet();
    std::vector<std::vector<float>> audio;
    for (const auto& recording : set) audio.push_back(samplesOf(recording.file));

    if (one) {
        const auto heard = heardUnder(conditions().at(condition), audio.at(*one), *one);
        const Row row = decodeOne(oneLive, heard);
        std::printf("%.4f %.4f %s\n", row.wallSeconds, row.cpuSeconds, row.text.c_str());
        return 0;
    }
    if (set.empty()) {
        std::fprintf(stderr, "no recordings: install pocketsphinx-testdata\n");
        return 1;
    }
    if (mode == "batch" || mode == "all") {
        const auto cold = coldRows(false, set, options);
        report("batch engine (AppleSpeechEngine::transcribe)", set, audio, cold, warmRows(false, set, audio));
    }
    if (mode == "live" || mode == "all") {
        const auto cold = coldRows(true, set, options);
        report("live buffer request", set, audio, cold, warmRows(true, set, audio));
    }
    if (mode == "noise" || mode == "all") noiseFloors(set, audio, options);
    if (mode == "speed" || mode == "all") longRecording(audio, 5);
    if (mode == "latency" || mode == "all") {
        liveLatency(audio);
        continuationLatency(audio);
    }
    return 0;
}
