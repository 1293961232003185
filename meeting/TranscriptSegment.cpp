#include "meeting/TranscriptSegment.h"

#include "core/JsonFields.h"

namespace rilo {

void to_json(nlohmann::json& json, const TranscriptSegment& segment) {
    json = nlohmann::json{
        {"speaker", segment.speaker}, {"content", segment.content}, {"timestampSeconds", segment.timestampSeconds}};
}

void from_json(const nlohmann::json& json, TranscriptSegment& segment) {
    using namespace json_fields;
    requireObject(json, "TranscriptSegment");
    TranscriptSegment decoded;
    decoded.speaker = text(required(json, "speaker"), "speaker");
    decoded.content = text(required(json, "content"), "content");
    decoded.timestampSeconds = real(required(json, "timestampSeconds"), "timestampSeconds");
    segment = std::move(decoded);
}

}  // namespace rilo
