// The host report and the text normaliser's use of an optional component.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <thread>

#include "Sonavex/shared/SystemInfo.h"
#include "Sonavex/shared/TextNormalizer.h"

using namespace sonavex;

TEST(SystemInfo, SummaryDescribesThisHostInOneLine) {
    const std::string line = SystemInfo::summary();
    const std::regex shape(R"(Linux .+, arch=\S+, chip=.+, cores=\d+/\d+, mem=[\d.]+ (KB|MB|GB|TB|PB), rosetta=false)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);

    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current);
}

TEST(SystemInfo, ChipFallsBackToTheHardwareLineThenToUnknown) {
    EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nmodel name\t: Example CPU @ 3.0GHz\nflags\t: fpu\n"),
              "Example CPU @ 3.0GHz");
    EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: Example Board\n"), "Example Board");
    EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nBogoMIPS\t: 48.00\n"), "UnknownChip");
    EXPECT_EQ(SystemInfo::memoryText(512), "512 bytes");
    EXPECT_EQ(SystemInfo::memoryText(1536), "1.5 KB");
    EXPECT_EQ(SystemInfo::memoryText(16ull << 30), "16 GB");
}

TEST(SystemInfo, ConcurrentFirstCallsLogTheHostOnce) {
    std::atomic<int> written = 0;
    std::vector<std::thread> loaders;
    for (int i = 0; i < 8; ++i)
        loaders.emplace_back([&written, i] {
            if (SystemInfoReporter::shared().logOnce(AppLogger("Loader" + std::to_string(i)))) ++written;
        });
    for (auto& loader : loaders) loader.join();
    EXPECT_EQ(written.load(), 1);
    SystemInfo::logOnce(AppLogger("Later"));
    EXPECT_FALSE(SystemInfoReporter::shared().logOnce(AppLogger("Later")));
}

namespace {

// A stand-in component: upper-cases what it gets and remembers it.
struct FakeComponent {
    static inline std::string received;
    static inline std::string functionUsed;
    static inline std::uint32_t spanReceived = 0;
    static inline bool returnNull = false;
    static inline std::map<std::string, std::string> rules;
    static inline int freed = 0;

    static char* answer(const char* text, const char* function) {
        received = text;
        functionUsed = function;
        if (returnNull) return nullptr;
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        char* owned = static_cast<char*>(std::malloc(upper.size() + 1));
        std::memcpy(owned, upper.c_str(), upper.size() + 1);
        return owned;
    }
    static char* normalize(const char* text) { return answer(text, "normalize"); }
    static char* sentence(const char* text) { return answer(text, "sentence"); }
    static char* span(const char* text, std::uint32_t maxSpan) {
        spanReceived = maxSpan;
        return answer(text, "span");
    }
    static void release(char* text) {
        ++freed;
        std::free(text);
    }
    static const char* version() { return "fake 1.0"; }
    static void addRule(const char* spoken, const char* written) { rules[spoken] = written; }
    static std::int32_t removeRule(const char* spoken) { return static_cast<std::int32_t>(rules.erase(spoken)); }
    static void clearRules() { rules.clear(); }
    static std::uint32_t ruleCount() { return static_cast<std::uint32_t>(rules.size()); }

    static TextNormalizer::SymbolLookup lookup(bool requiredOnly) {
        received.clear();
        functionUsed.clear();
        returnNull = false;
        return [requiredOnly](const char* name) -> void* {
            const std::map<std::string, void*> required = {{"nemo_normalize", reinterpret_cast<void*>(&normalize)},
                                                           {"nemo_free_string", reinterpret_cast<void*>(&release)},
                                                           {"nemo_version", reinterpret_cast<void*>(&version)}};
            const std::map<std::string, void*> optional = {
                {"nemo_normalize_sentence", reinterpret_cast<void*>(&sentence)},
                {"nemo_normalize_sentence_with_max_span", reinterpret_cast<void*>(&span)},
                {"nemo_add_rule", reinterpret_cast<void*>(&addRule)},
                {"nemo_remove_rule", reinterpret_cast<void*>(&removeRule)},
                {"nemo_clear_rules", reinterpret_cast<void*>(&clearRules)},
                {"nemo_rule_count", reinterpret_cast<void*>(&ruleCount)}};
            if (auto it = required.find(name); it != required.end()) return it->second;
            if (auto it = optional.find(name); !requiredOnly && it != optional.end()) return it->second;
            return nullptr;
        };
    }
};

// The fields of a recognition result that normalisation touches.
struct Metrics {
    double rtf = 0;
    bool operator==(const Metrics&) const = default;
};
struct Result {
    std::string text;
    float confidence = 0;
    std::optional<Metrics> performanceMetrics;
    std::vector<int> tokenTimings;
    bool operator==(const Result&) const = default;
};

}  // namespace

