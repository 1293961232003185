#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/dsp/HalfFloat.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using Variant = TtsModels::Variant;
using ttstest::KokoroHubTest;
using ttstest::kokoroRepository;

// The loader's "Compiled model <name> in ..." lines, as model names in order.
std::vector<std::string> compiledModels(LogCapture& log) {
    std::vector<std::string> names;
    for (const std::string& message : log.messages()) {
        if (!message.starts_with("Compiled model ")) continue;
        const std::string rest = message.substr(std::string("Compiled model ").size());
        names.push_back(rest.substr(0, rest.find(' ')));
    }
    return names;
}

// The variant labels of the "Warm-up completed" lines, in order; each must
// carry its seconds with two decimals.
std::vector<std::string> warmedUp(LogCapture& log) {
    static const std::regex line("Warm-up completed for (5s|15s) in [0-9]+\\.[0-9]{2}s");
    std::vector<std::string> labels;
    for (const auto& entry : log.lines()) {
        std::smatch match;
        if (entry.category == "TtsModels" && std::regex_match(entry.message, match, line)) {
            EXPECT_EQ(entry.level, AppLogger::Level::info);
            labels.push_back(match[1]);
        }
    }
    return labels;
}

class TtsModelsTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        ttstest::publishKokoro(hub);
    }
    LogCapture log;
};

TEST_F(TtsModelsTest, NoOrAnEmptySetLoadsAndWarmsBothFiveSecondFirst) {
    for (const auto& variants :
         {std::optional<std::set<Variant>>{}, std::optional<std::set<Variant>>(std::set<Variant>{})}) {
        log.clear();
        const TtsModels models = TtsModels::download(variants);
        EXPECT_EQ(models.availableVariants(), (std::set<Variant>{Variant::fiveSecond, Variant::fifteenSecond}));
        EXPECT_EQ(compiledModels(log), (std::vector<std::string>{"kokoro_21_5s.mlmodelc", "kokoro_21_15s.mlmodelc"}));
        EXPECT_EQ(warmedUp(log), (std::vector<std::string>{"5s", "15s"}));
        // The fixtures reject anything but the warm-up's inputs, noise included.
        EXPECT_EQ(log.countStartingWith("Warm-up prediction failed"), 0u);
    }
    EXPECT_TRUE(fs::is_directory(kokoroFolder() / "kokoro_21_15s.mlmodelc"));
    struct stat info {};
    ASSERT_EQ(::stat(cacheRoot().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TtsModelsTest, BothVariantsLoadInFileNameOrderWithoutSelector) {
    const TtsModels models = TtsModels::download(std::set<Variant>{Variant::fiveSecond, Variant::fifteenSecond});
    EXPECT_EQ(compiledModels(log), (std::vector<std::string>{"kokoro_21_15s.mlmodelc", "kokoro_21_5s.mlmodelc"}));
    EXPECT_EQ(warmedUp(log), (std::vector<std::string>{"15s", "5s"}));
    // Without a selector the required set holds both variants.
    const auto files = hubtest::filesBelow(kokoroFolder());
    EXPECT_TRUE(files.contains("kokoro_21_5s.mlmodelc/model.pt"));
    EXPECT_TRUE(files.contains("kokoro_21_15s.mlmodelc/model.pt"));
}

TEST_F(TtsModelsTest, OneVariantIsFetchedAloneIntoTheGivenDirectory) {
    const fs::path directory = scratch.path() / "elsewhere";
    std::vector<double> progress;
    const TtsModels models = TtsModels::download(
        std::set<Variant>{Variant::fiveSecond}, "any/repository", directory,
        [&](const DownloadUtils::DownloadProgress& value) { progress.push_back(value.fractionCompleted); });
    EXPECT_EQ(models.availableVariants(), std::set<Variant>{Variant::fiveSecond});
    ASSERT_TRUE(models.model(Variant::fiveSecond).has_value());
    EXPECT_EQ(models.model(Variant::fiveSecond)->configuration().computeUnits, platform::MLComputeUnits::all);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(models.model(Variant::fifteenSecond).has_value());

    const auto files = hubtest::filesBelow(directory / "Models" / "kokoro");
    EXPECT_TRUE(files.contains("kokoro_21_5s.mlmodelc/model.pt"));
    EXPECT_TRUE(files.contains("G2PEncoder.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(files.contains("g2p_vocab.json"));
    EXPECT_FALSE(std::any_of(files.begin(), files.end(),
                             [](const std::string& file) { return file.starts_with("kokoro_21_15s.mlmodelc"); }));
    EXPECT_FALSE(fs::exists(homeFolder() / ".cache"));
}

TEST_F(TtsModelsTest, VariantMissingFromTheLoadedModelsIsNotFound) {
    const auto fifteen = platform::MLModel::load(wrenly_test::fixtureModelFolder("kokoro") / "kokoro_21_15s.mlmodelc");
    const std::map<std::string, platform::MLModel> onlyFifteen{{"kokoro_21_15s.mlmodelc", fifteen}};
    struct Case {
        std::vector<Variant> variants;
        std::map<std::string, platform::MLModel> loaded;
    };
    const Case cases[] = {{{Variant::fiveSecond}, {}}, {{Variant::fifteenSecond, Variant::fiveSecond}, onlyFifteen}};
    for (const Case& c : cases) {
        try {
            (void)TtsModels::requireVariants(c.variants, c.loaded);
            ADD_FAILURE() << "no error";
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::modelNotFound);
            EXPECT_STREQ(error.what(), "Model kokoro_21_5s.mlmodelc not found");
        }
    }
    EXPECT_EQ(TtsModels::requireVariants({Variant::fifteenSecond}, onlyFifteen).size(), 1u);
}

TEST_F(TtsModelsTest, FailedWarmUpStillReturnsTheVariant) {
    // The failing set's 5 s model takes the place of the working one.
    hub.addFolder(kokoroRepository, "", wrenly_test::fixtureModelFolder("kokoro-failing"));

    const TtsModels models = TtsModels::download(std::set<Variant>{Variant::fiveSecond});
    EXPECT_TRUE(models.model(Variant::fiveSecond).has_value());
    const auto lines = log.lines();
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const LogCapture::Line& line) {
        return line.message.starts_with("Warm-up prediction failed for variant 5s: ");
    });
    ASSERT_NE(warning, lines.end());
    EXPECT_EQ(warning->level, AppLogger::Level::warning);
    EXPECT_EQ(warning->category, "TtsModels");
    EXPECT_EQ(warmedUp(log), std::vector<std::string>{"5s"});
}

TEST_F(TtsModelsTest, FailedFirstLoadDeletesTheRepositoryAndRetriesOnce) {
    // A complete-looking cache whose 5 s model cannot be read.
    const fs::path directory = scratch.path() / "models-base";
    const fs::path cached = directory / "Models" / "kokoro";
    fs::create_directories(cached);
    fs::copy(wrenly_test::fixtureModelFolder("kokoro") / "kokoro_21_5s.mlmodelc", cached / "kokoro_21_5s.mlmodelc");
    hubtest::writeFile(cached / "kokoro_21_5s.mlmodelc" / "description.json", "{ not json");
    for (const char* model : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                              "MultilingualG2PDecoder.mlmodelc"})
        hubtest::writeFile(cached / model / "coremldata.bin", "placeholder\n");
    hubtest::writeFile(cached / "g2p_vocab.json", "{}");
    hubtest::writeFile(cached / "stray.bin", "left over");

    const TtsModels models = TtsModels::download(std::set<Variant>{Variant::fiveSecond}, "", directory);
    EXPECT_TRUE(models.model(Variant::fiveSecond).has_value());
    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Deleting cache and re-downloading\u2026"));
    EXPECT_FALSE(fs::exists(cached / "stray.bin"));
    EXPECT_EQ(log.countStartingWith("Warm-up prediction failed"), 0u);
}

