#include "Sonavex/vocabulary/CtcTokenizer.h"

#include "Sonavex/shared/Repo.h"
#include "platform/foundation/Paths.h"

namespace sonavex {

namespace fs = std::filesystem;

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& location) {
    return {Kind::missingFile, "Missing required file '" + name + "' in " + location.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception& underlying) {
    return {Kind::initializationFailed,
            std::string("Failed to initialize HuggingFace tokenizer: ") + underlying.what()};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Kind::applicationSupportNotFound, "Application Support directory not found"};
}

CtcTokenizer CtcTokenizer::load(const fs::path& from) {
    std::error_code ignored;
    if (!fs::exists(from / "tokenizer.json", ignored)) throw Error::tokenizerNotFound(from);
    try {
        return CtcTokenizer(BpeTokenizer::load(from));
    } catch (const std::exception& failure) {
        throw Error::initializationFailed(failure);
    }
}

CtcTokenizer CtcTokenizer::load() {
    const fs::path applicationSupport = platform::applicationSupportDirectory();
    if (applicationSupport.empty() || !applicationSupport.is_absolute()) throw Error::applicationSupportNotFound();
    return load(applicationSupport / "Sonavex" / "Models" / folderName(Repo::parakeetCtc110m));
}

}  // namespace sonavex
