// The bigram language model as the beam search relies on it: what an ARPA
// file's lines turn into, how words are scored with back-off, and what
// damaged or hostile files do (a clear error, or a model with warnings that
// say what was skipped, never a crash).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/ARPAError.h"
#include "Sonavex/vocabulary/ARPALanguageModel.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;
using hubtest::ScratchFolder;
using Entry = ARPALanguageModel::Entry;
namespace fs = std::filesystem;

namespace {

constexpr float k = ARPALanguageModel::log10ToNat;
const std::string kCutShort = "ARPA file ends without \\end\\ and may be cut short: ";

struct Loaded {
    ARPALanguageModel model;
    std::vector<std::string> warnings;
};

Loaded loadText(const std::string& content) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "lm.arpa";
    hubtest::writeFile(file, content);
    LogCapture log("ARPALanguageModel");
    Loaded loaded{ARPALanguageModel::load(file), {}};
    loaded.warnings = log.messages();
    return loaded;
}

std::vector<std::string> wordsOf(const ARPALanguageModel& model) {
    std::vector<std::string> words;
    for (const auto& [word, entry] : model.unigrams) words.push_back(word);
    std::sort(words.begin(), words.end());
    return words;
}

const char* kSmallModel =
    "\\1-grams:\n"
    "-1.0\tthe\t-0.5\n"
    "-2.0\tcat\n"
    "-1.5\tsat\tnot-a-number\n"
    "\\2-grams:\n"
    "-0.25\tthe cat\t-0.125\n"
    "\\end\\\n";

}  // namespace

TEST(ARPALanguageModel, LoadsSectionsWithoutHeaderInNaturalLogs) {
    const Loaded loaded = loadText(kSmallModel);
    const ARPALanguageModel& model = loaded.model;
    EXPECT_EQ(model.unigrams.at("the"), (Entry{-2.3025851f, -0.5f * k}));
    // A missing back-off and one that is no number both count as 0, silently.
    EXPECT_EQ(model.unigrams.at("cat"), (Entry{-2.0f * k, 0.0f}));
    EXPECT_EQ(model.unigrams.at("sat"), (Entry{-1.5f * k, 0.0f}));
    EXPECT_EQ(model.bigrams.at("the").at("cat"), (Entry{-0.25f * k, -0.125f * k}));
    EXPECT_EQ(model.bigrams.size(), 1u);
    EXPECT_TRUE(loaded.warnings.empty());
}

TEST(ARPALanguageModel, EntryLinesLoadAlikeWhateverTheirBlanksAndLineEnds) {
    const std::vector<std::string> bigramLines = {
        "-0.3\tnew york\t-0.1",           // space between the words, tab before the back-off
        "-0.3\tnew\tyork\t-0.1",          // tabs only
        "-0.3 new york -0.1",             // spaces only
        "  -0.3 \t new  york\t\t-0.1  ",  // runs and leading or trailing blanks
    };
    for (const std::string& bigram : bigramLines) {
        for (const std::string& lineEnd : {std::string("\n"), std::string("\r\n")}) {
            const std::string text = "\\data\\" + lineEnd + "ngram 1=2" + lineEnd + "ngram 2=1" + lineEnd + lineEnd +
                                     "\\1-grams:" + lineEnd + "-1.0 new -0.2" + lineEnd + "\\2-grams:" + lineEnd +
                                     bigram + lineEnd + "\\end\\" + lineEnd;
            const Loaded loaded = loadText(text);
            SCOPED_TRACE(bigram + (lineEnd == "\n" ? " LF" : " CR LF"));
            EXPECT_EQ(loaded.model.bigrams.at("new").at("york"), (Entry{-0.3f * k, -0.1f * k}));
            EXPECT_EQ(loaded.model.unigrams.at("new"), (Entry{-1.0f * k, -0.2f * k}));
            EXPECT_TRUE(loaded.warnings.empty());
        }
    }
}

TEST(ARPALanguageModel, ScoresBigramsThenBacksOffToUnigrams) {
    const ARPALanguageModel model = loadText(kSmallModel).model;
    // A known pair ignores the previous word's back-off.
    EXPECT_EQ(model.score("cat", "the"), -0.25f * k);
    EXPECT_EQ(model.score("the", "the"), -0.5f * k + -1.0f * k);
    EXPECT_EQ(model.score("dog", "the"), -0.5f * k + ARPALanguageModel::unkLogProb);
    EXPECT_EQ(model.score("the"), -1.0f * k);
    EXPECT_EQ(model.score("cat", "zebra"), -2.0f * k);
    EXPECT_EQ(model.score("dog", "zebra"), -23.026f);
    // Words match exactly as written.
    EXPECT_EQ(model.score("Cat"), ARPALanguageModel::unkLogProb);
    EXPECT_EQ(ARPALanguageModel().score("anything", "else"), -23.026f);
}

