// A component's own pool of aligned model arrays, keyed by names the
// component chooses ("vad_audio_input", ...), so that repeated model calls
// reuse one array per key instead of allocating. Also the copies and views the
// voice-activity detector and the diarizers use around their model calls.
// Failures are the diarizers' errors, since those components report them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class ANEMemoryOptimizer {
public:
    static constexpr int aneAlignment = 64;
    static constexpr int aneTileSize = 16;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // The array stored under `key` when its shape and type match (with
    // whatever it holds from earlier use), else a new zero-filled one that
    // replaces the entry. Throws DiarizerError::memoryAllocationFailed; the
    // pool is then unchanged.
    [[nodiscard]] platform::MLMultiArray getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                         platform::MLMultiArrayDataType dataType);
    // Stores a new zero-filled array under `key`, replacing any entry.
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                platform::MLMultiArrayDataType dataType);
    // Empties the pool; arrays already handed out stay valid.
    void clearBufferPool();

    // A new zero-filled aligned array. Throws DiarizerError::memoryAllocationFailed.
    [[nodiscard]] platform::MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape,
                                                            platform::MLMultiArrayDataType dataType);

    // Copies min(count - offset, values) values into single-precision
    // `destination` from logical element `offset` on; with `pad`, the
    // elements after them are set to 0. A destination of another type is
    // left alone, as is an offset beyond the element count.
    void optimizedCopy(std::span<const float> values, const platform::MLMultiArray& destination, std::int64_t offset,
                       bool pad);

    // A view of `source`'s memory from element `offset` with the padded
    // strides of `shape`. Throws DiarizerError::invalidArrayBounds unless
    // every element the view can address, padding included, lies within the
    // source's element count and its memory.
    [[nodiscard]] platform::MLMultiArray createZeroCopyView(const platform::MLMultiArray& source,
                                                            const std::vector<std::int64_t>& shape,
                                                            std::int64_t offset);

    // How many arrays the pool holds (for diagnostics and tests).
    [[nodiscard]] std::size_t pooledBufferCount();

private:
    std::mutex bufferLock_;
    std::map<std::string, platform::MLMultiArray> bufferPool_;
};

}  // namespace sonavex
