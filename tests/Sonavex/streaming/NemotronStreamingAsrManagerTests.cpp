// The cache-aware recogniser on the scripted model sets of
// tests/fixtures/models/nemotron_streaming.py: audio of constant value c/1000
// says token c, code 0 gives no encoder frame, code 5 babbles and code 9
// reports what the models were given (mel cache, start token, caches).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/Repo.h"
#include "Sonavex/streaming/NemotronStreamingAsrManager.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using sonavex::ASRError;
using sonavex::NemotronStreamingAsrManager;
using streamingtest::buffer16k;

namespace {

constexpr std::size_t chunk = 17920;

fs::path smallSet() {
    return wrenly_test::fixtureModelFolder("nemotron-streaming") / "small";
}

fs::path caseModel(const std::string& name) {
    return wrenly_test::fixtureModelFolder("nemotron-streaming") / "cases" / (name + ".mlmodelc");
}

// Audio saying each code for `samples` samples.
std::vector<float> saying(std::initializer_list<std::pair<int, std::size_t>> parts) {
    std::vector<float> audio;
    for (const auto& [code, samples] : parts) audio.insert(audio.end(), samples, static_cast<float>(code) / 1000.0f);
    return audio;
}

std::vector<float> chunkSaying(int code) {
    return saying({{code, chunk}});
}

// A copy of the small set with some of its files replaced.
struct ModelSet {
    hubtest::ScratchFolder scratch;
    fs::path folder = scratch.path() / "set";

    ModelSet() { fs::copy(smallSet(), folder, fs::copy_options::recursive); }
    ModelSet& replace(const std::string& file, const fs::path& with) {
        fs::remove_all(folder / file);
        fs::copy(with, folder / file, fs::copy_options::recursive);
        return *this;
    }
    ModelSet& setMetadata(const std::string& key, const nlohmann::json& value) {
        std::ifstream in(folder / "metadata.json");
        nlohmann::json metadata = nlohmann::json::parse(in);
        metadata[key] = value;
        std::ofstream(folder / "metadata.json", std::ios::trunc) << metadata.dump();
        return *this;
    }
};

struct Recogniser {
    NemotronStreamingAsrManager manager;
    streamingtest::LogLines partials;

    explicit Recogniser(const fs::path& folder = smallSet()) {
        manager.setPartialCallback([this](const std::string& text) { partials.add(text); });
        manager.loadModels(folder);
    }
    std::string say(const std::vector<float>& audio) {
        EXPECT_EQ(manager.process(buffer16k(audio)), "");
        return manager.getPartialTranscript();
    }
};

std::string repeated(const std::string& word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? " " : "") + word;
    return text;
}

}  // namespace

TEST(NemotronStreamingAsrManager, DecodesWholeChunksAndFinishPadsTheRest) {
    Recogniser recogniser;
    EXPECT_EQ(recogniser.say(saying({{16, chunk}, {17, chunk}, {18, 40000 - 2 * chunk}})), "w16 w17");
    EXPECT_EQ(recogniser.manager.processedChunks(), 2);
    EXPECT_EQ(recogniser.manager.bufferedSampleCount(), 4160u);
    EXPECT_EQ(recogniser.partials.all(), (std::vector<std::string>{"w16", "w16 w17"}));

    EXPECT_EQ(recogniser.manager.finish(), "w16 w17 w18");
    EXPECT_EQ(recogniser.manager.processedChunks(), 3);
    EXPECT_EQ(recogniser.manager.bufferedSampleCount(), 0u);
    EXPECT_EQ(recogniser.manager.getPartialTranscript(), "");

    // Audio appended without processing is decoded in full by finish.
    recogniser.manager.appendAudio(buffer16k(saying({{20, chunk}, {21, chunk}, {22, 160}})));
    EXPECT_EQ(recogniser.manager.finish(), "w20 w21 w22");
}

