// A private home folder and a local hub serving the Kokoro repository, for
// the tests of the synthesis models and their downloads.
#pragma once

#include <filesystem>
#include <string>

#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"

namespace ttstest {

namespace fs = std::filesystem;

inline const std::string kokoroRepository = "Talvenor/kokoro-82m-coreml";

// The grapheme-to-phoneme entries of the repository's required set; the
// synthesis model loader only checks that they are there.
inline void publishGraphemeToPhonemeEntries(testsupport::LocalHub& hub) {
    for (const char* model : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                              "MultilingualG2PDecoder.mlmodelc"}) {
        hub.addFile(kokoroRepository, std::string(model) + "/coremldata.bin", "placeholder\n");
    }
    hub.addFile(kokoroRepository, "g2p_vocab.json", "{}");
}

// The two variants from the fixture set `set` ("kokoro", "kokoro-noiseless"
// or "kokoro-failing")
// and the grapheme-to-phoneme entries: the seven entries of the required set.
inline void publishKokoro(testsupport::LocalHub& hub, const std::string& set = "kokoro") {
    hub.addFolder(kokoroRepository, "", wrenly_test::fixtureModelFolder(set));
    publishGraphemeToPhonemeEntries(hub);
}

// A small phoneme vocabulary, a lexicon over it and one voice (a 256-value
// vector, "af_heart"): the engine's resource files as the repository serves
// them. The lexicon's "hello" also lists "Q", a token the vocabulary lacks.
inline const std::string kokoroVocabularyFile =
    R"({"vocab": {"h": 1, "ə": 2, "l": 3, "o": 4, "w": 5, "ɜ": 6, "ɹ": 7, "d": 8, " ": 16, ".": 4}})";
inline const std::string kokoroLexiconFile =
    R"({"lower": {"hello": ["h", "ə", "l", "Q", "o"], "world": ["w", "ɜ", "ɹ", "l", "d"]},)"
    R"( "caseSensitive": {"Hello": ["h", "ə", "l", "o"]}})";

inline std::string kokoroVoiceFile() {
    std::string vector = "[";
    for (int i = 0; i < 256; ++i) vector += (i == 0 ? "" : ", ") + std::to_string((i % 17) / 100.0);
    return vector + "]";
}

inline void publishKokoroResources(testsupport::LocalHub& hub) {
    hub.addFile(kokoroRepository, "vocab_index.json", kokoroVocabularyFile);
    hub.addFile(kokoroRepository, "us_lexicon_cache.json", kokoroLexiconFile);
    hub.addFile(kokoroRepository, "voices/af_heart.json", kokoroVoiceFile());
}

// HOME pointed at a scratch folder, and the registry at a local hub.
class KokoroHubTest : public testing::Test {
protected:
    hubtest::ScratchFolder scratch;
    testsupport::LocalHub hub;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    hubtest::ScopedEnvironment home{"HOME", (scratch.path() / "home").string()};

    void SetUp() override { fs::create_directories(homeFolder()); }
    fs::path homeFolder() const { return scratch.path() / "home"; }
    fs::path cacheRoot() const { return homeFolder() / ".cache" / "sonavex"; }
    fs::path kokoroFolder() const { return cacheRoot() / "Models" / "kokoro"; }
};

}  // namespace ttstest
