// The frame grid holds two frame-by-cluster matrices (activity sums and
// contribution counts); the cluster means are derived from them where they
// are read instead of being stored as a third. Speaker counts are kept per
// frame, cluster choices are made frame by frame while segments are built.
#include "Sonavex/diarization/offline/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "Sonavex/shared/NumberText.h"

namespace sonavex {

namespace {

float clampedQuality(float quality) {
    if (!(quality > 0)) return 0;  // also NaN
    return quality > 1 ? 1.0f : quality;
}

void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

// The frame-by-cluster working values of one run, row-major by frame.
struct FrameGrid {
    std::size_t frames = 0;
    std::size_t clusters = 0;
    std::vector<double> activitySum;               // S
    std::vector<std::uint32_t> contributionCount;  // N
    std::vector<double> speakerSum;                // A
    std::vector<std::uint32_t> coverage;           // C

    FrameGrid(std::size_t frames, std::size_t clusters)
        : frames(frames),
          clusters(clusters),
          activitySum(frames * clusters, 0.0),
          contributionCount(frames * clusters, 0),
          speakerSum(frames, 0.0),
          coverage(frames, 0) {}

    [[nodiscard]] double mean(std::size_t frame, std::size_t cluster) const {
        const std::size_t cell = frame * clusters + cluster;
        return contributionCount[cell] > 0 ? activitySum[cell] / contributionCount[cell] : 0.0;
    }
};

struct Accumulator {
    double start;
    double end;
    double scoreSum;
    std::int64_t frameCount;
};

// The end of the recording over all windows, or nothing when an offset or
// the end itself is not finite. Windows past the listed offsets sit at
// multiples of the window length, so only the ends of that run are looked
// at: a window count far beyond the rows costs nothing.
std::optional<double> recordingEnd(const SegmentationOutput& segmentation, double windowDuration) {
    const double windowLength = segmentation.frameDuration * static_cast<double>(segmentation.numFrames);
    const auto chunks = static_cast<std::uint64_t>(segmentation.numChunks);
    double end = 0;
    auto include = [&](double offset) {
        const double windowEnd = offset + windowLength;
        if (!std::isfinite(windowEnd)) return false;
        end = std::max(end, windowEnd);
        return true;
    };
    const std::uint64_t listed = std::min<std::uint64_t>(chunks, segmentation.chunkOffsets.size());
    for (std::uint64_t i = 0; i < listed; ++i)
        if (!include(segmentation.chunkOffsets[i])) return std::nullopt;
    if (listed < chunks) {
        if (!include(static_cast<double>(listed) * windowDuration)) return std::nullopt;
        if (!include(static_cast<double>(chunks - 1) * windowDuration)) return std::nullopt;
    }
    return end;
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids) const {
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(segmentation.frameDuration > 0)) return {};
    const double frameDuration = segmentation.frameDuration;
    const double windowDuration = config.segmentation.windowDurationSeconds;
    if (!std::isfinite(frameDuration)) {
        logger.error("Cannot rebuild segments: frame duration " + numberText(frameDuration) + " is not finite");
        return {};
    }
    const std::optional<double> end = recordingEnd(segmentation, windowDuration);
    if (!end) {
        logger.error("Cannot rebuild segments: a window offset or end is not finite");
        return {};
    }
    // Beyond 2^31 frames (over a year of audio at the segmentation model's
    // frame rate) the grid is no recording this package produced.
    const double gridLength = std::max(1.0, std::ceil(*end / frameDuration));
    if (!(gridLength <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        logger.error("Cannot rebuild segments: a frame grid of " + numberText(gridLength) + " frames is out of range");
        return {};
    }
    const auto frameCount = static_cast<std::size_t>(gridLength);
    const std::size_t clusterCount = std::max<std::size_t>(1, centroids.size());
    const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);

    std::optional<FrameGrid> allocated;
    try {
        allocated.emplace(frameCount, clusterCount);
    } catch (const std::bad_alloc&) {
        logger.error("Cannot rebuild segments: no memory for a grid of " + std::to_string(frameCount) + " frames by " +
                     std::to_string(clusterCount) + " clusters");
        return {};
    }
    FrameGrid& grid = *allocated;

