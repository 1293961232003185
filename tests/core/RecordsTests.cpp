// The shared records and the settings record: construction rules, equality,
// placeholder expansion and their strict JSON forms.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/AppContext.h"
#include "core/AppSettings.h"
#include "core/CustomWord.h"
#include "core/DecodingError.h"
#include "core/DictationEntry.h"
#include "core/ModelInfo.h"
#include "core/UsageEvent.h"
#include "core/VoiceShortcut.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

Clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0, int millis = 0) {
    using namespace std::chrono;
    return Clock::time_point(
        sys_days(year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}) +
        hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis));
}

CustomWord sampleWord() {
    return CustomWord{
        platform::Uuid(),        "Wrenly", std::nullopt, std::nullopt, 3, utc(2026, 12, 11, 5, 25, 42, 123),
        utc(2026, 12, 11, 6, 0), false};
}

template <typename Record>
DecodingError decodingErrorOf(const json& document) {
    try {
        (void)document.get<Record>();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded " << document.dump();
    return DecodingError::keyNotFound("<none>");
}

}  // namespace

TEST(AppContext, UnknownHasNoTextsAndGeneralContext) {
    EXPECT_EQ(AppContext::unknown(), (AppContext{std::nullopt, std::nullopt, ContextType::general}));
    EXPECT_NE(AppContext::unknown(), (AppContext{"", std::nullopt, ContextType::general}));
    EXPECT_EQ((AppContext{"caf\xC3\xA9", "Mail", ContextType::email}),
              (AppContext{"cafe\xCC\x81", "Mail", ContextType::email}));
    const json encoded = AppContext{std::nullopt, "Notes", ContextType::notes};
    EXPECT_EQ(encoded, json::parse(R"({"appName":"Notes","contextType":"notes"})"));
    EXPECT_EQ(encoded.get<AppContext>(), (AppContext{std::nullopt, "Notes", ContextType::notes}));
    EXPECT_EQ(decodingErrorOf<AppContext>(json::parse(R"({"contextType":"games"})")).codingPath(), "contextType");
}

TEST(CustomWord, JsonLeavesOutAbsentOptionalsAndRequiresTheRest) {
    const CustomWord word = sampleWord();
    const json encoded = word;
    EXPECT_FALSE(encoded.contains("phonetic"));
    EXPECT_FALSE(encoded.contains("context"));
    EXPECT_EQ(encoded.at("id"), word.id.uuidString());
    EXPECT_EQ(encoded.get<CustomWord>(), word);

    json withNulls = encoded;
    withNulls["phonetic"] = nullptr;
    withNulls["context"] = nullptr;
    withNulls["unexpected"] = 1;
    EXPECT_EQ(withNulls.get<CustomWord>(), word);

    CustomWord full = word;
    full.phonetic = "ren-lee";
    full.context = "product name";
    EXPECT_EQ(json(full).get<CustomWord>(), full);

    json missing = encoded;
    missing.erase("frequency");
    const auto error = decodingErrorOf<CustomWord>(missing);
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.codingPath(), "frequency");
    EXPECT_NE(std::string(error.what()).find("frequency"), std::string::npos);

    json badId = encoded;
    badId["id"] = "not-an-identifier";
    EXPECT_EQ(decodingErrorOf<CustomWord>(badId).codingPath(), "id");
    json wrongType = encoded;
    wrongType["deleted"] = 0;
    EXPECT_EQ(decodingErrorOf<CustomWord>(wrongType).kind(), DecodingError::Kind::typeMismatch);
    json fraction = encoded;
    fraction["frequency"] = 2.5;
    EXPECT_EQ(decodingErrorOf<CustomWord>(fraction).codingPath(), "frequency");
}

TEST(CustomWord, EqualityComparesEveryFieldWithCanonicalTexts) {
    const CustomWord word = sampleWord();
    CustomWord later = word;
    later.updatedAt += std::chrono::milliseconds(1);
    EXPECT_NE(word, later);
    CustomWord decomposed = word;
    decomposed.text = "cafe\xCC\x81";
    CustomWord precomposed = word;
    precomposed.text = "caf\xC3\xA9";
    EXPECT_EQ(decomposed, precomposed);
    CustomWord withEmptyPhonetic = word;
    withEmptyPhonetic.phonetic = "";
    EXPECT_NE(word, withEmptyPhonetic);
}

