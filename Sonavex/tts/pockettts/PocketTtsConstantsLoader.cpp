#include "Sonavex/tts/pockettts/PocketTtsConstantsLoader.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileError.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace {

constexpr std::size_t bosEmbeddingCount = 32;
constexpr std::size_t textEmbedTableCount =
    static_cast<std::size_t>(PocketTtsConstants::vocabSize) * PocketTtsConstants::embeddingDim;
constexpr std::size_t maxVoiceFrames = 250;
constexpr std::size_t frameValues = PocketTtsConstants::embeddingDim;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

using platform::FileError;

std::ifstream openForReading(const std::filesystem::path& file) {
    std::error_code status;
    if (std::filesystem::is_directory(file, status))
        throw FileError(FileError::Code::isDirectory, file, "is a directory");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw FileError(FileError::Code::readFailed, file, std::strerror(errno));
    return stream;
}

std::uint64_t byteCountOf(std::ifstream& stream, const std::filesystem::path& file) {
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (end < 0 || !stream) throw FileError(FileError::Code::readFailed, file, "cannot determine its size");
    return static_cast<std::uint64_t>(end);
}

// The first `count` little-endian floats of the stream.
std::vector<float> readFloats(std::ifstream& stream, std::size_t count, const std::filesystem::path& file) {
    std::vector<float> values(count);
    const auto bytes = static_cast<std::streamsize>(count * sizeof(float));
    stream.read(reinterpret_cast<char*>(values.data()), bytes);
    if (stream.gcount() != bytes) throw FileError(FileError::Code::readFailed, file, "file shrank while read");
    if constexpr (std::endian::native == std::endian::big) {
        for (float& value : values)
            value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(value)));
    }
    return values;
}

// A bare float array whose value count (bytes / 4, rounded down) must be
// exactly `expected`. The size is checked before anything is read.
std::vector<float> readExactFloatFile(const std::filesystem::path& file, const std::string& name,
                                      std::size_t expected) {
    std::ifstream stream = openForReading(file);
    const std::uint64_t count = byteCountOf(stream, file) / sizeof(float);
    if (count != expected)
        throw PocketTtsConstantsLoader::LoadError::invalidSize(name, static_cast<long long>(expected),
                                                               static_cast<long long>(count));
    return readFloats(stream, expected, file);
}

// Letters, numbers (of any script) and "_" are kept, whole characters at a
// time; everything else, path separators and dots among it, is dropped. A
// prepended letter (such as U+0D4E) joins the next code point, even "/",
// into one character: such a character never reaches a file name.
std::string stemOf(std::string_view voice) {
    std::string stem;
    for (const std::string_view character : platform::text::characters(voice)) {
        const char32_t first = platform::text::firstScalar(character);
        const bool kept = first == U'_' || platform::text::isAlphabetic(first) || platform::text::hasNumericType(first);
        if (kept && character.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos)
            stem.append(character);
    }
    return stem;
}

std::string describe(PocketTtsConstantsLoader::LoadError::Kind kind, const std::string& name, long long expected,
                     long long actual) {
    using Kind = PocketTtsConstantsLoader::LoadError::Kind;
    switch (kind) {
        case Kind::fileNotFound: return "fileNotFound(\"" + name + "\")";
        case Kind::invalidSize:
            return "invalidSize(\"" + name + "\", expected: " + std::to_string(expected) +
                   ", actual: " + std::to_string(actual) + ")";
        case Kind::tokenizerLoadFailed: return "tokenizerLoadFailed(\"" + name + "\")";
    }
    return name;
}

}  // namespace

PocketTtsConstantsLoader::LoadError::LoadError(Kind kind, std::string name, long long expected, long long actual)
    : kind_(kind),
      name_(std::move(name)),
      expected_(expected),
      actual_(actual),
      description_(describe(kind, name_, expected, actual)) {}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::fileNotFound(std::string name) {
    return {Kind::fileNotFound, std::move(name), 0, 0};
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::invalidSize(std::string name,
                                                                                     long long expected,
                                                                                     long long actual) {
    return {Kind::invalidSize, std::move(name), expected, actual};
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::tokenizerLoadFailed(std::string description) {
    return {Kind::tokenizerLoadFailed, std::move(description), 0, 0};
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& repoDirectory) {
    const std::filesystem::path constants = repoDirectory / "constants_bin";

    const std::filesystem::path bosFile = constants / "bos_emb.bin";
    if (!std::filesystem::exists(bosFile)) throw LoadError::fileNotFound("bos_emb");
    std::vector<float> bosEmbedding = readExactFloatFile(bosFile, "bos_emb", bosEmbeddingCount);

    const std::filesystem::path tableFile = constants / "text_embed_table.bin";
    if (!std::filesystem::exists(tableFile)) throw LoadError::fileNotFound("text_embed_table");
    std::vector<float> textEmbedTable = readExactFloatFile(tableFile, "text_embed_table", textEmbedTableCount);

    const std::filesystem::path tokenizerFile = constants / "tokenizer.model";
    if (!std::filesystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string modelData = platform::readWholeFile(tokenizerFile);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(modelData);
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    logger().info("Loaded PocketTTS constants from " + repoDirectory.filename().string());
    return PocketTtsConstantsBundle{std::move(bosEmbedding), std::move(textEmbedTable), std::move(*tokenizer)};
}

std::string PocketTtsConstantsLoader::voiceFileStem(std::string_view voice) {
    return stemOf(voice);
}

void PocketTtsConstantsLoader::checkVoiceFileSize(const std::string& name, std::uint64_t byteCount) {
    const std::uint64_t values = byteCount / sizeof(float);
    if (byteCount < sizeof(float) || values % frameValues != 0)
        throw LoadError::invalidSize(name, static_cast<long long>(frameValues), static_cast<long long>(values));
    const std::uint64_t frames = values / frameValues;
    if (frames > maxVoiceFrames)
        throw LoadError::invalidSize(name, static_cast<long long>(maxVoiceFrames), static_cast<long long>(frames));
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voice,
                                                       const std::filesystem::path& repoDirectory) {
    const std::string stem = stemOf(voice);
    if (stem.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));

    const std::string name = stem + "_audio_prompt";
    const std::filesystem::path file = repoDirectory / "constants_bin" / (name + ".bin");
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);

    std::ifstream stream = openForReading(file);
    const std::uint64_t byteCount = byteCountOf(stream, file);
    // Checked before reading, so an oversized file is never held in memory.
    checkVoiceFileSize(name, byteCount);
    const std::uint64_t values = byteCount / sizeof(float);
    const std::uint64_t frames = values / frameValues;

    PocketTtsVoiceData voiceData;
    voiceData.audioPrompt = readFloats(stream, static_cast<std::size_t>(values), file);
    voiceData.promptLength = static_cast<int>(frames);
    logger().info("Loaded PocketTTS voice '" + stem + "' conditioning data");
    return voiceData;
}

}  // namespace sonavex
