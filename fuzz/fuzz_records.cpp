// The application's other JSON records (words, shortcuts, history entries,
// contexts, usage events, model entries): the first byte picks the record,
// the rest is the document. Decoding fails only with DecodingError or the
// reader's own errors, and what decodes encodes stably.
#include "FuzzSupport.h"
#include "core/AppContext.h"
#include "core/CustomWord.h"
#include "core/DecodingError.h"
#include "core/DictationEntry.h"
#include "core/ModelInfo.h"
#include "core/UsageEvent.h"
#include "core/VoiceShortcut.h"
#include "platform/foundation/BoundedJson.h"

namespace {

template <typename Record>
void decode(const nlohmann::json& document) {
    Record record;
    try {
        record = document.get<Record>();
    } catch (const rilo::DecodingError&) {
        return;
    }
    fuzzing::requireStableEncoding(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    nlohmann::json document;
    try {
        document = platform::parseJson(fuzzing::textOf(data + 1, size - 1));
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    switch (data[0] % 6) {
        case 0: decode<rilo::CustomWord>(document); break;
        case 1: decode<rilo::VoiceShortcut>(document); break;
        case 2: decode<rilo::DictationEntry>(document); break;
        case 3: decode<rilo::AppContext>(document); break;
        case 4: decode<rilo::UsageEvent>(document); break;
        default: decode<rilo::ModelInfo>(document); break;
    }
    return 0;
}
