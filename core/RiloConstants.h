// Fixed values the whole application shares (names, file names, audio format,
// sync tuning) and the two file locations derived from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace rilo::RiloConstants {

inline constexpr std::string_view appName = "Wrenly";
inline constexpr std::string_view bundleIdentifier = "ai.getwrenly.wrenly";
inline constexpr std::string_view modelsDirectory = ".wrenly/models";
inline constexpr std::string_view databaseFilename = "wrenly.sqlite";

namespace Audio {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t channels = 1;
inline constexpr std::int64_t bitsPerSample = 16;
inline constexpr double bufferDurationSeconds = 30.0;
}  // namespace Audio

namespace Models {
inline constexpr std::string_view defaultSTTModel = "openai_whisper-small.en";
// Carries the file extension, unlike the settings record's default model name.
inline constexpr std::string_view defaultLLMModel = "phi-3-mini-q8.gguf";
}  // namespace Models

namespace Sync {
inline constexpr std::int64_t batchSize = 100;
inline constexpr double minSyncIntervalSeconds = 300.0;
inline constexpr std::int64_t maxRetries = 5;
inline constexpr double baseRetryDelay = 5.0;
}  // namespace Sync

// "Wrenly/wrenly.sqlite" in the application-data folder. The "Wrenly" folder is
// created (0700) on every call; a failure to create it is ignored, so that
// opening the store reports the real problem.
[[nodiscard]] std::filesystem::path databaseURL();

// ".wrenly/models" in the home folder; nothing is created.
[[nodiscard]] std::filesystem::path modelsDirectoryURL();

}  // namespace rilo::RiloConstants
