// An immutable snapshot of a speaker that can cross threads, with a numeric
// id: the speaker's id read as a decimal integer, or a hash of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sonavex/diarization/chunked/RawEmbedding.h"

namespace sonavex {

class Speaker;

struct SendableSpeaker {
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt)
        : id(id),
          name(std::move(name)),
          duration(duration),
          mainEmbedding(std::move(mainEmbedding)),
          createdAt(createdAt),
          updatedAt(updatedAt) {}
    explicit SendableSpeaker(const Speaker& speaker);

    std::int64_t id;
    std::string name;
    float duration;
    std::vector<float> mainEmbedding;
    SpeakerTimestamp createdAt;
    SpeakerTimestamp updatedAt;

    // The name, or "Speaker #<id>" when the name is empty.
    [[nodiscard]] std::string label() const;

    bool operator==(const SendableSpeaker& other) const noexcept { return id == other.id && name == other.name; }
};

// The whole text as an optional sign and decimal digits inside the 64-bit
// range, or nothing. Speaker identifiers are read as numbers this way.
[[nodiscard]] std::optional<std::int64_t> speakerIdNumber(std::string_view text);

}  // namespace sonavex

template <>
struct std::hash<sonavex::SendableSpeaker> {
    std::size_t operator()(const sonavex::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
