// Speech segments of a recording from its chunk probabilities: a hysteresis
// detector with two thresholds, minimum speech and silence, the split of
// over-long speech at the best silence remembered inside it, and padding.
// Every sample count comes from fields a caller may have set to anything, so
// counts saturate and sums of them cannot overflow.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "Sonavex/vad/VadManager.h"
#include "Sonavex/vad/VadSampleCount.h"

namespace sonavex {

namespace {

using SampleRange = std::pair<std::int64_t, std::int64_t>;

// A silence inside speech, remembered as a place to split over-long speech.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 0;
};

struct PendingSilence {
    std::int64_t start = 0;
    float minProbability = 0;
};

struct DetectorCounts {
    std::int64_t minSpeech;
    std::int64_t minSilence;
    std::int64_t rememberedSilenceMinimum;
    std::optional<std::int64_t> maxSpeech;  // absent: unlimited

    explicit DetectorCounts(const VadSegmentationConfig& config)
        : minSpeech(samplesAt16kHz(config.minSpeechDuration)),
          minSilence(samplesAt16kHz(config.minSilenceDuration)),
          rememberedSilenceMinimum(samplesAt16kHz(config.minSilenceAtMaxSpeech)) {
        if (config.maxSpeechDuration == std::numeric_limits<double>::infinity()) return;
        const std::int64_t padding = samplesAt16kHz(config.speechPadding);
        const std::int64_t limit =
            saturatingSubtract(saturatingSubtract(samplesAt16kHz(config.maxSpeechDuration), VadManager::chunkSize),
                               saturatingAdd(padding, padding));
        maxSpeech = std::max<std::int64_t>(limit, 0);
    }
};

// The remembered silence to cut at: the longest of the deep ones, else the
// longest or the last of all; the earliest wins among equally long ones.
const CandidateSilence& chosenCandidate(const std::vector<CandidateSilence>& candidates,
                                        const VadSegmentationConfig& config) {
    const auto longest = [](auto first, auto last, auto accepted) {
        auto best = last;
        for (auto it = first; it != last; ++it)
            if (accepted(*it) && (best == last || it->duration > best->duration)) best = it;
        return best;
    };
    const auto deep = longest(candidates.begin(), candidates.end(), [&](const CandidateSilence& candidate) {
        return candidate.minProbability <= config.silenceThresholdForSplit;
    });
    if (deep != candidates.end()) return *deep;
    if (config.useMaxPossibleSilenceAtMaxSpeech)
        return *longest(candidates.begin(), candidates.end(), [](const CandidateSilence&) { return true; });
    return candidates.back();
}

std::vector<SampleRange> detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                  std::int64_t audioLengthSamples, float threshold, float exitThreshold,
                                                  const VadSegmentationConfig& config) {
    std::vector<SampleRange> ranges;
    const DetectorCounts counts(config);
    bool triggered = false;
    std::int64_t speechStart = 0;
    std::optional<PendingSilence> silence;
    std::vector<CandidateSilence> candidates;

    const auto appendSpeech = [&](std::int64_t start, std::int64_t end) {
        if (end > start && end - start >= counts.minSpeech)
            ranges.emplace_back(start, std::min(end, audioLengthSamples));
    };
    // Ends the speech once the pending silence is long enough.
    const auto endSpeechAfterLongSilence = [&](std::int64_t position) {
        if (position - silence->start < counts.minSilence) return;
        appendSpeech(speechStart, silence->start);
        triggered = false;
        silence.reset();
        candidates.clear();
    };

    for (std::size_t index = 0; index < probabilities.size(); ++index) {
        const auto position = static_cast<std::int64_t>(index) * VadManager::chunkSize;
        const float probability = probabilities[index];

        if (probability >= threshold) {
            if (silence) {
                const std::int64_t length = position - silence->start;
                if (length > counts.rememberedSilenceMinimum)
                    candidates.push_back({silence->start, length, silence->minProbability});
            }
            if (!triggered) {
                triggered = true;
                speechStart = position;
                silence.reset();
                continue;
            }
            silence.reset();
        } else if (!triggered) {
            continue;
        }

        if (counts.maxSpeech && position - speechStart > *counts.maxSpeech) {
            if (candidates.empty()) {
                appendSpeech(speechStart, position);
                triggered = false;
                silence.reset();
                continue;
            }
            const CandidateSilence cut = chosenCandidate(candidates, config);
            appendSpeech(speechStart, cut.start);
            candidates.clear();
            const std::int64_t resumed = cut.start + cut.duration;
            if (resumed >= position) {
                triggered = false;
                silence.reset();
                continue;
            }
            speechStart = resumed;
            if (probability >= exitThreshold) {
                silence.reset();
            } else {
                silence = PendingSilence{position, probability};
                endSpeechAfterLongSilence(position);
            }
            continue;
        }

        if (probability >= exitThreshold) continue;
        if (!silence)
            silence = PendingSilence{position, probability};
        else
            silence->minProbability = std::min(silence->minProbability, probability);
        endSpeechAfterLongSilence(position);
    }

    if (triggered && speechStart < audioLengthSamples && audioLengthSamples - speechStart >= counts.minSpeech)
        ranges.emplace_back(speechStart, audioLengthSamples);
    return ranges;
}

