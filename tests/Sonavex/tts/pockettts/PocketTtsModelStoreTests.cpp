#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/shared/AssetDownloader.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstantsLoader.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "platform/net/Http.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/pockettts/PocketTtsHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using pocketttstest::pocketRepository;
using testsupport::LocalHub;

class PocketTtsModelStoreTest : public pocketttstest::PocketTtsHubTest {
protected:
    LogCapture log;

    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }
    // Cuts a model's program in half, as a damaged download leaves it; returns it whole.
    std::string damageProgram(const std::string& model) const {
        const fs::path program = repositoryFolder() / model / "model.pt";
        const std::string whole = hubtest::readFile(program);
        hubtest::writeFile(program, whole.substr(0, whole.size() / 2));
        return whole;
    }
    std::string voiceFilePath(const std::string& stem) const {
        return LocalHub::filePath(pocketRepository, "constants_bin/" + stem + "_audio_prompt.bin");
    }
};

template <class Error>
std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(PocketTtsModelStoreTest, WarmStartLoadsFromTheCacheWithoutAnyRequest) {
    installRepository();
    PocketTtsModelStore store;
    EXPECT_FALSE(store.isMimiEncoderAvailable());

    store.loadIfNeeded();
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "PocketTTS models found in cache"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Loaded flowlm_step.mlmodelc"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "PocketTTS constants loaded"));
    EXPECT_EQ(store.repoDir(), repositoryFolder());
    EXPECT_EQ(store.constants().textEmbedTable.size(), 4001u * 1024u);
    EXPECT_EQ(store.condStep().modelDescription().inputDescriptionsByName.count("conditioning"), 1u);
    EXPECT_NO_THROW((void)store.mimiDecoder());
    EXPECT_TRUE(store.isMimiEncoderAvailable());

    // Loaded once: a second call reads nothing and says nothing.
    log.clear();
    store.loadIfNeeded();
    EXPECT_TRUE(log.lines().empty());

    // A voice on disk is read once per store.
    const PocketTtsVoiceData alba = store.voiceData("alba");
    EXPECT_EQ(alba.promptLength, 10);
    fs::remove(repositoryFolder() / "constants_bin" / "alba_audio_prompt.bin");
    EXPECT_EQ(store.voiceData("alba"), alba);
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(PocketTtsModelStoreTest, ColdStartWithABaseFolderDownloadsThereAndLeavesHomeAlone) {
    publishRepository();
    const fs::path base = scratch.path() / "base";
    PocketTtsModelStore store(base);
    store.loadIfNeeded();

    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Downloading PocketTTS models from HuggingFace..."));
    EXPECT_EQ(store.repoDir(), base / "Models" / "pocket-tts");
    EXPECT_TRUE(fs::exists(base / "Models" / "pocket-tts" / "constants_bin" / "marius_audio_prompt.bin"));
    EXPECT_TRUE(fs::is_empty(homeFolder()));
    // The encoder is for cloning only and is not part of the main set.
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    EXPECT_EQ(store.voiceData("marius").promptLength, 4);
}

TEST_F(PocketTtsModelStoreTest, RepositoryLackingOnlyTheConstantsIsDownloaded) {
    installRepository();
    fs::remove_all(repositoryFolder() / "constants_bin");
    publishRepository();

    PocketTtsModelStore store;
    store.loadIfNeeded();
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Downloading PocketTTS models from HuggingFace..."));
    EXPECT_TRUE(fs::exists(repositoryFolder() / "constants_bin" / "tokenizer.model"));
    EXPECT_NO_THROW((void)store.constants());
}

TEST_F(PocketTtsModelStoreTest, AccessorsOfAnEmptyStoreNameWhatIsMissing) {
    installRepository();
    PocketTtsModelStore store;
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { (void)store.condStep(); }, "Model PocketTTS cond_step model not loaded not found"},
        {[&] { (void)store.flowlmStep(); }, "Model PocketTTS flowlm_step model not loaded not found"},
        {[&] { (void)store.flowDecoder(); }, "Model PocketTTS flow_decoder model not loaded not found"},
        {[&] { (void)store.mimiDecoder(); }, "Model PocketTTS mimi_decoder model not loaded not found"},
        {[&] { (void)store.constants(); }, "Model PocketTTS constants not loaded not found"},
        {[&] { (void)store.repoDir(); }, "Model PocketTTS repository not loaded not found"},
        // The file is on disk, but the store does not know its repository yet.
        {[&] { (void)store.voiceData("alba"); }, "Model PocketTTS repository not loaded not found"},
        {[&] { (void)store.mimiEncoder(); },
         "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found"},
        {[&] { (void)store.cloneVoice(std::vector<float>(48000)); },
         "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found"},
    };
    for (const auto& [operation, text] : cases) EXPECT_EQ(failureOf<PocketTTSError>(operation), text);
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(PocketTtsModelStoreTest, LoadingTheEncoderAloneMakesVoicesAvailable) {
    installRepository();
    fs::remove_all(repositoryFolder() / "mimi_encoder.mlmodelc");
    publishRepository();

    PocketTtsModelStore store;
    store.loadMimiEncoderIfNeeded();
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Downloading Mimi encoder for voice cloning..."));
    EXPECT_EQ(store.repoDir(), repositoryFolder());
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    EXPECT_EQ(store.voiceData("alba").promptLength, 10);
    EXPECT_THROW((void)store.condStep(), PocketTTSError);
    EXPECT_EQ(store.cloneVoice(std::vector<float>(24000 * 2, 0.25f)).promptLength, 25);

    hub.clearRequests();
    store.loadMimiEncoderIfNeeded();
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(PocketTtsModelStoreTest, VoicesMissingOnDiskAreFetchedOnceAndCheckedBeforeWriting) {
    installRepository();
    PocketTtsModelStore store;
    store.loadIfNeeded();
    const fs::path constants = repositoryFolder() / "constants_bin";

    // Nothing usable in the id: refused before any file or request.
    EXPECT_EQ(failureOf<PocketTTSError>([&] { (void)store.voiceData("../.."); }),
              "Processing failed: Invalid voice name: ../..");
    EXPECT_EQ(hub.requestCount(), 0u);

    // Unknown on the hub.
    try {
        (void)store.voiceData("nobody");
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading nobody voice prompt");
    }
    EXPECT_FALSE(fs::exists(constants / "nobody_audio_prompt.bin"));

    // A body one byte short of a frame leaves no file, so the next request asks again.
    hub.addFile(pocketRepository, "constants_bin/short_audio_prompt.bin", std::string(4095, '\0'));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)store.voiceData("short");
            ADD_FAILURE() << "no error";
        } catch (const PocketTtsConstantsLoader::LoadError& error) {
            EXPECT_EQ(error.kind(), PocketTtsConstantsLoader::LoadError::Kind::invalidSize);
            EXPECT_EQ(error.name(), "short_audio_prompt");
        }
        EXPECT_FALSE(fs::exists(constants / "short_audio_prompt.bin"));
    }

    // Longer than any valid voice file: refused without writing.
    hub.addFile(pocketRepository, "constants_bin/huge_audio_prompt.bin", std::string(1024004, '\0'));
    EXPECT_THROW((void)store.voiceData("huge"), platform::NetError);
    EXPECT_FALSE(fs::exists(constants / "huge_audio_prompt.bin"));

    // A good one is written, and both spellings of it are cached apart.
    hub.addFile(pocketRepository, "constants_bin/new_voice_audio_prompt.bin", std::string(2 * 4096, '\0'));
    hub.clearRequests();
    EXPECT_EQ(store.voiceData("new_voice").promptLength, 2);
    EXPECT_EQ(store.voiceData("new_voice!").promptLength, 2);
    EXPECT_EQ(store.voiceData("new_voice").promptLength, 2);
    EXPECT_EQ(fs::file_size(constants / "new_voice_audio_prompt.bin"), 8192u);
    ASSERT_EQ(hub.requestCount(), 1u);
    EXPECT_EQ(hub.requests()[0].path, voiceFilePath("new_voice"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Downloaded voice 'new_voice' (8 KB)"));
}

TEST_F(PocketTtsModelStoreTest, FailedConstantsLeaveTheStoreUnloadedSoTheNextCallTriesAgain) {
    installRepository();
    const fs::path tokenizer = repositoryFolder() / "constants_bin" / "tokenizer.model";
    const fs::path aside = scratch.path() / "tokenizer.model";
    fs::rename(tokenizer, aside);
    hub.addFolder(pocketRepository, "", repositoryFolder());  // the hub lacks it too

    PocketTtsModelStore store;
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "no error";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        EXPECT_EQ(error.kind(), PocketTtsConstantsLoader::LoadError::Kind::fileNotFound);
    }
    EXPECT_THROW((void)store.condStep(), PocketTTSError);
    EXPECT_THROW((void)store.constants(), PocketTTSError);

    fs::rename(aside, tokenizer);
    store.loadIfNeeded();
    EXPECT_NO_THROW((void)store.constants());
    EXPECT_NO_THROW((void)store.condStep());
}

