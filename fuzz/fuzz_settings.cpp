// The stored settings document as the store reads it: any text must decode to
// settings or fail with the settings decoding error or the reader's own
// error, never crash or escape with another exception.
#include "FuzzSupport.h"
#include "core/AppSettings.h"
#include "core/DecodingError.h"
#include "platform/foundation/BoundedJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rilo::AppSettings settings;
    try {
        settings = platform::parseJson(fuzzing::textOf(data, size)).get<rilo::AppSettings>();
    } catch (const rilo::DecodingError&) {
        return 0;
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    } catch (const nlohmann::json::out_of_range&) {
        return 0;  // the store reports these as a settings decoding error
    }
    fuzzing::requireStableEncoding(settings);
    return 0;
}