// Pads every range, sharing a gap narrower than two paddings between its two
// neighbours; ranges are never merged, so close ones may end up touching.
std::vector<SampleRange> paddedRanges(std::vector<SampleRange> ranges, std::int64_t padding, std::int64_t length) {
    if (ranges.empty()) return ranges;
    ranges.front().first = std::max<std::int64_t>(0, saturatingSubtract(ranges.front().first, padding));
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
        SampleRange& range = ranges[k];
        SampleRange& next = ranges[k + 1];
        const std::int64_t gap = next.first - range.second;
        const std::int64_t share = gap < saturatingAdd(padding, padding) ? gap / 2 : padding;
        range.second = std::min(saturatingAdd(range.second, share), length);
        next.first = std::max<std::int64_t>(0, saturatingSubtract(next.first, share));
    }
    ranges.back().second = std::min(saturatingAdd(ranges.back().second, padding), length);

    std::vector<SampleRange> kept;
    for (auto [start, end] : ranges) {
        start = std::clamp<std::int64_t>(start, 0, length);
        end = std::max(std::min(end, length), start);
        if (start < end) kept.emplace_back(start, end);
    }
    return kept;
}

}  // namespace

std::pair<float, float> VadManager::segmentationThresholds(const VadSegmentationConfig& config) const noexcept {
    const float entry = config.negativeThreshold
                            ? std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f)
                            : config_.defaultThreshold;
    return {entry, config.effectiveNegativeThreshold(entry)};
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    const std::vector<VadResult> results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples <= 0) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult& result : results) probabilities.push_back(result.probability);
    const auto [entry, exit] = segmentationThresholds(config);
    const std::vector<SampleRange> ranges =
        paddedRanges(detectSpeechSampleRanges(probabilities, totalSamples, entry, exit, config),
                     samplesAt16kHz(config.speechPadding), totalSamples);
    for (const auto& [start, end] : ranges) {
        const std::int64_t clampedStart = std::clamp<std::int64_t>(start, 0, totalSamples);
        const std::int64_t clampedEnd = std::clamp<std::int64_t>(end, clampedStart, totalSamples);
        segments.push_back(
            {static_cast<double>(clampedStart) / sampleRate, static_cast<double>(clampedEnd) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    std::vector<std::vector<float>> segmentSamples;
    const auto count = static_cast<std::int64_t>(samples.size());
    for (const VadSegment& segment : segmentSpeech(samples, config)) {
        const std::int64_t from = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const std::int64_t to = std::clamp<std::int64_t>(segment.endSample(sampleRate), from, count);
        segmentSamples.emplace_back(samples.begin() + from, samples.begin() + to);
    }
    return segmentSamples;
}

}  // namespace sonavex