TEST_F(PocketTtsModelStoreTest, InterruptedDownloadIsCompletedOnceAndLoads) {
    installRepository();
    publishRepository();
    fs::remove(repositoryFolder() / "flow_decoder.mlmodelc" / "model.pt");

    PocketTtsModelStore store;
    store.loadIfNeeded();
    EXPECT_NO_THROW((void)store.flowDecoder());
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "flow_decoder.mlmodelc" / "model.pt"));
}

TEST_F(PocketTtsModelStoreTest, MissingFileThatTheHubLacksTooIsReportedAfterOneMoreDownload) {
    installRepository();
    fs::remove(repositoryFolder() / "cond_step.mlmodelc" / "model.pt");
    hub.addFolder(pocketRepository, "", repositoryFolder());

    PocketTtsModelStore store;
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "no error";
    } catch (const platform::MLError& error) {
        EXPECT_EQ(error.kind(), platform::MLError::Kind::programMissing);
    }
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_GT(hub.requestCount(), 0u);
}

// A file that is there but does not load stays broken until it is deleted:
// the store deletes its cached repository, fetches it once more and loads.
TEST_F(PocketTtsModelStoreTest, DamagedModelIsDownloadedOnceMoreAndLoads) {
    installRepository();
    publishRepository();
    const fs::path program = repositoryFolder() / "flowlm_step.mlmodelc" / "model.pt";
    const std::string whole = damageProgram("flowlm_step.mlmodelc");

    PocketTtsModelStore store;
    store.loadIfNeeded();
    EXPECT_NO_THROW((void)store.flowlmStep());
    EXPECT_EQ(hubtest::readFile(program), whole);
    EXPECT_GT(fileRequests(), 1u);
}

