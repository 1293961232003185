// One known voice of the chunked diarizer's speaker database: a main
// embedding that stands for the voice, the per-segment history it was built
// from, the speech time attributed to it and its bookkeeping. Records are
// shared by reference (std::shared_ptr<Speaker>): every holder sees one
// record. A Speaker has no lock; whoever shares it serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/diarization/chunked/RawEmbedding.h"

namespace sonavex {

struct SendableSpeaker;

class Speaker {
public:
    // The most entries the history keeps after any operation of the record.
    static constexpr std::size_t maxRawEmbeddings = 50;

    // A missing id becomes a fresh upper-case UUID text, a missing name the id,
    // missing dates the time of construction; the embedding is normalised.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, std::span<const float> currentEmbedding,
            float duration, std::optional<SpeakerTimestamp> createdAt = std::nullopt,
            std::optional<SpeakerTimestamp> updatedAt = std::nullopt, bool isPermanent = false);
    // Every member required, values taken as stored (nothing normalised or
    // capped). Throws nlohmann::json::exception.
    explicit Speaker(const nlohmann::json& json);

    [[nodiscard]] const std::string& id() const noexcept { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTimestamp createdAt;
    SpeakerTimestamp updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Adds a segment: appends it to the history, blends the history mean with
    // it by alpha, adds the seconds and counts the update. An embedding with a
    // sum of squares of 0.01 or less changes nothing.
    void updateMainEmbedding(float duration, std::span<const float> embedding, const platform::Uuid& segmentId,
                             float alpha);
    // Appends to the history (dropping the front entry when full) and
    // recalculates the main embedding; near-zero embeddings are ignored.
    void addRawEmbedding(const RawEmbedding& raw);
    [[nodiscard]] std::optional<RawEmbedding> removeRawEmbedding(const platform::Uuid& segmentId);
    // The normalised mean of the history entries as long as the first one.
    void recalculateMainEmbedding();
    // Absorbs the other speaker's history (the newest entries when over the
    // limit), duration and update count; the other is not changed.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    [[nodiscard]] SendableSpeaker toSendable() const;
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    // Identity is the id alone.
    bool operator==(const Speaker& other) const noexcept { return id_ == other.id_; }

private:
    std::string id_;
};

}  // namespace sonavex

template <>
struct std::hash<sonavex::Speaker> {
    std::size_t operator()(const sonavex::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
