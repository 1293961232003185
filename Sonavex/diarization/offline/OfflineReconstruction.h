// Turns the offline diarizer's clustered windows back into a timeline: all
// windows are laid onto one frame grid, each cluster's activity is added up
// where windows overlap, every frame gets a speaker count and its loudest
// clusters, and the result is cut into timed segments that are joined across
// short gaps, stripped of short pieces and, when configured, of overlaps.
// Also builds the speaker database of the result: one embedding per speaker.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Sonavex/diarization/TimedSpeakerSegment.h"
#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/offline/SegmentationOutput.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class OfflineReconstruction {
public:
    explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"))
        : config(std::move(config)), logger(std::move(logger)) {}

    // The segments of the whole recording, ordered by start time. Row j of
    // `hardClusters` labels window j's local speakers with an index into
    // `centroids`; a label outside the centroids belongs to no cluster.
    // Speaker "S<n>" is cluster n - 1 and carries its centroid as embedding.
    // Never fails: degenerate input gives an empty list, and so does input
    // that is not finite or whose frame grid cannot be held, with an error
    // line saying which.
    [[nodiscard]] std::vector<TimedSpeakerSegment> buildSegments(
        const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
        const std::vector<std::vector<double>>& centroids) const;

    // Each speaker's embeddings averaged over its segments (all of them carry
    // the same centroid, so this is that centroid in 32-bit floats). A
    // segment whose embedding length differs from its speaker's first one is
    // left out, with an error line.
    [[nodiscard]] std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    // The steps buildSegments ends with, open for callers that post-process
    // segments of their own.

    // Sorted by start; a segment is joined to the one before it in that
    // order when both have one speaker and the gap between them is at most
    // `gapThreshold` seconds (overlaps join too). A joined segment's quality
    // is the duration-weighted mean of the two.
    [[nodiscard]] std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                 double gapThreshold) const;
    // Sorted by start, without segments shorter than the configured shortest
    // length, and without overlaps when exclusive segments are configured.
    [[nodiscard]] std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    // Segments ordered by start with each one's overlap with the segment
    // produced before it cut from its head; what remains too short is
    // dropped, and a trimmed segment's quality shrinks with its length.
    [[nodiscard]] std::vector<TimedSpeakerSegment> excludeOverlaps(
        const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config;
    AppLogger logger;
};

}  // namespace sonavex
