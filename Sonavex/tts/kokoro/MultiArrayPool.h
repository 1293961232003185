// Model input arrays kept for reuse between the chunk inferences of the
// Kokoro engine, by element type and shape, so that each model call does not
// allocate its arrays anew. Last in, first out per key; nothing is evicted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace sonavex::KokoroSynthesizer {

struct MultiArrayKey {
    // The element type's numeric code: 65552 for 16-bit floats, 65568 for
    // 32-bit floats, 65600 for 64-bit floats, 131104 for 32-bit integers.
    std::int64_t dataTypeRawValue = 0;
    std::vector<std::int64_t> shape;
    bool operator==(const MultiArrayKey&) const = default;

    [[nodiscard]] static std::int64_t rawValue(platform::MLMultiArrayDataType type) noexcept;
};

struct MultiArrayKeyHash {
    std::size_t operator()(const MultiArrayKey& key) const noexcept;
};

class MultiArrayPool {
public:
    // The array last recycled under this type and shape, else a new one;
    // throws platform::MLError when one cannot be made.
    [[nodiscard]] platform::MLMultiArray rent(const std::vector<std::int64_t>& shape,
                                              platform::MLMultiArrayDataType dataType, bool zeroFill = false);
    void recycle(const platform::MLMultiArray& array, bool zeroFill = false);
    // Tops the key up to `count` arrays; a key holding more keeps them all.
    void preallocate(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType, int count,
                     bool zeroFill = false);

    // How many arrays the key holds now.
    [[nodiscard]] std::size_t count(const std::vector<std::int64_t>& shape,
                                    platform::MLMultiArrayDataType dataType) const;

private:
    static void zero(const platform::MLMultiArray& array) noexcept;

    mutable std::mutex mutex_;
    std::unordered_map<MultiArrayKey, std::vector<platform::MLMultiArray>, MultiArrayKeyHash> storage_;
};

}  // namespace sonavex::KokoroSynthesizer
