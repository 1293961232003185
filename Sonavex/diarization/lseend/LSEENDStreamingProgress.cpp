// JSON of the streaming trace lines.
#include "Sonavex/diarization/lseend/LSEENDStreamingProgress.h"

#include <nlohmann/json.hpp>

#include "Sonavex/diarization/lseend/LSEENDJsonFields.h"

namespace sonavex {

namespace {

template <typename Json>
void write(Json& json, const LSEENDStreamingProgress& progress) {
    json = Json::object();
    json["chunkIndex"] = progress.chunkIndex;
    json["bufferSeconds"] = progress.bufferSeconds;
    json["numFramesEmitted"] = progress.numFramesEmitted;
    json["totalFramesEmitted"] = progress.totalFramesEmitted;
    json["flush"] = progress.flush;
}

}  // namespace

void to_json(nlohmann::json& json, const LSEENDStreamingProgress& progress) {
    write(json, progress);
}
void to_json(nlohmann::ordered_json& json, const LSEENDStreamingProgress& progress) {
    write(json, progress);
}

void from_json(const nlohmann::json& json, LSEENDStreamingProgress& progress) {
    using namespace lseendjson;
    progress.chunkIndex = requiredInteger(json, "chunkIndex");
    progress.bufferSeconds = requiredDouble(json, "bufferSeconds");
    progress.numFramesEmitted = requiredInteger(json, "numFramesEmitted");
    progress.totalFramesEmitted = requiredInteger(json, "totalFramesEmitted");
    progress.flush = requiredBool(json, "flush");
}

}  // namespace sonavex
