#include "Sonavex/diarization/offline/OfflineDiarizerModels.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/Repo.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileError.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger logger("OfflineDiarizerModels");
    return logger;
}

const std::string offlineVariant = "offline";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 that passes over anything outside its alphabet (line
// breaks, blanks), as the parameter files are written with wrapped lines.
// Empty when the text is not base64 even then: a digit after padding, or a
// lone trailing digit that cannot make a byte.
std::optional<std::vector<std::uint8_t>> decodeBase64SkippingUnknown(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int pending = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0) continue;
        if (padded) return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (++pending == 4) {
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> 16));
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> 8));
            bytes.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
            pending = 0;
        }
    }
    if (pending == 1) return std::nullopt;
    if (pending == 2) bytes.push_back(static_cast<std::uint8_t>(accumulator >> 4));
    if (pending == 3) {
        bytes.push_back(static_cast<std::uint8_t>(accumulator >> 10));
        bytes.push_back(static_cast<std::uint8_t>(accumulator >> 2));
    }
    return bytes;
}

float littleEndianFloat(const std::uint8_t* bytes) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

OfflineDiarizerModels::OfflineDiarizerModels(platform::MLModel segmentationModel, platform::MLModel fbankModel,
                                             platform::MLModel embeddingModel, platform::MLModel pldaRhoModel,
                                             std::vector<double> pldaPsi, double compilationDuration)
    : segmentationModel(std::move(segmentationModel)),
      fbankModel(std::move(fbankModel)),
      embeddingModel(std::move(embeddingModel)),
      pldaRhoModel(std::move(pldaRhoModel)),
      pldaPsi(std::move(pldaPsi)),
      compilationDuration(compilationDuration) {}

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<fs::path>& from, const std::optional<platform::MLModelConfiguration>& /*configuration*/,
    const DownloadUtils::ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path base = from.value_or(defaultModelsDirectory());
    modelsLogger().info("Loading offline diarization models from " + base.string());
    const auto start = std::chrono::steady_clock::now();

    const std::string segmentationFile(ModelNames::OfflineDiarizer::segmentationFile);
    const std::string embeddingFile(ModelNames::OfflineDiarizer::embeddingFile);
    const std::string pldaRhoFile(ModelNames::OfflineDiarizer::pldaRhoFile);
    const std::string fbankFile(ModelNames::OfflineDiarizer::fbankFile);

    auto accelerated = DownloadUtils::loadModels(Repo::diarizer, {segmentationFile, embeddingFile, pldaRhoFile}, base,
                                                 platform::MLComputeUnits::all, offlineVariant, progressHandler, stop);
    const auto take = [](std::map<std::string, platform::MLModel>& models, const std::string& file,
                         const std::string& detail) {
        const auto found = models.find(file);
        if (found == models.end()) throw OfflineDiarizationError::modelNotLoaded(detail);
        return found->second;
    };
    platform::MLModel segmentation = take(accelerated, segmentationFile, "Segmentation");
    platform::MLModel embedding = take(accelerated, embeddingFile, "Embedding");
    platform::MLModel pldaRho = take(accelerated, pldaRhoFile, "PldaRho");

    auto processorOnly = DownloadUtils::loadModels(Repo::diarizer, {fbankFile}, base, platform::MLComputeUnits::cpuOnly,
                                                   offlineVariant, progressHandler, stop);
    platform::MLModel fbank = take(processorOnly, fbankFile, "FBank");

    std::vector<double> psi = loadPLDAPsi(base);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    modelsLogger().info("Offline diarization models ready (compile: " + twoDecimals(duration) +
                        "s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
    return {std::move(segmentation), std::move(fbank), std::move(embedding),
            std::move(pldaRho),      std::move(psi),   duration};
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& baseFolder) {
    static constexpr std::array<const char*, 4> candidates{
        "plda-parameters.json", "speaker-diarization/plda-parameters.json",
        "speaker-diarization-coreml/plda-parameters.json", "speaker-diarization-offline/plda-parameters.json"};
    std::optional<fs::path> file;
    for (const char* candidate : candidates) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(baseFolder / candidate, error))) {
            file = baseFolder / candidate;
            break;
        }
    }
    if (!file)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + baseFolder.string());

    const nlohmann::json document = platform::parseJson(platform::readWholeFile(*file));
    const auto decodeFailure = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!document.is_object()) throw decodeFailure();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw decodeFailure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
    const auto encoded = psi->find("data_base64");
    if (encoded == psi->end() || !encoded->is_string()) throw decodeFailure();
    const std::optional<std::vector<std::uint8_t>> bytes = decodeBase64SkippingUnknown(encoded->get<std::string>());
    if (!bytes) throw decodeFailure();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = littleEndianFloat(bytes->data() + 4 * i);
    return values;
}

}  // namespace sonavex