TEST(CustomWord, TimesSurviveJsonExactly) {
    CustomWord word = sampleWord();
    word.createdAt = Clock::time_point(Clock::duration(1'797'000'000'123'456'789LL));
    word.updatedAt = utc(1969, 7, 20, 20, 17, 40, 5);
    EXPECT_EQ(json(word).get<CustomWord>(), word);
    EXPECT_EQ(json(word).at("updatedAt"), "1969-07-20T20:17:40.005000000Z");

    // Times the clock cannot hold are refused rather than wrapped into others.
    for (const char* outOfRange : {"9999-12-31T23:59:59Z", "1000-01-01T00:00:00Z"}) {
        json encoded = word;
        encoded["createdAt"] = outOfRange;
        EXPECT_EQ(decodingErrorOf<CustomWord>(encoded).codingPath(), "createdAt") << outOfRange;
    }
}

TEST(VoiceShortcut, ExpandsPlaceholdersInOrder) {
    icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    ScopedEnvironment environment;
    environment.set("TZ", "America/New_York");
    // 02:00 UTC on 12 December is still 11 December in New York.
    const auto now = utc(2026, 12, 12, 2, 0);

    struct Case {
        std::string expansion;
        std::optional<std::string> userName;
        std::optional<std::string> clipboard;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Today {{date}}", std::nullopt, std::nullopt, "Today Dec 11, 2026"},
        {"Paste: {{clipboard}}", std::nullopt, std::nullopt, "Paste: {{clipboard}}"},
        {"{{clipboard}}", "Ada", "Hi {{name}} {{date}}", "Hi Ada {{date}}"},
        {"Regards, {{name}}", std::nullopt, "x", "Regards, {{name}}"},
        {"Regards,{{name}}", "", "x", "Regards,"},
        {"{{Date}} {{NAME}}", "Ada", "x", "{{Date}} {{NAME}}"},
        {"{{name}} and {{name}}", "Ada", std::nullopt, "Ada and Ada"},
    };
    for (const auto& c : cases) {
        const VoiceShortcut shortcut{platform::Uuid(), "cmd", c.expansion, now, now, false};
        EXPECT_EQ(shortcut.expandedText(c.userName, c.clipboard, now), c.expected) << c.expansion;
    }
    icu::Locale::setDefault(previous, status);
}

TEST(VoiceShortcut, JsonRequiresAllSixKeys) {
    const auto now = utc(2026, 1, 2, 3, 4, 5, 6);
    const VoiceShortcut shortcut{platform::Uuid(), "sign off", "Best, {{name}}", now, now, true};
    const json encoded = shortcut;
    EXPECT_EQ(encoded.size(), 6u);
    EXPECT_EQ(encoded.get<VoiceShortcut>(), shortcut);
    for (const char* key : {"id", "command", "expansion", "createdAt", "updatedAt", "deleted"}) {
        json missing = encoded;
        missing.erase(key);
        EXPECT_EQ(decodingErrorOf<VoiceShortcut>(missing).codingPath(), key);
    }
}

TEST(DictationEntry, CountsSpaceSeparatedWordsWhenNoPositiveCountIsGiven) {
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> cases{
        {"one  two three", 0, 3},    {"one\ntwo", 0, 1}, {"", 0, 0}, {"   ", 0, 0}, {"a b", 7, 7},
        {" lead and trail ", -2, 3},
    };
    for (const auto& [text, given, expected] : cases) {
        const DictationEntry entry(platform::Uuid(), "raw", text, "general", 1.5, given, Clock::now());
        EXPECT_EQ(entry.wordCount, expected) << '"' << text << '"';
    }
}

