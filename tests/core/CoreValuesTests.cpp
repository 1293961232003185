// Constants, enumerations, errors and edit distance of the shared vocabulary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/ContextType.h"
#include "core/DecodingError.h"
#include "core/DictationMode.h"
#include "core/DictationState.h"
#include "core/DictationSuffix.h"
#include "core/FuzzyMatch.h"
#include "core/ModelType.h"
#include "core/PolishProvider.h"
#include "core/RiloConstants.h"
#include "core/RiloError.h"
#include "core/STTEngineType.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchFolder.h"

using namespace rilo;
namespace fs = std::filesystem;

TEST(RiloConstants, DatabaseLocationIsCreatedPrivateAndStable) {
    const testsupport::ScratchFolder scratch("rilo-core-db");
    const fs::path& root = scratch.path();
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", root.string());

    const auto first = RiloConstants::databaseURL();
    EXPECT_EQ(first, root / "Wrenly" / "wrenly.sqlite");
    ASSERT_TRUE(fs::is_directory(root / "Wrenly"));
    struct stat info {};
    ASSERT_EQ(::stat((root / "Wrenly").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(RiloConstants::databaseURL(), first);

    // A data folder that is really a file: the folder cannot be made, the location still comes back.
    std::ofstream(root / "blocker") << "x";
    environment.set("XDG_DATA_HOME", (root / "blocker").string());
    EXPECT_EQ(RiloConstants::databaseURL(), root / "blocker" / "Wrenly" / "wrenly.sqlite");
}

TEST(RiloConstants, ModelsFolderIsInTheHomeFolderAndNotCreated) {
    const testsupport::ScratchFolder scratch("rilo-core-home");
    const fs::path& home = scratch.path();
    ScopedEnvironment environment;
    environment.set("HOME", home.string());
    EXPECT_EQ(RiloConstants::modelsDirectoryURL(), home / ".wrenly" / "models");
    EXPECT_FALSE(fs::exists(home / ".wrenly"));
    EXPECT_EQ(RiloConstants::Models::defaultLLMModel, "phi-3-mini-q8.gguf");
    EXPECT_EQ(RiloConstants::Audio::sampleRate, 16000);
}

template <typename E>
void expectRawValuesRoundTrip(const std::vector<std::pair<E, std::string>>& table) {
    for (const auto& [value, raw] : table) {
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(fromRawValue<E>(raw), value) << raw;
        EXPECT_EQ(nlohmann::json(value), nlohmann::json(raw));
        EXPECT_EQ(nlohmann::json(raw).get<E>(), value);
    }
}

TEST(Enumerations, RawValuesRoundTripThroughTextAndJson) {
    expectRawValuesRoundTrip<DictationMode>(
        {{DictationMode::pushToTalk, "pushToTalk"}, {DictationMode::toggle, "toggle"}});
    expectRawValuesRoundTrip<ContextType>({{ContextType::email, "email"},
                                           {ContextType::code, "code"},
                                           {ContextType::chat, "chat"},
                                           {ContextType::notes, "notes"},
                                           {ContextType::general, "general"}});
    expectRawValuesRoundTrip<PolishProvider>({{PolishProvider::local, "local"}, {PolishProvider::openai, "openai"}});
    expectRawValuesRoundTrip<STTEngineType>(
        {{STTEngineType::appleSpeech, "appleSpeech"}, {STTEngineType::parakeet, "parakeet"}});
    expectRawValuesRoundTrip<DictationSuffix>({{DictationSuffix::none, "none"},
                                               {DictationSuffix::space, "space"},
                                               {DictationSuffix::period, "period"},
                                               {DictationSuffix::comma, "comma"},
                                               {DictationSuffix::newline, "newline"}});
    expectRawValuesRoundTrip<ModelType>({{ModelType::stt, "stt"}, {ModelType::llm, "llm"}});
}

TEST(Enumerations, UnknownRawValuesYieldNothingAndFailJsonDecoding) {
    for (const char* raw : {"PushToTalk", " toggle", "", "push_to_talk"})
        EXPECT_FALSE(fromRawValue<DictationMode>(raw));
    EXPECT_FALSE(fromRawValue<ContextType>("Email"));
    try {
        (void)nlohmann::json("tab").get<DictationSuffix>();
        FAIL() << "decoded an unknown suffix";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
    EXPECT_THROW((void)nlohmann::json(3).get<ContextType>(), DecodingError);
}

TEST(Enumerations, ListableCasesComeInDeclarationOrder) {
    EXPECT_EQ(std::vector(allCases<DictationSuffix>().begin(), allCases<DictationSuffix>().end()),
              (std::vector{DictationSuffix::none, DictationSuffix::space, DictationSuffix::period,
                           DictationSuffix::comma, DictationSuffix::newline}));
    EXPECT_EQ(std::vector(allCases<ContextType>().begin(), allCases<ContextType>().end()),
              (std::vector{ContextType::email, ContextType::code, ContextType::chat, ContextType::notes,
                           ContextType::general}));
    EXPECT_EQ(std::vector(allCases<STTEngineType>().begin(), allCases<STTEngineType>().end()),
              (std::vector{STTEngineType::appleSpeech, STTEngineType::parakeet}));
}

TEST(Enumerations, SuffixesAndEnginesCarryTheirTexts) {
    EXPECT_EQ(characters(DictationSuffix::none), "");
    EXPECT_EQ(characters(DictationSuffix::space), " ");
    EXPECT_EQ(characters(DictationSuffix::period), ". ");
    EXPECT_EQ(characters(DictationSuffix::comma), ", ");
    EXPECT_EQ(characters(DictationSuffix::newline), "\n");
    EXPECT_EQ(displayName(DictationSuffix::period), "Period + Space");
    EXPECT_EQ(displayName(DictationSuffix::newline), "New Line");
    EXPECT_EQ(displayName(STTEngineType::parakeet), "Parakeet TDT (100% on-device)");
    EXPECT_EQ(description(STTEngineType::appleSpeech), "Apple's SFSpeechRecognizer \xE2\x80\x94 fast, may use cloud");
    EXPECT_EQ(description(STTEngineType::parakeet),
              "NVIDIA Parakeet via CoreML \xE2\x80\x94 2.5% WER, 100% local, ~400 MB model");
}

TEST(ContextType, ClassifiesBundleIdentifiersByOrderedSubstrings) {
    const std::vector<std::pair<std::optional<std::string>, ContextType>> cases{
        {std::nullopt, ContextType::general},
        {"", ContextType::general},
        {"com.apple.mail", ContextType::email},
        {"com.microsoft.VSCode", ContextType::code},
        {"com.apple.Terminal", ContextType::code},
        {"com.apple.Notes", ContextType::notes},
        {"com.example.mailnotes", ContextType::email},
        {"com.apple.MobileSMS", ContextType::general},
        {"com.example.overbearing", ContextType::notes},
        {"com.tinyspeck.SLACKmacgap", ContextType::chat},
        {"org.telegram.desktop", ContextType::chat},
        {"code", ContextType::general},
        // A needle letter never matches half of an accented character.
        {"com.example.nOte\xCC\x81s", ContextType::general},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(contextTypeFrom(identifier ? std::optional<std::string_view>(*identifier) : std::nullopt), expected)
            << identifier.value_or("<absent>");
}

TEST(DictationState, ErrorsAreEqualOnlyWithEqualMessages) {
    EXPECT_EQ(DictationState::error("boom"), DictationState::error("boom"));
    EXPECT_NE(DictationState::error("boom"), DictationState::error("bang"));
    EXPECT_EQ(DictationState::idle(), DictationState::idle());
    EXPECT_NE(DictationState::idle(), DictationState::recording());
    EXPECT_EQ(DictationState::error("caf\xC3\xA9"), DictationState::error("cafe\xCC\x81"));
}

TEST(RiloError, DescriptionsAreTheFixedTextsWithTheDetailAppended) {
    const std::vector<std::pair<RiloError, std::string>> cases{
        {RiloError::modelLoadFailed("x"), "Failed to load model: x"},
        {RiloError::transcriptionFailed("no audio"), "Transcription failed: no audio"},
        {RiloError::polishFailed(" spaced "), "Text polishing failed:  spaced "},
        {RiloError::injectionFailed("denied"), "Failed to inject text: denied"},
        {RiloError::storageFailed(""), "Storage error: "},
        {RiloError::audioCaptureFailed("busy"), "Audio capture failed: busy"},
        {RiloError::modelNotLoaded(), "Model is not loaded. Please wait for initialization."},
        {RiloError::accessibilityDenied(),
         "Accessibility permission is required. Please enable it in Settings > Accessibility."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(std::string(error.what()), text);
        EXPECT_EQ(error.errorDescription(), text);
    }
    EXPECT_EQ(RiloError::polishFailed(" spaced ").detail(), " spaced ");
    EXPECT_EQ(RiloError::modelNotLoaded().kind(), RiloError::Kind::modelNotLoaded);
}

TEST(FuzzyMatch, DistanceCountsUserPerceivedCharactersIgnoringCase) {
    const std::string precomposed = "caf\xC3\xA9";  // café, é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute accent
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one emoji
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> cases{
        {"hello", "hello", 0},
        {"hello", "", 5},
        {"", "abc", 3},
        {"Hello", "hello", 0},
        {"ab", "ba", 2},
        {"kitten", "sitting", 3},
        {"send", "sends", 1},
        {"send", "sed", 1},
        {"send", "sand", 1},
        {precomposed, decomposed, 0},
        {precomposed, "cafe", 1},
        {family, "", 1},
        {family + "x", "x", 1},
        {" hi", "hi", 1},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0},  // ÉTÉ vs été
    };
    for (const auto& [first, second, expected] : cases) {
        EXPECT_EQ(levenshteinDistance(first, second), expected) << first << " / " << second;
        EXPECT_EQ(levenshteinDistance(second, first), expected) << "symmetry: " << first << " / " << second;
    }
}

TEST(FuzzyMatch, ThresholdIsInclusiveAndNegativeBoundsNeverMatch) {
    EXPECT_TRUE(fuzzyMatches("ab", "ba", 2));
    EXPECT_FALSE(fuzzyMatches("kitten", "sitting", 2));
    EXPECT_TRUE(fuzzyMatches("Hello", "hello", 0));
    EXPECT_FALSE(fuzzyMatches("hello", "hallo", 0));
    EXPECT_FALSE(fuzzyMatches("", "", -1));
    EXPECT_TRUE(fuzzyMatches("ok", "no", 2));
}
