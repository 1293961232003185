// Model folders and spectrograms for the decoder-language-model recogniser's
// tests: the scripted fixture models (see tests/fixtures/models/qwen3_asr.py)
// beside a sparse embedding file written here with just the rows a test needs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dsp/HalfFloat.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace qwen3test {

namespace fs = std::filesystem;

inline constexpr std::uint64_t embeddingFileBytes = 311164936;
inline constexpr std::int64_t hiddenSize = 1024;

inline fs::path fixtureFolder() {
    return wrenly_test::fixtureModelFolder("qwen3-asr");
}

// A sparse file of `length` bytes with the given header and rows (each row's
// first values; the rest of the row stays zero).
inline void writeEmbeddingFile(const fs::path& file, const std::map<std::int64_t, std::vector<float>>& rows = {},
                               std::uint64_t length = embeddingFileBytes, std::uint32_t rowCount = 151936,
                               std::uint32_t rowWidth = 1024) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const auto put = [fd](const void* bytes, std::size_t size, std::uint64_t offset) {
        if (::pwrite(fd, bytes, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
            throw std::runtime_error("cannot write the embedding file");
    };
    if (length >= 8) {
        const std::uint32_t header[2] = {rowCount, rowWidth};  // little-endian on this machine
        put(header, sizeof header, 0);
        for (const auto& [token, values] : rows) {
            std::vector<platform::Float16Bits> halves(values.size());
            platform::convertFloatToHalf(values.data(), halves.data(), values.size());
            put(halves.data(), halves.size() * 2, 8 + static_cast<std::uint64_t>(token) * hiddenSize * 2);
        }
    } else {
        const std::string bytes(length, '\1');
        put(bytes.data(), bytes.size(), 0);
    }
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) throw std::runtime_error("cannot size the embedding file");
    ::close(fd);
}

// Token t's embedding starts with t, for t below 2000, so that the probe can
// tell which token's row a decode step was fed.
inline std::map<std::int64_t, std::vector<float>> numberedRows() {
    std::map<std::int64_t, std::vector<float>> rows;
    for (std::int64_t t = 0; t < 2000; ++t) rows[t] = {static_cast<float>(t)};
    return rows;
}

// A complete model folder in `folder`: the fixture's compiled models and
// vocabulary, and a numbered embedding table.
inline void makeModelFolder(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* model : {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc"})
        fs::copy(fixtureFolder() / model, folder / model, fs::copy_options::recursive);
    fs::copy_file(fixtureFolder() / "vocab.json", folder / "vocab.json");
    writeEmbeddingFile(folder / "qwen3_asr_embeddings.bin", numberedRows());
}

using Spectrogram = std::vector<std::vector<float>>;

// Value j of audio-encoder output frame k sits in bin j % 128 of mel frame
// 8k + j / 128 of the frame's window.
inline void setFrameValue(Spectrogram& mel, std::int64_t frame, std::int64_t j, float value) {
    const std::int64_t column = frame / 13 * 100 + frame % 13 * 8 + j / 128;
    mel[static_cast<std::size_t>(j % 128)][static_cast<std::size_t>(column)] = value;
}

// Silence for the probe: no mode mark, so the decoder ends at once.
inline Spectrogram silentSpectrogram(std::int64_t frames) {
    return Spectrogram(128, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
}

// The decoder says `tokens` and then ends.
inline Spectrogram scriptedSpectrogram(std::int64_t frames, const std::vector<std::int64_t>& tokens) {
    Spectrogram mel = silentSpectrogram(frames);
    setFrameValue(mel, 0, 0, 777.0f);
    setFrameValue(mel, 0, 1, static_cast<float>(tokens.size()));
    for (std::size_t i = 0; i < tokens.size(); ++i)
        setFrameValue(mel, 0, static_cast<std::int64_t>(i) + 2, static_cast<float>(tokens[i]));
    return mel;
}

// The decoder says `token` until the budget ends.
inline Spectrogram babblingSpectrogram(std::int64_t frames, std::int64_t token) {
    Spectrogram mel = silentSpectrogram(frames);
    setFrameValue(mel, 0, 0, 779.0f);
    setFrameValue(mel, 0, 1, static_cast<float>(token));
    return mel;
}

// The decoder reports what it was fed: prompt length, the first audio row,
// how many audio rows follow in order, whether the prefill mask and rotary
// rows were right, then one mask width per decode step (1 for a wrong step).
inline Spectrogram probeSpectrogram(std::int64_t frames, std::int64_t decodeSteps) {
    Spectrogram mel = silentSpectrogram(frames);
    const std::int64_t audioFrames = frames / 100 * 13 + (frames % 100 + 7) / 8;
    for (std::int64_t g = 0; g < audioFrames; ++g) setFrameValue(mel, g, 1, static_cast<float>(g + 1));
    setFrameValue(mel, 0, 0, 778.0f);
    setFrameValue(mel, 0, 2, static_cast<float>(decodeSteps));
    return mel;
}

}  // namespace qwen3test
