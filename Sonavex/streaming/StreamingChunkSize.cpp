#include "Sonavex/streaming/StreamingChunkSize.h"

namespace sonavex {

namespace {

struct ChunkConstants {
    std::int64_t chunkSamples, shiftSamples, validOutputLen, preCacheSize, melFrames;
    const char* subdirectory;
};

constexpr ChunkConstants constantsOf(StreamingChunkSize size) noexcept {
    switch (size) {
        case StreamingChunkSize::ms160: return {2560, 1280, 2, 16, 17, "160ms"};
        case StreamingChunkSize::ms320: return {10080, 5120, 4, 9, 64, "320ms"};
        case StreamingChunkSize::ms1280: return {20480, 20480, 16, 16, 129, "1280ms"};
    }
    return {10080, 5120, 4, 9, 64, "320ms"};
}

}  // namespace

std::int64_t chunkSamples(StreamingChunkSize size) noexcept {
    return constantsOf(size).chunkSamples;
}
std::int64_t shiftSamples(StreamingChunkSize size) noexcept {
    return constantsOf(size).shiftSamples;
}
std::int64_t validOutputLen(StreamingChunkSize size) noexcept {
    return constantsOf(size).validOutputLen;
}
std::int64_t preCacheSize(StreamingChunkSize size) noexcept {
    return constantsOf(size).preCacheSize;
}
std::int64_t melFrames(StreamingChunkSize size) noexcept {
    return constantsOf(size).melFrames;
}
std::int64_t durationMs(StreamingChunkSize size) noexcept {
    return constantsOf(size).chunkSamples / 16;
}
std::string modelSubdirectory(StreamingChunkSize size) {
    return constantsOf(size).subdirectory;
}

}  // namespace sonavex