TEST(TextNormalizer, WithoutTheComponentEverythingComesBackUnchanged) {
    const TextNormalizer& normalizer = TextNormalizer::shared();
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.normalize("twenty  five dot"), "twenty  five dot");
    EXPECT_EQ(normalizer.normalizeSentence("twenty  five dot"), "twenty  five dot");
    EXPECT_EQ(normalizer.normalizeSentence("a  dot", 4), "a  dot");
    const Result result{"one  dot two", 0.9f, Metrics{0.1}, {1, 2}};
    EXPECT_EQ(normalizer.normalize(result), result);
    EXPECT_FALSE(normalizer.version());
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    EXPECT_FALSE(normalizer.removeRule("x"));
    normalizer.addRule("a", "b");
    normalizer.clearRules();
}

TEST(TextNormalizer, AmbiguousWordsCollapseBlanksBeforeTheComponentSeesTheText) {
    const TextNormalizer normalizer(FakeComponent::lookup(false));
    ASSERT_TRUE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.normalizeSentence(" example  Dot com "), "EXAMPLE DOT COM");
    EXPECT_EQ(FakeComponent::received, "example Dot com");
    EXPECT_EQ(FakeComponent::functionUsed, "sentence");
    EXPECT_EQ(normalizer.normalizeSentence("twenty  five"), "TWENTY  FIVE");
    EXPECT_EQ(FakeComponent::received, "twenty  five");
    // normalize() makes no word check.
    EXPECT_EQ(normalizer.normalize("a  dot"), "A  DOT");
    EXPECT_EQ(FakeComponent::received, "a  dot");
    EXPECT_EQ(normalizer.normalizeSentence("ten  percent", 3), "TEN PERCENT");
    EXPECT_EQ(FakeComponent::functionUsed, "span");
    EXPECT_EQ(FakeComponent::spanReceived, 3u);
    EXPECT_EQ(*normalizer.version(), "fake 1.0");

    normalizer.addRule("gee", "g");
    normalizer.addRule("bee", "b");
    EXPECT_EQ(normalizer.ruleCount(), 2u);
    EXPECT_TRUE(normalizer.removeRule("gee"));
    EXPECT_FALSE(normalizer.removeRule("gee"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0u);
}

TEST(TextNormalizer, RequiredFunctionsAloneServeEverySentenceForm) {
    const TextNormalizer normalizer(FakeComponent::lookup(true));
    const int freedBefore = FakeComponent::freed;
    EXPECT_EQ(normalizer.normalizeSentence("one slash two", 8), "ONE SLASH TWO");
    EXPECT_EQ(FakeComponent::functionUsed, "normalize");
    EXPECT_EQ(FakeComponent::freed, freedBefore + 1);
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    EXPECT_FALSE(normalizer.removeRule("x"));

    // A null answer leaves the text as the word check left it.
    FakeComponent::returnNull = true;
    EXPECT_EQ(normalizer.normalizeSentence("one  dot two"), "one dot two");
    const Result result{"one  dot two", 0.9f, Metrics{0.1}, {1, 2}};
    const Result normalised = normalizer.normalize(result);
    EXPECT_EQ(normalised.text, "one dot two");
    EXPECT_FALSE(normalised.performanceMetrics);
    EXPECT_EQ(normalised.tokenTimings, result.tokenTimings);
    EXPECT_EQ(normalised.confidence, result.confidence);
    const Result unchanged{"plain text", 0.5f, Metrics{0.2}, {}};
    EXPECT_EQ(normalizer.normalize(unchanged), unchanged);
}

TEST(TextNormalizer, MissingRequiredFunctionMeansNoComponent) {
    const TextNormalizer normalizer([](const char* name) -> void* {
        return std::string(name) == "nemo_version" ? nullptr : FakeComponent::lookup(false)(name);
    });
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.normalizeSentence("a  dot"), "a  dot");
    EXPECT_EQ(normalizer.ruleCount(), 0u);
}