TEST(NemotronStreamingAsrManager, ChunksWithoutFramesOrWithTooManySymbols) {
    Recogniser recogniser;
    EXPECT_EQ(recogniser.say(chunkSaying(0)), "");
    EXPECT_EQ(recogniser.manager.processedChunks(), 1) << "a chunk without encoder frames still counts";
    EXPECT_TRUE(recogniser.partials.all().empty()) << "and calls nothing";

    // The babbling frame never says blank: decoding stops after ten symbols.
    EXPECT_EQ(recogniser.say(chunkSaying(5)), repeated("w5", 10));
    EXPECT_EQ(recogniser.partials.all().size(), 1u);
}

TEST(NemotronStreamingAsrManager, TheStreamStateStartsAfreshOnlyAfterLoadingOrReset) {
    // The probe says w10/w11 for a zero/used mel cache (+2 when the start
    // token was not the blank), w2N for the cache length and w3N for the
    // channel cache's first element.
    Recogniser recogniser;
    EXPECT_EQ(recogniser.say(chunkSaying(9)), "w10 w20 w30");

    recogniser.manager.reset();
    EXPECT_EQ(recogniser.manager.processedChunks(), 0);
    EXPECT_EQ(recogniser.say(chunkSaying(16)), "w16");
    EXPECT_EQ(recogniser.manager.finish(), "w16");
    EXPECT_EQ(recogniser.say(chunkSaying(9)), "w13 w21 w31") << "finish keeps caches, mel cache and last token";

    recogniser.manager.reset();
    EXPECT_EQ(recogniser.say(chunkSaying(9)), "w10 w20 w30");

    recogniser.manager.loadModels(smallSet());
    EXPECT_EQ(recogniser.say(chunkSaying(9)), "w10 w20 w30 w10 w20 w30") << "loading keeps the tokens";
}

TEST(NemotronStreamingAsrManager, AMissingCacheOutputKeepsThePreviousCache) {
    ModelSet set;
    set.replace("encoder/encoder_int8.mlmodelc", caseModel("encoder_without_cache_channel_out"));
    Recogniser recogniser(set.folder);
    EXPECT_EQ(recogniser.say(saying({{16, chunk}, {17, chunk}, {9, chunk}})), "w16 w17 w13 w22 w30");
}

TEST(NemotronStreamingAsrManager, AMissingOutputFailsTheChunkAndKeepsItBuffered) {
    const struct {
        std::string file;
        std::string replacement;
        std::string description;
    } cases[] = {
        {"preprocessor.mlmodelc", "preprocessor_without_mel", "Preprocessor failed to produce mel output"},
        {"encoder/encoder_int8.mlmodelc", "encoder_without_encoded", "Encoder failed to produce output"},
        {"decoder.mlmodelc", "decoder_without_decoder_out", "Decoder failed"},
        {"joint.mlmodelc", "joint_without_logits", "Joint failed"},
    };
    for (const auto& failing : cases) {
        SCOPED_TRACE(failing.replacement);
        ModelSet set;
        set.replace(failing.file, caseModel(failing.replacement));
        Recogniser recogniser;
        EXPECT_EQ(recogniser.say(chunkSaying(16)), "w16");
        recogniser.manager.loadModels(set.folder);
        try {
            recogniser.manager.process(buffer16k(chunkSaying(17)));
            ADD_FAILURE() << "the chunk did not fail";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + failing.description);
        }
        EXPECT_EQ(recogniser.manager.processedChunks(), 1);
        EXPECT_EQ(recogniser.manager.bufferedSampleCount(), chunk);
        EXPECT_EQ(recogniser.manager.getPartialTranscript(), "w16");
        EXPECT_EQ(recogniser.partials.all().size(), 1u);
        EXPECT_THROW((void)recogniser.manager.finish(), ASRError);
        EXPECT_EQ(recogniser.manager.bufferedSampleCount(), chunk);
    }
}

