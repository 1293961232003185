// What one diarization run hands back, from either diarizer: the attributed
// segments and, in debug runs, the speaker database and the stage timings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/diarization/PipelineTimings.h"
#include "Sonavex/diarization/TimedSpeakerSegment.h"

namespace sonavex {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<PipelineTimings> timings;
};

}  // namespace sonavex