    // Overlap-add of every window onto the grid.
    std::vector<double> windowActivity(clusterCount, 0.0);
    const std::vector<std::int64_t> noLabels;  // a window without a row belongs to no cluster
    const auto windows = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(segmentation.numChunks), segmentation.speakerWeights.size()));
    for (std::size_t j = 0; j < windows; ++j) {
        const auto& rows = segmentation.speakerWeights[j];
        if (rows.empty()) continue;
        const double offset = j < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[j]
                                                                   : static_cast<double>(j) * windowDuration;
        const std::vector<std::int64_t>& labels = j < hardClusters.size() ? hardClusters[j] : noLabels;
        for (std::size_t v = 0; v < rows.size(); ++v) {
            const std::vector<float>& activities = rows[v];
            // Clamped as a floating value: a window frame far off the grid
            // must not be converted to an integer first.
            const double position = std::round((offset + static_cast<double>(v) * frameDuration) / frameDuration);
            const std::size_t frame =
                position > 0 ? static_cast<std::size_t>(std::min(position, gridLength - 1)) : std::size_t{0};

            std::fill(windowActivity.begin(), windowActivity.end(), 0.0);
            double frameSum = 0;
            for (std::size_t k = 0; k < activities.size(); ++k) {
                const float activity = activities[k];
                if (!std::isfinite(activity)) {
                    logger.error("Cannot rebuild segments: activity " + numberText(activity) + " of window " +
                                 std::to_string(j) + ", frame " + std::to_string(v) + ", speaker " + std::to_string(k) +
                                 " is not finite");
                    return {};
                }
                frameSum += activity;
                if (k >= labels.size()) continue;
                const std::int64_t label = labels[k];
                if (label < 0 || label >= static_cast<std::int64_t>(clusterCount)) continue;
                double& clusterActivity = windowActivity[static_cast<std::size_t>(label)];
                clusterActivity = std::max<double>(clusterActivity, activity);
            }
            grid.speakerSum[frame] += frameSum;
            grid.coverage[frame] += 1;
            for (std::size_t c = 0; c < clusterCount; ++c) {
                if (!(windowActivity[c] > 0)) continue;
                grid.activitySum[frame * clusterCount + c] += windowActivity[c];
                grid.contributionCount[frame * clusterCount + c] += 1;
            }
        }
    }

    // Speakers per frame: the mean local activity sum, halves to even.
    const double countLimit =
        static_cast<double>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(clusterCount)));
    std::vector<std::uint32_t> speakerCount(frameCount, 0);
    std::map<std::uint32_t, std::size_t> histogram;
    for (std::size_t f = 0; f < frameCount; ++f) {
        if (grid.coverage[f] == 0) continue;
        const double rounded = std::min(std::nearbyint(grid.speakerSum[f] / grid.coverage[f]), countLimit);
        speakerCount[f] = rounded > 0 ? static_cast<std::uint32_t>(rounded) : 0;
        ++histogram[speakerCount[f]];
    }
    if (!histogram.empty()) {
        std::string line = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, frames] : histogram) {
            if (!first) line += ", ";
            first = false;
            line += std::to_string(count) + ":" + std::to_string(frames);
        }
        logger.debug(line);
    }

    // Segments: each frame's loudest clusters extend or open an accumulator;
    // a cluster no longer chosen closes its own. The map keeps segments
    // that close on one frame in increasing cluster order.
    std::vector<std::vector<float>> embeddings;
    for (const auto& centroid : centroids) embeddings.emplace_back(centroid.begin(), centroid.end());
    const std::vector<float> missingEmbedding(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    auto appendSegment = [&](std::size_t cluster, double start, double end, const Accumulator& accumulator) {
        const double quality =
            accumulator.frameCount < 1 ? accumulator.scoreSum : accumulator.scoreSum / accumulator.frameCount;
        segments.emplace_back(
            "S" + std::to_string(cluster + 1), cluster < embeddings.size() ? embeddings[cluster] : missingEmbedding,
            static_cast<float>(start), static_cast<float>(end), clampedQuality(static_cast<float>(quality)));
    };

    std::map<std::size_t, Accumulator> open;
    std::vector<std::size_t> order(clusterCount);
    std::vector<bool> chosen(clusterCount, false);
    for (std::size_t f = 0; f < frameCount; ++f) {
        const double start = static_cast<double>(f) * frameDuration;
        const std::size_t count = speakerCount[f];
        std::fill(chosen.begin(), chosen.end(), false);
        if (count > 0) {
            std::iota(order.begin(), order.end(), std::size_t{0});
            const double* sums = &grid.activitySum[f * clusterCount];
            std::partial_sort(
                order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                [sums](std::size_t a, std::size_t b) { return sums[a] > sums[b] || (sums[a] == sums[b] && a < b); });
            for (std::size_t i = 0; i < count; ++i) chosen[order[i]] = true;
        }
        for (auto it = open.begin(); it != open.end();) {
            if (chosen[it->first]) {
                ++it;
                continue;
            }
            if (it->second.start < start) appendSegment(it->first, it->second.start, start, it->second);
            it = open.erase(it);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t cluster = order[i];
            const double score = grid.mean(f, cluster);
            auto found = open.find(cluster);
            if (found != open.end()) {
                found->second.end = start + frameDuration;
                found->second.scoreSum += score;
                found->second.frameCount += 1;
            } else {
                open.emplace(cluster, Accumulator{start, start + frameDuration, score, 1});
            }
        }
    }
    for (const auto& [cluster, accumulator] : open)
        if (accumulator.start < accumulator.end)
            appendSegment(cluster, accumulator.start, accumulator.end, accumulator);

    return sanitize(mergeSegments(std::move(segments), gap));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return {};
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const TimedSpeakerSegment& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId != current.speakerId || !(gap <= gapThreshold)) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const float currentDuration = current.endTimeSeconds - current.startTimeSeconds;
        const float nextDuration = next.endTimeSeconds - next.startTimeSeconds;
        const float total = currentDuration + nextDuration;
        const float quality = total > 0
                                  ? (currentDuration * current.qualityScore + nextDuration * next.qualityScore) / total
                                  : (current.qualityScore + next.qualityScore) * 0.5f;
        current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                      std::max(current.endTimeSeconds, next.endTimeSeconds), clampedQuality(quality));
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    const float shortest = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                    static_cast<float>(config.segmentation.minDurationOn));
    std::erase_if(segments, [shortest](const TimedSpeakerSegment& segment) {
        return segment.endTimeSeconds - segment.startTimeSeconds < shortest;
    });
    if (config.postProcessing.exclusiveSegments) return excludeOverlaps(segments);
    return segments;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    const float shortest = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> produced;
    for (const TimedSpeakerSegment& segment : segments) {
        const float start = produced.empty() ? segment.startTimeSeconds
                                             : std::max(segment.startTimeSeconds, produced.back().endTimeSeconds);
        const float remaining = segment.endTimeSeconds - start;
        if (!(segment.endTimeSeconds > start) || remaining < shortest) continue;
        const float fullLength = segment.endTimeSeconds - segment.startTimeSeconds;
        const float kept = fullLength > 0 ? remaining / fullLength : 1.0f;
        produced.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                              clampedQuality(segment.qualityScore * kept));
    }
    return produced;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    struct Sum {
        std::vector<float> values;
        std::size_t count = 0;
    };
    std::map<std::string, Sum> sums;
    for (const TimedSpeakerSegment& segment : segments) {
        auto [entry, inserted] = sums.try_emplace(segment.speakerId);
        Sum& sum = entry->second;
        if (inserted) {
            sum.values = segment.embedding;
        } else if (segment.embedding.size() != sum.values.size()) {
            logger.error("Speaker " + segment.speakerId + " has embeddings of " + std::to_string(sum.values.size()) +
                         " and " + std::to_string(segment.embedding.size()) +
                         " values; the segment's embedding is left out of its mean");
            continue;
        } else {
            for (std::size_t i = 0; i < sum.values.size(); ++i) sum.values[i] += segment.embedding[i];
        }
        ++sum.count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speakerId, sum] : sums) {
        const float reciprocal = 1.0f / static_cast<float>(sum.count);
        for (float& value : sum.values) value *= reciprocal;
        database.emplace(speakerId, std::move(sum.values));
    }
    return database;
}

}  // namespace sonavex