TEST(NemotronStreamingAsrManager, AChunkThatFailsPartWayIsDecodedAgainFromTheSameState) {
    ModelSet set;
    set.replace("decoder.mlmodelc", caseModel("decoder_failing_three_times_after_w16"));
    Recogniser recogniser(set.folder);
    EXPECT_EQ(recogniser.say(chunkSaying(17)), "w17");
    recogniser.manager.appendAudio(buffer16k(chunkSaying(16)));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(recogniser.manager.processBufferedAudio(), platform::MLError);
        EXPECT_EQ(recogniser.manager.getPartialTranscript(), "w17");
        EXPECT_EQ(recogniser.manager.bufferedSampleCount(), chunk);
    }
    recogniser.manager.processBufferedAudio();
    EXPECT_EQ(recogniser.manager.getPartialTranscript(), "w17 w16");
    EXPECT_EQ(recogniser.partials.all(), (std::vector<std::string>{"w17", "w17 w16"}));
    // The probe sees caches advanced by the two chunks that succeeded, not by
    // the failed attempts.
    EXPECT_EQ(recogniser.say(chunkSaying(9)), "w17 w16 w13 w22 w32");
}

TEST(NemotronStreamingAsrManager, WithoutModelsOnlyBufferingAndResetWork) {
    NemotronStreamingAsrManager manager({}, sonavex::NemotronChunkSize::ms560);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
    EXPECT_NO_THROW(manager.reset());
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_THROW(manager.process(buffer16k(chunkSaying(16))), ASRError);
    EXPECT_EQ(manager.bufferedSampleCount(), 0u) << "a refused buffer is not appended";
    manager.appendAudio(buffer16k(chunkSaying(16)));
    EXPECT_EQ(manager.bufferedSampleCount(), chunk);
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    EXPECT_THROW((void)manager.finish(), ASRError);

    // With models, an empty buffer finishes without running any model.
    Recogniser loaded;
    EXPECT_EQ(loaded.manager.finish(), "");
    EXPECT_EQ(loaded.manager.processedChunks(), 0);
}

TEST(NemotronStreamingAsrManager, ConfigurationsWithoutAnOrderlyAnswerFailClearly) {
    {
        ModelSet set;
        set.setMetadata("blank_idx", 5000000000LL);
        NemotronStreamingAsrManager manager;
        EXPECT_THROW(manager.loadModels(set.folder), ASRError);
        EXPECT_NO_THROW(manager.reset()) << "reset logs the failure and completes";
    }
    const struct {
        std::string key;
        std::int64_t value;
    } chunkFailures[] = {{"total_mel_frames", 5}, {"pre_encode_cache", -1}, {"chunk_mel_frames", 0}};
    for (const auto& [key, value] : chunkFailures) {
        SCOPED_TRACE(key);
        ModelSet set;
        set.setMetadata(key, value);
        Recogniser recogniser(set.folder);
        try {
            recogniser.manager.process(buffer16k(chunkSaying(16)));
            ADD_FAILURE() << "the chunk did not fail";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        }
        EXPECT_EQ(recogniser.manager.processedChunks(), 0);
    }
}

TEST(NemotronStreamingAsrManager, LoadingCompletesAnUnfinishedDownloadAndUsesACompleteSetAsItIs) {
    testsupport::LocalHub hub;
    hub.addFolder(sonavex::remotePath(sonavex::Repo::nemotronStreaming1120), "nemotron_coreml_1120ms", smallSet());
    hubtest::ScratchFolder scratch;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    hubtest::ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
    hubtest::ScopedEnvironment proxy{"https_proxy", std::nullopt};
    hubtest::ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    hubtest::ScopedEnvironment token{"HF_TOKEN", std::nullopt};

    const fs::path folder = scratch.path() / "Sonavex" / "Models" / "nemotron-streaming" / "1120ms";
    EXPECT_EQ(NemotronStreamingAsrManager::modelFolder(std::nullopt), folder);
    // An earlier download stopped after the encoder.
    fs::create_directories(folder / "encoder");
    fs::copy(smallSet() / "encoder" / "encoder_int8.mlmodelc", folder / "encoder" / "encoder_int8.mlmodelc",
             fs::copy_options::recursive);

    NemotronStreamingAsrManager manager;
    sonavex::StreamingAsrEngine& engine = manager;
    engine.loadModels();
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_EQ(manager.process(buffer16k(chunkSaying(16))), "");
    EXPECT_EQ(engine.getPartialTranscript(), "w16");

    hub.clearRequests();
    NemotronStreamingAsrManager again({}, sonavex::NemotronChunkSize::ms1120);
    again.loadModels();
    EXPECT_TRUE(hub.requests().empty());
}
