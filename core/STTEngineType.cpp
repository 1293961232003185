// Raw values, labels and JSON form of the speech engine choice.
#include "core/STTEngineType.h"

#include "core/JsonFields.h"

namespace rilo {

std::string_view rawValue(STTEngineType engine) {
    switch (engine) {
        case STTEngineType::appleSpeech: return "appleSpeech";
        case STTEngineType::parakeet: return "parakeet";
    }
    return {};
}

std::string_view displayName(STTEngineType engine) {
    switch (engine) {
        case STTEngineType::appleSpeech: return "Apple Speech (cloud-assisted)";
        case STTEngineType::parakeet: return "Parakeet TDT (100% on-device)";
    }
    return {};
}

std::string_view description(STTEngineType engine) {
    switch (engine) {
        case STTEngineType::appleSpeech: return "Apple's SFSpeechRecognizer \u2014 fast, may use cloud";
        case STTEngineType::parakeet: return "NVIDIA Parakeet via CoreML \u2014 2.5% WER, 100% local, ~400 MB model";
    }
    return {};
}

void to_json(nlohmann::json& json, STTEngineType engine) {
    json = rawValue(engine);
}
void from_json(const nlohmann::json& json, STTEngineType& engine) {
    json_fields::decodeEnumeration(json, engine, "STTEngineType");
}

}  // namespace rilo
