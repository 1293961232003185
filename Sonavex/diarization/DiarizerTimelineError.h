// Probabilities handed to a diarizer timeline that do not hold a whole number
// of frames. The timeline checks before it changes anything, so after this
// error it is as it was.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace sonavex {

class DiarizerTimelineError : public std::exception {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t speakerCount);
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t speakerCount);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::int64_t count() const noexcept { return count_; }
    [[nodiscard]] std::int64_t speakerCount() const noexcept { return speakerCount_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t speakerCount);
    Kind kind_;
    std::int64_t count_;
    std::int64_t speakerCount_;
    std::string description_;
};

}  // namespace sonavex
