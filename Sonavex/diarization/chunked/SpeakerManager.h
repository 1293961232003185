// The chunked diarizer's in-memory speaker database: every embedding handed to
// it is matched by cosine distance against the known speakers and either
// refines the closest one or becomes a new speaker "1", "2", ... Known
// speakers can be loaded in four modes, queried, merged, removed and
// summarised. Nothing is written to disk, nothing throws: a failure is a log
// message under "SpeakerManager" and an empty or false result.
//
// Threads: the map and the identifier counters sit behind one writer-
// preferring reader-writer lock; every operation returns when it is complete.
// The four thresholds are atomics outside that lock. Records handed out are
// the database's own (std::shared_ptr): callers must not change them while
// write operations run, and the predicates given to the database must not
// call back into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavex/diarization/chunked/SpeakerInitializationMode.h"
#include "Sonavex/diarization/chunked/SpeakerMap.h"
#include "Sonavex/diarization/chunked/WriterPreferringSharedMutex.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class SpeakerManager {
public:
    // The only embedding length assignSpeaker and initializeKnownSpeakers accept.
    static constexpr std::size_t embeddingSize = 256;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct SpeakerDistance {
        std::string id;
        float distance;
        bool operator==(const SpeakerDistance&) const = default;
    };
    struct MergePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergePair&) const = default;
    };
    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers;
        float totalDuration;
        float averageConfidence;
        std::int64_t speakersWithHistory;
    };
    using SpeakerPredicate = std::function<bool(const Speaker&)>;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);
    virtual ~SpeakerManager() = default;
    SpeakerManager(const SpeakerManager&) = delete;
    SpeakerManager& operator=(const SpeakerManager&) = delete;

    [[nodiscard]] virtual float speakerThreshold() const { return speakerThreshold_.load(); }
    virtual void setSpeakerThreshold(float value) { speakerThreshold_.store(value); }
    [[nodiscard]] virtual float embeddingThreshold() const { return embeddingThreshold_.load(); }
    virtual void setEmbeddingThreshold(float value) { embeddingThreshold_.store(value); }
    [[nodiscard]] virtual float minSpeechDuration() const { return minSpeechDuration_.load(); }
    virtual void setMinSpeechDuration(float value) { minSpeechDuration_.store(value); }
    // Stored for callers; no operation of the database consults it.
    [[nodiscard]] virtual float minEmbeddingUpdateDuration() const { return minEmbeddingUpdateDuration_.load(); }
    virtual void setMinEmbeddingUpdateDuration(float value) { minEmbeddingUpdateDuration_.store(value); }

    // Loads known speakers; each given record itself is stored, not a copy.
    virtual void initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers,
                                         SpeakerInitializationMode mode, bool preserveIfPermanent);
    // The matched or newly created speaker, or nothing for a wrong-sized
    // embedding or an unmatched segment too short to found a speaker.
    // confidence and newName have no effect.
    virtual std::shared_ptr<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                   float confidence = 1.0f,
                                                   std::optional<float> speakerThreshold = std::nullopt,
                                                   const std::optional<std::string>& newName = std::nullopt);
    // The closest speaker at a distance up to the threshold, inclusive.
    [[nodiscard]] virtual SpeakerMatch findSpeaker(std::span<const float> embedding,
                                                   std::optional<float> speakerThreshold = std::nullopt);
    // Every speaker up to the threshold, nearest first.
    [[nodiscard]] virtual std::vector<SpeakerDistance> findMatchingSpeakers(
        std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt);
    [[nodiscard]] virtual std::vector<std::string> findSpeakers(const SpeakerPredicate& predicate);

    virtual void makeSpeakerPermanent(const std::string& speakerId);
    virtual void revokePermanence(const std::string& speakerId);
    virtual void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                              const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    [[nodiscard]] virtual std::vector<MergePair> findMergeablePairs(
        std::optional<float> speakerThreshold = std::nullopt, bool excludeIfBothPermanent = true);
    virtual void removeSpeaker(const std::string& speakerId, bool keepIfPermanent = true);
    // Removes the speakers last updated strictly before the date.
    virtual void removeSpeakersInactive(SpeakerTimestamp since, bool keepIfPermanent = true);
    virtual void removeSpeakersInactive(double forSeconds, bool keepIfPermanent = true);
    virtual void removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent);
    virtual void removeSpeakers(const SpeakerPredicate& predicate);

    [[nodiscard]] virtual bool hasSpeaker(const std::string& speakerId);
    // Declared for subclasses; the database measures with SpeakerUtilities::cosineDistance.
    [[nodiscard]] virtual float cosineDistance(std::span<const float> a, std::span<const float> b);
    [[nodiscard]] virtual std::size_t speakerCount();
    // Sorted as text: "10" comes before "2".
    [[nodiscard]] virtual std::vector<std::string> speakerIds();
    [[nodiscard]] virtual std::vector<std::string> permanentSpeakerIds();
    [[nodiscard]] virtual std::unordered_map<std::string, std::shared_ptr<Speaker>> getAllSpeakers();
    [[nodiscard]] virtual std::vector<std::shared_ptr<Speaker>> getSpeakerList();
    [[nodiscard]] virtual std::shared_ptr<Speaker> getSpeaker(const std::string& speakerId);
    // The given record's values under its id; its name is not carried over
    // and the record itself is not stored.
    virtual void upsertSpeaker(const Speaker& speaker);
    virtual void upsertSpeaker(const std::string& id, std::span<const float> currentEmbedding, float duration,
                               const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                               std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                               bool isPermanent);
    virtual void reset(bool keepIfPermanent = false);
    virtual void resetPermanentFlags();

    // Moves one segment's history entry between speakers without recomputing either.
    bool reassignSegment(const platform::Uuid& segmentId, const std::string& fromId, const std::string& toId);
    // The sorted identifiers (not the names).
    [[nodiscard]] std::vector<std::string> getCurrentSpeakerNames();
    [[nodiscard]] GlobalSpeakerStats getGlobalSpeakerStats();

protected:
    // Both run inside assignSpeaker's exclusive section.
    virtual void updateExistingSpeaker(const std::string& speakerId, std::span<const float> embedding, float duration,
                                       float distance);
    // The new identifier, or nothing when no unused numeric identifier is left.
    virtual std::optional<std::string> createNewSpeaker(std::span<const float> embedding, float duration,
                                                        float distanceToClosest, const std::optional<std::string>& name,
                                                        bool isPermanent);

private:
    struct Closest {
        std::shared_ptr<Speaker> speaker;
        float distance;
    };
    [[nodiscard]] Closest closestSpeaker(std::span<const float> embedding) const;
    [[nodiscard]] std::vector<std::string> sortedIds(bool permanentOnly) const;
    void removeWhere(const std::function<bool(const Speaker&)>& remove, bool keepIfPermanent,
                     const std::string& reason);

    AppLogger logger_{"SpeakerManager"};
    SpeakerMap speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    mutable WriterPreferringSharedMutex queue_;
    std::int64_t highestSpeakerId_ = 0;
    std::atomic<float> speakerThreshold_;
    std::atomic<float> embeddingThreshold_;
    std::atomic<float> minSpeechDuration_;
    std::atomic<float> minEmbeddingUpdateDuration_;
};

}  // namespace sonavex