TEST(TtsModels, WarmUpInputsFollowTheDeclaredInputs) {
    const auto description = platform::MLModelDescription::fromJsonText(R"({
        "inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, 40]},
                   {"name": "ref_s", "dataType": "Float32", "shape": [1, 16]},
                   {"name": "random_phases", "dataType": "Float32", "shape": [1, 1, 9]},
                   {"name": "source_noise", "dataType": "Float16", "shape": [1, 360000, 9]}],
        "outputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 8]}]})",
                                                                        "test");
    const auto inputs = TtsModels::warmUpInputs(description, Variant::fifteenSecond);
    EXPECT_EQ(inputs.featureNames(),
              (std::set<std::string>{"input_ids", "attention_mask", "ref_s", "random_phases", "source_noise"}));
    const auto array = [&](const std::string& name) { return *inputs.multiArrayValue(name); };
    EXPECT_EQ(array("input_ids").shape(), (std::vector<std::int64_t>{1, 40}));
    EXPECT_EQ(array("attention_mask").value(39), 1.0);
    EXPECT_EQ(array("ref_s").shape(), (std::vector<std::int64_t>{1, 16}));
    EXPECT_EQ(array("random_phases").shape(), (std::vector<std::int64_t>{1, 1, 9}));

    const platform::MLMultiArray noise = array("source_noise");
    ASSERT_EQ(noise.shape(), (std::vector<std::int64_t>{1, 360000, 9}));
    ASSERT_EQ(noise.dataType(), platform::MLMultiArrayDataType::float16);
    float low = 2.0F, high = -2.0F;
    const auto* bits = noise.data<std::uint16_t>();
    for (std::int64_t i = 0; i < noise.count(); ++i) {
        const float value = platform::halfToFloat(bits[i]);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_GE(low, -1.0F);
    EXPECT_LE(high, 1.0F);
    EXPECT_LT(low, -0.99F);
    EXPECT_GT(high, 0.99F);

    // Without the noise input and the phases' declaration: four inputs, phases [1, 9].
    const auto plain = platform::MLModelDescription::fromJsonText(
        R"({"inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, 124]}],
            "outputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 8]}]})",
        "test");
    const auto four = TtsModels::warmUpInputs(plain, Variant::fiveSecond);
    EXPECT_EQ(four.featureNames().size(), 4u);
    EXPECT_EQ(four.multiArrayValue("random_phases")->shape(), (std::vector<std::int64_t>{1, 9}));
    EXPECT_EQ(four.multiArrayValue("ref_s")->shape(), (std::vector<std::int64_t>{1, 256}));
}

TEST(TtsModels, ValueAndErrorTexts) {
    const TtsModels empty({});
    EXPECT_TRUE(empty.availableVariants().empty());
    EXPECT_FALSE(empty.model(Variant::fiveSecond).has_value());
    EXPECT_TRUE(TtsModels::optimizedPredictionOptions().outputBackings.empty());

    EXPECT_STREQ(TTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(TTSError::corruptedModel("X").what(), "Model X is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("y").what(), "Model y not found");
    EXPECT_STREQ(TTSError::processingFailed("z").what(), "Processing failed: z");
}

}  // namespace
}  // namespace sonavex
