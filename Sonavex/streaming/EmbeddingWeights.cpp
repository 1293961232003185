#include "Sonavex/streaming/EmbeddingWeights.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Sonavex/streaming/Qwen3AsrConfig.h"
#include "Sonavex/streaming/Qwen3AsrError.h"
#include "platform/dsp/HalfFloat.h"

namespace sonavex {

namespace {

constexpr std::size_t headerBytes = 8;
constexpr std::uint64_t expectedFileBytes =
    headerBytes + static_cast<std::uint64_t>(Qwen3AsrConfig::vocabSize * Qwen3AsrConfig::hiddenSize * 2);

[[noreturn]] void throwFileError(const std::filesystem::path& file, const char* what, int error) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

std::uint32_t littleEndian32(const unsigned char* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace

EmbeddingWeights::EmbeddingWeights(const std::filesystem::path& file) {
    // Non-blocking, so that a pipe in the file's place cannot hang the load.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throwFileError(file, "Cannot open embedding file", errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwFileError(file, "Cannot read embedding file", errno);
    if (!S_ISREG(status.st_mode))
        throwFileError(file, "Cannot read embedding file", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length < headerBytes) throw Qwen3AsrError::invalidVocabulary();

    unsigned char header[headerBytes];
    std::size_t got = 0;
    while (got < headerBytes) {
        const ssize_t n = ::pread(fd.get(), header + got, headerBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError(file, "Cannot read embedding file", errno);
        if (n == 0) throw Qwen3AsrError::invalidVocabulary();
        got += static_cast<std::size_t>(n);
    }
    const std::uint32_t rows = littleEndian32(header);
    const std::uint32_t width = littleEndian32(header + 4);
    if (rows != Qwen3AsrConfig::vocabSize)
        throw Qwen3AsrError::generationFailed("Embedding vocab size " + std::to_string(rows) + " != config " +
                                              std::to_string(Qwen3AsrConfig::vocabSize));
    if (width != Qwen3AsrConfig::hiddenSize)
        throw Qwen3AsrError::generationFailed("Embedding hidden size " + std::to_string(width) + " != config " +
                                              std::to_string(Qwen3AsrConfig::hiddenSize));
    if (length != expectedFileBytes)
        throw Qwen3AsrError::generationFailed("Embedding file size mismatch: expected " +
                                              std::to_string(expectedFileBytes) + ", got " + std::to_string(length));

    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) throwFileError(file, "Cannot map embedding file", errno);
    bytes_ = static_cast<const std::byte*>(mapped);
    byteCount_ = length;
    vocabSize_ = rows;
    hiddenSize_ = width;
}

EmbeddingWeights::~EmbeddingWeights() {
    if (bytes_) ::munmap(const_cast<std::byte*>(bytes_), byteCount_);
}

void EmbeddingWeights::copyEmbedding(std::int64_t tokenId, std::span<float> destination) const {
    const auto width = static_cast<std::size_t>(hiddenSize_);
    if (destination.size() < width) throw std::invalid_argument("Embedding destination holds fewer than one row");
    if (tokenId < 0 || tokenId >= vocabSize_) {
        std::fill_n(destination.begin(), width, 0.0f);
        return;
    }
    // The mapping is page-aligned and rows start at even offsets, so the
    // half floats can be read in place.
    const auto* row = reinterpret_cast<const platform::Float16Bits*>(
        bytes_ + headerBytes + static_cast<std::size_t>(tokenId) * width * sizeof(platform::Float16Bits));
    platform::convertHalfToFloat(row, destination.data(), width);
}

std::vector<float> EmbeddingWeights::embedding(std::int64_t tokenId) const {
    std::vector<float> row(static_cast<std::size_t>(hiddenSize_));
    copyEmbedding(tokenId, row);
    return row;
}

std::vector<std::vector<float>> EmbeddingWeights::embeddings(std::span<const std::int32_t> tokenIds) const {
    std::vector<std::vector<float>> rows;
    rows.reserve(tokenIds.size());
    for (const std::int32_t id : tokenIds) rows.push_back(embedding(id));
    return rows;
}

}  // namespace sonavex
