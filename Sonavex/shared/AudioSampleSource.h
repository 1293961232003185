// Random access to a recording's samples by position, whether they sit in
// memory or in a mapped file: the long-audio chunker reads any stretch of a
// recording through this interface.
#pragma once

#include <cstdint>
#include <span>

namespace sonavex {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    [[nodiscard]] virtual std::int64_t sampleCount() const noexcept = 0;
    // Copies min(sampleCount − offset, count) samples starting at `offset` to the
    // front of `destination`, and never more than it holds. A negative offset
    // counts as 0; count ≤ 0 or an offset at or past the end copies nothing. The
    // rest of the destination is left as it was.
    virtual void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const = 0;

protected:
    // How many samples a copy request yields and where it starts.
    struct CopyRange {
        std::int64_t start = 0;
        std::int64_t length = 0;
    };
    [[nodiscard]] static CopyRange copyRange(std::int64_t sampleCount, std::size_t room, std::int64_t offset,
                                             std::int64_t count) noexcept {
        if (count <= 0 || sampleCount <= 0) return {};
        const std::int64_t start = offset < 0 ? 0 : offset;
        if (start >= sampleCount) return {};
        std::int64_t length = sampleCount - start < count ? sampleCount - start : count;
        if (static_cast<std::uint64_t>(length) > room) length = static_cast<std::int64_t>(room);
        return {start, length};
    }
};

}  // namespace sonavex
