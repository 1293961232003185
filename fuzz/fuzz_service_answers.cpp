// The web service's answers as the client reads them: the body is judged as
// an object, and its records and members are read leniently, which never
// fails; only a body that is no object is refused, with invalidResponse.
#include "FuzzSupport.h"
#include "service/AnswerHandling.h"
#include "service/RiloAPIRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json object;
    try {
        object = rilo::answers::requireObject(std::string(fuzzing::textOf(data, size)));
    } catch (const rilo::RiloAPIError& error) {
        if (error.kind() != rilo::RiloAPIError::Kind::invalidResponse) std::abort();
        return 0;
    }
    (void)rilo::stringMember(object, "token");
    (void)rilo::integerMember(object, "expiresIn");
    (void)rilo::numberMember(object, "expiresAt");
    const auto& user = rilo::answers::objectMember(object, "user");
    (void)rilo::stringMember(user, "email");
    (void)object.get<rilo::LiveAssistResult>().isActionable();
    for (const char* key : {"notes", "items", "docs"}) {
        const auto list = object.find(key);
        if (list == object.end() || !list->is_array()) continue;
        for (const auto& element : *list) {
            if (!element.is_object()) continue;
            (void)element.get<rilo::NoteItem>();
            (void)element.get<rilo::DictionaryItem>();
            (void)element.get<rilo::KnowledgeDoc>();
        }
    }
    return 0;
}
