// The repository table. Most local folder names are the hub name without
// "-coreml"; the rows whose folders were named differently are spelled out.
#include "Sonavex/shared/Repo.h"

namespace sonavex {

namespace {

constexpr std::string_view kOwner = "Talvenor";

struct RepoRow {
    Repo repo;
    std::string_view name;
    std::string_view repository;
    std::string_view subPath;     // empty: none
    std::string_view folderName;  // empty: the name without "-coreml"
};

constexpr std::array<RepoRow, 19> kRows{{
    {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", "", ""},
    {Repo::parakeet, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "", ""},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "", ""},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml", "1280ms",
     "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", "", ""},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro-82m-coreml", "", "kokoro"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "", "sortformer"},
    {Repo::lseend, "ls-eend-coreml", "ls-eend-coreml", "", ""},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", "", ""},
    {Repo::qwen3Asr, "qwen3-asr-0.6b-coreml/f32", "qwen3-asr-0.6b-coreml", "f32", ""},
    {Repo::qwen3AsrInt8, "qwen3-asr-0.6b-coreml/int8", "qwen3-asr-0.6b-coreml", "int8", ""},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "", ""},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "",
     "parakeet-tdt-ctc-110m"},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kRows.size(); ++i)
            if (static_cast<std::size_t>(kRows[i].repo) != i) return false;
        return true;
    }(),
    "the rows follow the declaration order of Repo");

const RepoRow& row(Repo repo) {
    return kRows[static_cast<std::size_t>(repo)];
}

std::string withoutCoremlSuffix(std::string_view name) {
    static constexpr std::string_view marker = "-coreml";
    std::string result(name);
    for (auto at = result.find(marker); at != std::string::npos; at = result.find(marker, at))
        result.erase(at, marker.size());
    return result;
}

}  // namespace

const std::array<Repo, 19>& allRepos() noexcept {
    static constexpr std::array<Repo, 19> repos = [] {
        std::array<Repo, 19> result{};
        for (std::size_t i = 0; i < kRows.size(); ++i) result[i] = kRows[i].repo;
        return result;
    }();
    return repos;
}

std::string name(Repo repo) {
    return std::string(row(repo).name);
}

std::string rawValue(Repo repo) {
    return std::string(kOwner) + "/" + std::string(row(repo).name);
}

std::optional<Repo> repoFromRawValue(std::string_view text) noexcept {
    if (!text.starts_with(kOwner) || text.size() <= kOwner.size() || text[kOwner.size()] != '/') return std::nullopt;
    const std::string_view rest = text.substr(kOwner.size() + 1);
    for (const auto& entry : kRows)
        if (entry.name == rest) return entry.repo;
    return std::nullopt;
}

std::string remotePath(Repo repo) {
    return std::string(kOwner) + "/" + std::string(row(repo).repository);
}

std::optional<std::string> subPath(Repo repo) {
    if (row(repo).subPath.empty()) return std::nullopt;
    return std::string(row(repo).subPath);
}

std::string folderName(Repo repo) {
    const auto& entry = row(repo);
    return entry.folderName.empty() ? withoutCoremlSuffix(entry.name) : std::string(entry.folderName);
}

}  // namespace sonavex
