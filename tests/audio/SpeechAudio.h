// Test helpers for real audio: speech made with espeak-ng and sox, WAV files
// read back, and playback into the test PulseAudio daemon. Every tool is run
// with an argument vector, never through a shell.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testaudio {

// Starts `argv` and returns its process id; throws when it cannot start.
inline pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

inline int wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `argv` to its end and throws when it fails.
inline void run(const std::vector<std::string>& argv) {
    if (wait(spawn(argv)) != 0) throw std::runtime_error(argv[0] + " failed");
}

// Runs `argv` and returns what it printed on standard output.
inline std::string output(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0 || wait(pid) != 0) throw std::runtime_error(argv[0] + " failed");
    return text;
}

// A private scratch folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wrenly-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Speaks `text` with espeak-ng into a 16-bit mono WAV file at `rate`.
inline std::filesystem::path makeSpeech(const std::filesystem::path& folder, const std::string& name,
                                        const std::string& text, int rate = 16000) {
    const auto raw = folder / (name + "-raw.wav");
    const auto file = folder / (name + ".wav");
    run({"espeak-ng", "-v", "en-us+m3", "-s", "140", "-w", raw.string(), text});
    // Without dither (-D): sox's dither is random, so every run would get
    // slightly different audio and the recogniser a different text.
    run({"sox", "-D", raw.string(), "-r", std::to_string(rate), "-c", "1", "-b", "16", file.string()});
    return file;
}

// A recording of a person reading, from Debian's pocketsphinx-testdata
// ("numbers", "something"), as a 16 kHz 16-bit mono WAV file in `folder`.
inline std::filesystem::path readSpeech(const std::filesystem::path& folder, const std::string& name) {
    const auto file = folder / (name + ".wav");
    run({"sox", "-D", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
         "/usr/share/pocketsphinx/test/data/" + name + ".raw", file.string()});
    return file;
}

// Writes `seconds` of silence (or a tone of `frequency` Hz) as a 16-bit mono WAV file.
inline std::filesystem::path makeTone(const std::filesystem::path& folder, const std::string& name, double seconds,
                                      double frequency, int rate = 16000) {
    const auto file = folder / (name + ".wav");
    std::vector<std::string> argv = {"sox", "-D", "-n", "-r", std::to_string(rate),
                                     "-c",  "1",  "-b", "16", file.string()};
    if (frequency > 0) {
        argv.insert(argv.end(), {"synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.5"});
    } else {
        argv.insert(argv.end(), {"trim", "0", std::to_string(seconds)});
    }
    run(argv);
    return file;
}

// The read recordings `recordings` in turn, `rounds` times, each followed by
// half a second of silence, as one 16 kHz WAV file `name` in `folder`.
inline std::filesystem::path readSpeechInTurn(const std::filesystem::path& folder, const std::string& name,
                                              const std::vector<std::string>& recordings, int rounds = 1) {
    const auto pause = makeTone(folder, name + "-pause", 0.5, 0);
    std::vector<std::string> argv{"sox"};
    for (int round = 0; round < rounds; ++round)
        for (const auto& recording : recordings)
            argv.insert(argv.end(), {readSpeech(folder, recording).string(), pause.string()});
    const auto file = folder / (name + ".wav");
    argv.push_back(file.string());
    run(argv);
    return file;
}

struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;  // first channel, scaled to [-1, 1)
    [[nodiscard]] double seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0; }
};

// Reads a 16-bit PCM WAV file, walking its chunks.
inline WavAudio readWav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a WAV file");
    WavAudio audio;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = u32(at + 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            audio.channels = u16(at + 10);
            audio.sampleRate = static_cast<int>(u32(at + 12));
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const std::size_t frames = std::min<std::size_t>(size, bytes.size() - at - 8) / (2 * audio.channels);
            for (std::size_t i = 0; i < frames; ++i) {
                std::int16_t v;
                std::memcpy(&v, bytes.data() + at + 8 + i * 2 * audio.channels, 2);
                audio.samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        at += 8 + size + (size & 1);
    }
    return audio;
}

// Plays a file into a PulseAudio sink (the default sink when `device` is empty).
inline void play(const std::filesystem::path& file, const std::string& device = {}) {
    std::vector<std::string> argv = {"paplay"};
    if (!device.empty()) argv.push_back("--device=" + device);
    argv.push_back(file.string());
    run(argv);
}

}  // namespace testaudio
