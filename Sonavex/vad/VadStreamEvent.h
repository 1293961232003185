// A speech start or end found on a stream, at a sample position of that
// stream and, when the caller asked for it, in seconds.
#pragma once

#include <cstdint>
#include <optional>

namespace sonavex {

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;

    [[nodiscard]] bool isStart() const noexcept { return kind == Kind::speechStart; }
    [[nodiscard]] bool isEnd() const noexcept { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

}  // namespace sonavex
