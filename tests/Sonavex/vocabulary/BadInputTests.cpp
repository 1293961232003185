// Damaged and hostile files of every kind the vocabulary layer reads: each
// either loads or fails with a clear error (naming the file where the file
// itself is the problem), never crashes and never returns part of a file as
// if it were all of it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Sonavex/vocabulary/BpeTokenizer.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"
#include "platform/foundation/FileError.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;
using hubtest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

enum class Outcome { loads, fails, failsNamingFile };

struct BadFile {
    const char* name;
    std::optional<std::string> content;  // none: a folder stands where the file should be
    Outcome expected;
};

constexpr std::size_t kFiftyMegabytes = 50u << 20;

std::string millionLevels() {
    return std::string(1'000'000, '[') + std::string(1'000'000, ']');
}

// A document of `prefix` + a padding string that brings it to 50 MB + `suffix`.
std::string fiftyMegabytes(const std::string& prefix, const std::string& suffix) {
    return prefix + "\"" + std::string(kFiftyMegabytes, 'x') + "\"" + suffix;
}

// Runs `load` on every case, with the file named `fileName` in a fresh folder.
void expectOutcomes(const std::string& fileName, const std::vector<BadFile>& cases,
                    const std::function<void(const fs::path& folder)>& load) {
    for (const BadFile& c : cases) {
        ScratchFolder folder;
        const fs::path file = folder.path() / fileName;
        if (c.content)
            hubtest::writeFile(file, *c.content);
        else
            fs::create_directories(file);
        if (std::string(c.name) == "missing") fs::remove_all(file);
        std::string failure;
        try {
            load(folder.path());
        } catch (const std::exception& error) {
            failure = error.what();
            EXPECT_FALSE(failure.empty()) << c.name;
        }
        switch (c.expected) {
            case Outcome::loads: EXPECT_EQ(failure, "") << fileName << ": " << c.name; break;
            case Outcome::fails: EXPECT_NE(failure, "") << fileName << ": " << c.name; break;
            case Outcome::failsNamingFile:
                EXPECT_NE(failure.find(fileName), std::string::npos) << fileName << ": " << c.name << ": " << failure;
                break;
        }
    }
}

std::vector<BadFile> commonJsonCases(const std::string& valid, const std::string& fiftyMb) {
    return {
        {"empty", "", Outcome::fails},
        {"truncated mid-token", valid.substr(0, valid.size() / 2), Outcome::fails},
        {"invalid UTF-8", "{\"\xFF\": \"\xC3\x28\"}", Outcome::fails},
        {"a folder", std::nullopt, Outcome::failsNamingFile},
        {"missing", "", Outcome::failsNamingFile},
        {"50 MB", fiftyMb, Outcome::loads},
        {"a million levels", millionLevels(), Outcome::fails},
    };
}

}  // namespace

TEST(BadVocabularyInput, TokenizerFile) {
    const std::string valid = R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a a"]}})";
    auto cases = commonJsonCases(
        valid, fiftyMegabytes(R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a a"]}, "pad": )", "}"));
    cases.push_back({"wrong field types", R"({"model": {"type": "BPE", "vocab": [], "merges": []}})", Outcome::fails});
    cases.push_back(
        {"wrong id types", R"({"model": {"type": "BPE", "vocab": {"a": "x"}, "merges": []}})", Outcome::loads});
    expectOutcomes("tokenizer.json", cases, [](const fs::path& folder) {
        (void)BpeTokenizer::load(folder);
        (void)CtcTokenizer::load(folder);
    });
}

TEST(BadVocabularyInput, CtcVocabularyFile) {
    auto cases = commonJsonCases(R"({"0": "a", "1": "b"})", fiftyMegabytes(R"({"0": )", "}"));
    // Values of another type give an empty vocabulary, as the format says.
    cases.push_back({"wrong types", R"({"0": ["a"]})", Outcome::loads});
    expectOutcomes("vocab.json", cases, [](const fs::path& folder) { (void)CtcModels::loadVocabulary(folder); });
}

TEST(BadVocabularyInput, VocabularyJsonFile) {
    auto cases = commonJsonCases(R"({"terms": [{"text": "Wrenly"}]})",
                                 fiftyMegabytes(R"({"terms": [{"text": "Wrenly", "aliases": [)", "]}]}"));
    for (const char* wrong :
         {R"({"terms": "Wrenly"})", R"({"terms": [{"text": 5}]})", R"({"terms": [{"text": "a", "weight": "heavy"}]})",
          R"({"terms": [], "alpha": [1]})", R"({"terms": [{"text": "a", "ctcTokenIds": [1.5e300]}]})",
          R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})", R"({"terms": [{"text": "a", "weight": true}]})",
          R"({"terms": [{"text": "a", "weight": 1e300}]})", R"({"terms": [], "minTermLength": 4294967296})"})
        cases.push_back({"wrong types", wrong, Outcome::fails});
    expectOutcomes("vocabulary.json", cases,
                   [](const fs::path& folder) { (void)CustomVocabularyContext::load(folder / "vocabulary.json"); });
}

TEST(BadVocabularyInput, VocabularyTextFile) {
    const std::vector<BadFile> cases{
        {"empty", "", Outcome::loads},
        {"truncated mid-character", "Wrenly\nK\xC3", Outcome::failsNamingFile},
        {"invalid UTF-8", "Wrenly\n\xFF\n", Outcome::failsNamingFile},
        {"a folder", std::nullopt, Outcome::failsNamingFile},
        {"missing", "", Outcome::failsNamingFile},
        {"50 MB", "Wrenly\n#" + std::string(kFiftyMegabytes, 'x') + "\nSonavex: " + std::string(1 << 20, ','),
         Outcome::loads},
    };
    expectOutcomes("vocabulary.txt", cases, [](const fs::path& folder) {
        const auto context = CustomVocabularyContext::loadFromSimpleFormat(folder / "vocabulary.txt");
        for (const auto& term : context.terms) EXPECT_FALSE(term.text.empty());
    });
}
