#include "Sonavex/tts/kokoro/KokoroVocabulary.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "Sonavex/shared/AssetDownloader.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sonavex {

namespace {

constexpr const char* fileName = "vocab_index.json";

// A vocabulary is a flat object inside one wrapper; anything nested deeper
// than this is not one, and is refused before the parser builds it.
constexpr int maximumNesting = 64;

bool nestingWithin(const std::string& bytes, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// The id of an integral number; nothing for fractions and for numbers
// outside the 32-bit range, which no real vocabulary holds.
struct IdReading {
    bool isNumber = false;
    bool integral = false;
    std::optional<std::int32_t> id;  // truncated toward zero; absent when out of range
};

IdReading readId(const json& value) {
    IdReading reading;
    if (value.is_number_integer()) {
        reading.isNumber = reading.integral = true;
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                reading.id = static_cast<std::int32_t>(number);
        } else {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max())
                reading.id = static_cast<std::int32_t>(number);
        }
        return reading;
    }
    if (value.is_number_float()) {
        reading.isNumber = true;
        const double number = value.get<double>();
        if (!std::isfinite(number)) return reading;
        const double truncated = std::trunc(number);
        reading.integral = truncated == number;
        if (truncated >= std::numeric_limits<std::int32_t>::min() &&
            truncated <= std::numeric_limits<std::int32_t>::max())
            reading.id = static_cast<std::int32_t>(truncated);
    }
    return reading;
}

}  // namespace

KokoroVocabulary::KokoroVocabulary() : logger_("com.sonavex.tts", "KokoroVocabulary") {}

KokoroVocabulary& KokoroVocabulary::shared() {
    static KokoroVocabulary instance;
    return instance;
}

KokoroVocabulary::Map KokoroVocabulary::getVocabulary() {
    // Held across the load, so that concurrent first callers read the file
    // once; the result is the same map either way.
    std::lock_guard lock(mutex_);
    if (!isLoaded_) loadVocabulary();
    return vocabulary_;
}

void KokoroVocabulary::loadVocabulary() {
    const fs::path cacheRoot = TtsModels::getCacheDirectory();
    const fs::path file = cacheRoot / "Models" / "kokoro" / fileName;

    std::error_code ignored;
    if (!fs::exists(file, ignored)) {
        logger_.info("Vocabulary file not found in cache, downloading...");
        downloadVocabularyFile(cacheRoot);
    }

    std::string bytes;
    try {
        bytes = platform::readWholeFile(file);
    } catch (const std::exception& error) {
        logger_.error("Failed to read vocabulary at " + file.string() + ": " + error.what());
        throw TTSError::processingFailed(std::string("Failed to read Kokoro vocabulary: ") + error.what());
    }

    const auto unexpectedFormat = [this] {
        logger_.error("Unexpected vocabulary JSON structure");
        return TTSError::processingFailed("Unexpected Kokoro vocabulary format");
    };

    if (!nestingWithin(bytes, maximumNesting)) throw unexpectedFormat();
    const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) throw unexpectedFormat();

    const auto vocab = document.find("vocab");
    if (vocab == document.end() || !vocab->is_object()) {
        logger_.error("Missing 'vocab' key in vocabulary JSON");
        throw TTSError::processingFailed("Missing 'vocab' key in Kokoro vocabulary");
    }

    Map loaded;
    bool allIntegral = true;
    for (const auto& [symbol, value] : vocab->items()) {
        const IdReading reading = readId(value);
        if (!reading.isNumber) {
            allIntegral = false;
            continue;
        }
        if (!reading.integral) allIntegral = false;
        // A wrapped id would make the model read another phoneme.
        if (!reading.id) throw unexpectedFormat();
        loaded.insert_or_assign(symbol, *reading.id);
    }

    vocabulary_ = std::move(loaded);
    isLoaded_ = true;
    logger_.info("Loaded " + std::to_string(vocabulary_.size()) + " vocabulary entries from " +
                 (allIntegral ? "integer map" : "generic map"));
}

void KokoroVocabulary::downloadVocabularyFile(const fs::path& cacheRoot) {
    const fs::path folder = cacheRoot / "Models" / "kokoro";
    platform::createPrivateDirectories(folder);
    const fs::path destination = folder / fileName;
    const std::string remote = ModelRegistry::resolveModel(TtsConstants::defaultRepository, fileName);
    try {
        const AssetDownloader::Descriptor descriptor(
            fileName, remote, destination, true,
            AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter));
        (void)AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), logger_);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to download vocabulary: ") + error.what());
        throw TTSError::downloadFailed(std::string("Failed to obtain Kokoro vocabulary: ") + error.what());
    }
}

}  // namespace sonavex
