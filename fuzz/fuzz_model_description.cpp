// A model folder's description.json: read into a description or refused
// with MLError, never another exception.
#include "FuzzSupport.h"
#include "platform/ml/MLError.h"
#include "platform/ml/MLModelDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)platform::MLModelDescription::fromJsonText(std::string(fuzzing::textOf(data, size)), "description.json");
    } catch (const platform::MLError&) {
    }
    return 0;
}