TEST(ARPALanguageModel, ReadsUpToEndAndSkipsHigherOrdersQuietly) {
    const Loaded loaded = loadText(
        "\\1-grams:\n-1\ta\n-3\tb\n-2\ta\t-1\n"  // the later "a" replaces the earlier one
        "\\3-grams:\n-0.5\ta b c\n-0.5\n"
        "\\2-grams:\n-0.7\ta b\n-0.6\ta b\n-0.1\tlonely\n"
        "\\end\\\n"
        "-1\tafter\nnonsense after the end\n");
    EXPECT_EQ(wordsOf(loaded.model), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loaded.model.unigrams.at("a"), (Entry{-2.0f * k, -1.0f * k}));
    EXPECT_EQ(loaded.model.bigrams.at("a").at("b").logProb, -0.6f * k);
    EXPECT_EQ(loaded.model.bigrams.size(), 1u);
    EXPECT_TRUE(loaded.warnings.empty());
}

TEST(ARPALanguageModel, BadFilesGiveAClearErrorOrAModelWithWarnings) {
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path& folder)> make;
        std::optional<std::string> errorAfterPath;  // set: load throws "Cannot open ARPA file: " + path
        std::size_t unigramCount = 0;
        std::vector<std::string> someWords;
        std::vector<std::string> warnings;  // the path is appended to the cut-short warning
        bool onlySkipsBeforeCutShort = false;
    };
    const auto file = [](std::string content) {
        return [content = std::move(content)](const fs::path& folder) {
            hubtest::writeFile(folder / "lm.arpa", content);
            return folder / "lm.arpa";
        };
    };
    std::string binary(300'000, '\0');
    std::mt19937 random(42);
    for (char& byte : binary) byte = static_cast<char>(random() & 0xFF);
    std::string million = "\\data\\\nngram 1=1000000\n\n\\1-grams:\n";
    for (int i = 0; i < 1'000'000; ++i) million += "-1.25\tw" + std::to_string(i) + "\t-0.5\n";
    million += "\\end\\\n";

    const std::vector<Row> rows = {
        {"missing file", [](const fs::path& folder) { return folder / "absent.arpa"; }, "", 0, {}, {}},
        {"directory",
         [](const fs::path& folder) {
             fs::create_directories(folder / "lm.arpa");
             return folder / "lm.arpa";
         },
         "",
         0,
         {},
         {}},
        {"empty file", file(""), std::nullopt, 0, {}, {kCutShort}},
        {"cut inside an entry line",
         file("\\1-grams:\n-1.0\ta\n-1.5\tb\n-2.0\t"),
         std::nullopt,
         2,
         {"a", "b"},
         {kCutShort}},
        {"invalid UTF-8 between good lines",
         file("\\1-grams:\n-1\ta\n-1\t\xff\xfe\n-1\tc\xC3\xA9\n\\end\\\n"),
         std::nullopt,
         2,
         {"a", "c\xC3\xA9"},
         {"Skipping ARPA line 3: not valid UTF-8"}},
        {"20 MB without a line feed",
         file("\\1-grams:\n-1\ta\n" + std::string(20u << 20, 'x')),
         std::nullopt,
         1,
         {"a"},
         {"Skipping ARPA line 3: longer than 1 MiB", kCutShort}},
        {"long line then more entries",
         file("\\1-grams:\n-1\t" + std::string(3u << 20, 'x') + "\n-1\tb\n\\end\\\n"),
         std::nullopt,
         1,
         {"b"},
         {"Skipping ARPA line 2: longer than 1 MiB"}},
        {"binary file", file(binary), std::nullopt, 0, {}, {}, true},
        {"first field -1.5x",
         file("\\1-grams:\n-1.5x\ta\n-1\tb\n\\end\\\n"),
         std::nullopt,
         1,
         {"b"},
         {"Skipping malformed ARPA line: -1.5x\ta"}},
        {"a million unigrams", file(million), std::nullopt, 1'000'000, {"w0", "w999999"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        const fs::path path = row.make(folder.path());
        LogCapture log("ARPALanguageModel");
        if (row.errorAfterPath) {
            try {
                (void)ARPALanguageModel::load(path);
                ADD_FAILURE() << "loaded";
            } catch (const ARPAError& error) {
                EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
                EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
            }
            continue;
        }
        const ARPALanguageModel model = ARPALanguageModel::load(path);
        EXPECT_EQ(model.unigrams.size(), row.unigramCount);
        for (const std::string& word : row.someWords) EXPECT_TRUE(model.unigrams.contains(word)) << word;
        std::vector<std::string> warnings = log.messages();
        if (row.onlySkipsBeforeCutShort) {
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back(), kCutShort + path.string());
            warnings.pop_back();
            for (const std::string& warning : warnings) EXPECT_TRUE(warning.starts_with("Skipping ")) << warning;
            continue;
        }
        std::vector<std::string> expected = row.warnings;
        for (std::string& warning : expected)
            if (warning == kCutShort) warning += path.string();
        EXPECT_EQ(warnings, expected);
    }
}
