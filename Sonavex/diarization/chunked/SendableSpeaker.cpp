#include "Sonavex/diarization/chunked/SendableSpeaker.h"

#include <charconv>
#include <limits>

#include "Sonavex/diarization/chunked/Speaker.h"

namespace sonavex {

namespace {

std::int64_t snapshotId(const std::string& text) {
    if (const auto number = speakerIdNumber(text)) return *number;
    const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(text));
    // The most negative value has no positive magnitude; its neighbour stands in.
    if (hash == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return hash < 0 ? -hash : hash;
}

}  // namespace

std::optional<std::int64_t> speakerIdNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(snapshotId(speaker.id())),
      name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {}

std::string SendableSpeaker::label() const {
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

}  // namespace sonavex