TEST_F(PocketTtsModelStoreTest, ModelThatStaysDamagedIsReportedAfterOneMoreDownload) {
    installRepository();
    (void)damageProgram("cond_step.mlmodelc");
    const fs::path damaged = scratch.path() / "damaged";
    fs::copy(repositoryFolder(), damaged, fs::copy_options::recursive);
    hub.addFolder(pocketRepository, "", damaged);  // the hub serves the damaged copy

    PocketTtsModelStore store;
    EXPECT_THROW(store.loadIfNeeded(), platform::MLError);
    const std::size_t oneDownload = fileRequests();
    EXPECT_GT(oneDownload, 1u);
    EXPECT_THROW((void)store.condStep(), PocketTTSError);
    EXPECT_THROW(store.loadIfNeeded(), platform::MLError);
    EXPECT_EQ(fileRequests(), 2 * oneDownload);  // one more download per call, never more
}

TEST_F(PocketTtsModelStoreTest, DamagedEncoderIsDownloadedOnceMoreAndLoads) {
    installRepository();
    publishRepository();
    const fs::path program = repositoryFolder() / "mimi_encoder.mlmodelc" / "model.pt";
    const std::string whole = damageProgram("mimi_encoder.mlmodelc");

    PocketTtsModelStore store;
    store.loadMimiEncoderIfNeeded();
    EXPECT_NO_THROW((void)store.mimiEncoder());
    EXPECT_EQ(hubtest::readFile(program), whole);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "constants_bin"));
}

TEST(PocketTtsSynthesizerContext, StoreIsBoundForTheOperationOnlyAndErrorsPassUnchanged) {
    namespace Context = PocketTtsSynthesizer::Context;
    const auto outer = std::make_shared<PocketTtsModelStore>();
    const auto inner = std::make_shared<PocketTtsModelStore>();
    EXPECT_EQ(Context::modelStore(), nullptr);

    const int result = PocketTtsSynthesizer::withModelStore(outer, [&] {
        EXPECT_EQ(Context::modelStore(), outer);
        EXPECT_THROW(PocketTtsSynthesizer::withModelStore(inner,
                                                          [&]() -> int {
                                                              EXPECT_EQ(Context::modelStore(), inner);
                                                              throw PocketTTSError::processingFailed("inner");
                                                          }),
                     PocketTTSError);
        EXPECT_EQ(Context::modelStore(), outer);
        // Another thread sees nothing unless its job was wrapped here.
        std::shared_ptr<PocketTtsModelStore> plain = outer;
        std::shared_ptr<PocketTtsModelStore> wrapped;
        std::thread([&] { plain = Context::modelStore(); }).join();
        std::thread(TaskLocalBindings::bind([&] { wrapped = Context::modelStore(); })).join();
        EXPECT_EQ(plain, nullptr);
        EXPECT_EQ(wrapped, outer);
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(Context::modelStore(), nullptr);
}

}  // namespace
}  // namespace sonavex
