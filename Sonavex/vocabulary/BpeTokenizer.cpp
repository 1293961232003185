#include "Sonavex/vocabulary/BpeTokenizer.h"

#include <climits>
#include <limits>

#include "Sonavex/vocabulary/UnicodeText.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"

namespace sonavex {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWordMark = "\u2581";

constexpr int kNotInterned = -1;

std::uint64_t pairKey(int left, int right) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

std::optional<int> integerId(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<int>(id);
    }
    const auto id = value.get<std::int64_t>();
    if (id < INT_MIN || id > INT_MAX) return std::nullopt;
    return static_cast<int>(id);
}

}  // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return {Kind::fileNotFound, "tokenizer.json not found at " + file.string()};
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
    return {Kind::invalidJSON, "Invalid JSON: " + message};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& fieldPath) {
    return {Kind::missingField, "Missing required field: " + fieldPath};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return {Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& from) {
    const fs::path file = from / "tokenizer.json";
    std::error_code ignored;
    if (!fs::exists(file, ignored)) throw Error::fileNotFound(file);
    const json root = platform::parseJson(platform::readWholeFile(file));

    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const json& rule : *merges)
        if (!rule.is_string()) throw Error::missingField("model.merges");

    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());
    for (const auto& [text, id] : vocab->items())
        if (const auto value = integerId(id)) tokenizer->vocab_[text] = *value;

    for (const json& rule : *merges) {
        const std::string& text = rule.get_ref<const std::string&>();
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::size_t space = text.find(' ', start);
        if (space == std::string::npos || space + 1 >= text.size()) continue;
        tokenizer->merges_.emplace_back(text.substr(start, space - start), text.substr(space + 1));
    }
    tokenizer->buildMergeTable();

    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const json& entry : *added) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
            if (const auto value = integerId(*id)) tokenizer->addedTokens_[content->get<std::string>()] = *value;
        }
    }
    return tokenizer;
}

std::vector<std::string> BpeTokenizer::initialSymbols(const std::string& text) {
    const std::string normalized = unicode_text::nfkc(unicode_text::lowercased(text));
    std::string marked(kWordMark);
    for (char c : normalized) {
        if (c == ' ')
            marked += kWordMark;
        else
            marked += c;
    }
    return unicode_text::graphemes(marked);
}

void BpeTokenizer::buildMergeTable() {
    auto intern = [this](const std::string& symbol) {
        const auto [found, added] = symbolIndex_.try_emplace(symbol, static_cast<int>(symbolTexts_.size()));
        if (added) symbolTexts_.push_back(symbol);
        return found->second;
    };
    for (std::size_t rank = 0; rank < merges_.size(); ++rank) {
        const auto& [left, right] = merges_[rank];
        const int leftIndex = intern(left);
        const int rightIndex = intern(right);
        const int result = intern(left + right);
        mergeTable_.try_emplace(pairKey(leftIndex, rightIndex), Merge{static_cast<int>(rank), result});
    }
}

int BpeTokenizer::internedIndex(const std::string& symbol) const {
    const auto found = symbolIndex_.find(symbol);
    return found == symbolIndex_.end() ? kNotInterned : found->second;
}

int BpeTokenizer::idOf(const std::string& symbol) const {
    if (const auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
    if (const auto found = addedTokens_.find("<unk>"); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find("<unk>"); found != vocab_.end()) return found->second;
    return 0;
}

std::vector<int> BpeTokenizer::encode(const std::string& text, bool /*addSpecialTokens*/) const {
    // A symbol that no rule names keeps its text and never merges.
    struct Symbol {
        int index;
        std::string text;
    };
    std::vector<Symbol> symbols;
    for (std::string& character : initialSymbols(text)) {
        const int index = internedIndex(character);
        symbols.push_back({index, index == kNotInterned ? std::move(character) : std::string()});
    }
    auto mergeOf = [this](const Symbol& left, const Symbol& right) -> const Merge* {
        if (left.index == kNotInterned || right.index == kNotInterned) return nullptr;
        const auto found = mergeTable_.find(pairKey(left.index, right.index));
        return found == mergeTable_.end() ? nullptr : &found->second;
    };
    std::vector<Symbol> merged;
    while (symbols.size() >= 2) {
        const Merge* best = nullptr;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const Merge* merge = mergeOf(symbols[i], symbols[i + 1]);
            if (merge && (!best || merge->rank < best->rank)) {
                best = merge;
                bestAt = i;
            }
        }
        if (!best) break;
        const int left = symbols[bestAt].index;
        const int right = symbols[bestAt + 1].index;
        merged.clear();
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i].index == left && symbols[i + 1].index == right) {
                merged.push_back({best->result, {}});
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols.swap(merged);
    }
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const Symbol& symbol : symbols)
        ids.push_back(idOf(symbol.index == kNotInterned ? symbol.text : symbolTexts_[symbol.index]));
    return ids;
}

}  // namespace sonavex