TEST(RecordJson, EntriesEventsAndModelsRoundTrip) {
    const DictationEntry entry(platform::Uuid(), "raw", "Polished text", "code", 2.25, 0, utc(2026, 12, 11, 5, 25));
    const auto decodedEntry = json(entry).get<DictationEntry>();
    EXPECT_EQ(decodedEntry.id, entry.id);
    EXPECT_EQ(decodedEntry.wordCount, 2);
    EXPECT_EQ(decodedEntry.timestamp, entry.timestamp);
    EXPECT_EQ(json(entry).size(), 7u);

    const UsageEvent event{platform::Uuid(), 3.5, 12, "chat", utc(2026, 12, 11, 5, 25), false};
    const auto decodedEvent = json(event).get<UsageEvent>();
    EXPECT_EQ(decodedEvent.id, event.id);
    EXPECT_EQ(decodedEvent.tokenCount, 12);
    EXPECT_EQ(decodedEvent.context, "chat");

    const ModelInfo model{"m1", "Model", "model.bin", 400'000'000, ModelType::llm};
    EXPECT_EQ(json(model),
              json::parse(R"({"id":"m1","name":"Model","filename":"model.bin","sizeBytes":400000000,"type":"llm"})"));
    json badType = model;
    badType["type"] = "tts";
    EXPECT_EQ(decodingErrorOf<ModelInfo>(badType).codingPath(), "type");
}

TEST(AppSettings, DefaultDocumentHasNineteenKeysAndRoundTrips) {
    const json document = AppSettings::defaults();
    EXPECT_EQ(document.size(), 19u);
    EXPECT_FALSE(document.contains("userName"));
    EXPECT_FALSE(document.contains("openAIKey"));
    EXPECT_EQ(document.at("hotkeyKeyCode"), 63);
    EXPECT_EQ(document.at("selectedLLMModel"), "phi-3-mini-q8");
    EXPECT_EQ(document.at("dictationSuffix"), "space");
    EXPECT_EQ(document.at("polishProvider"), "openai");
    EXPECT_EQ(document.at("sttEngine"), "appleSpeech");
    EXPECT_EQ(json::parse(document.dump()).get<AppSettings>(), AppSettings::defaults());
    EXPECT_EQ(document.dump().find('\n'), std::string::npos);

    AppSettings changed;
    changed.userName = "";
    changed.openAIKey = "sk-test";
    changed.hotkeyModifiers = std::numeric_limits<std::uint64_t>::max();
    changed.dictationSuffix = DictationSuffix::newline;
    const json changedDocument = changed;
    EXPECT_EQ(changedDocument.at("userName"), "");
    EXPECT_EQ(changedDocument.get<AppSettings>(), changed);
}

TEST(AppSettings, DecodingIsStrictAboutRequiredKeysAndRanges) {
    const json valid = AppSettings::defaults();
    struct Case {
        std::string key;
        std::optional<json> value;  // absent: the key is removed
    };
    // One past the largest 64-bit number, which a JSON reader can only hold as a real number.
    const json pastUInt64 = json::parse("18446744073709551616");
    const std::vector<Case> failing{
        {"sttEngine", std::nullopt},     {"dictationMode", std::nullopt}, {"privateMode", nullptr},
        {"dictationSuffix", "tab"},      {"hotkeyKeyCode", 70000},        {"hotkeyKeyCode", -1},
        {"hotkeyKeyCode", "63"},         {"hotkeyModifiers", -5},         {"hotkeyModifiers", 1.5},
        {"clipboardFallback", 1},        {"selectedSTTModel", 5},         {"polishProvider", "OpenAI"},
        {"hotkeyModifiers", pastUInt64},
    };
    for (const auto& c : failing) {
        json document = valid;
        if (c.value)
            document[c.key] = *c.value;
        else
            document.erase(c.key);
        EXPECT_EQ(decodingErrorOf<AppSettings>(document).codingPath(), c.key) << document.dump();
    }

    json extra = valid;
    extra["futureOption"] = true;
    extra["userName"] = nullptr;
    const auto decoded = extra.get<AppSettings>();
    EXPECT_EQ(decoded, AppSettings::defaults());
    EXPECT_FALSE(json(decoded).contains("futureOption"));
    EXPECT_THROW((void)json::array().get<AppSettings>(), DecodingError);
}
