// The decoder language model's token-embedding table, "qwen3_asr_embeddings.bin":
// an 8-byte header (row count 151936, row width 1024, little-endian 32-bit)
// and then the rows as IEEE half floats. The file is mapped read-only and
// stays half precision in memory (about 297 MiB of address space, resident
// only where rows are read); a lookup converts just the rows asked for.
// Immutable once built, so any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace sonavex {

class EmbeddingWeights {
public:
    // Checks in this order: fewer than 8 bytes (invalidVocabulary), the row
    // count, the row width, the exact file length (generationFailed with the
    // numbers). A file that cannot be opened or mapped throws
    // std::filesystem::filesystem_error.
    explicit EmbeddingWeights(const std::filesystem::path& file);
    ~EmbeddingWeights();
    EmbeddingWeights(const EmbeddingWeights&) = delete;
    EmbeddingWeights& operator=(const EmbeddingWeights&) = delete;

    [[nodiscard]] std::int64_t vocabSize() const noexcept { return vocabSize_; }
    [[nodiscard]] std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
    // The whole file, header included.
    [[nodiscard]] std::span<const std::byte> data() const noexcept { return {bytes_, byteCount_}; }

    // Row `tokenId` as hiddenSize() floats; zeros for an identifier outside
    // 0 … vocabSize() − 1.
    [[nodiscard]] std::vector<float> embedding(std::int64_t tokenId) const;
    // The same into the caller's buffer of at least hiddenSize() floats, without allocating;
    // a shorter buffer throws std::invalid_argument.
    void copyEmbedding(std::int64_t tokenId, std::span<float> destination) const;
    // One row per identifier, in order.
    [[nodiscard]] std::vector<std::vector<float>> embeddings(std::span<const std::int32_t> tokenIds) const;

private:
    std::int64_t vocabSize_ = 0;
    std::int64_t hiddenSize_ = 0;
    const std::byte* bytes_ = nullptr;
    std::size_t byteCount_ = 0;
};

}  // namespace sonavex
