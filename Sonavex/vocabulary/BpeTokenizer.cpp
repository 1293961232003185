#include "Sonavex/vocabulary/BpeTokenizer.h"

#include <climits>
#include <limits>

#include "Sonavex/vocabulary/UnicodeText.h"
#include "Sonavex/vocabulary/VocabularyFiles.h"
#include "platform/foundation/BoundedJson.h"

namespace sonavex {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWordMark = "\u2581";

// Unambiguous for any two texts, whatever characters they hold.
std::string pairKey(const std::string& left, const std::string& right) {
    return std::to_string(left.size()) + ':' + left + right;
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
    const json root = platform::parseJson(vocabulary_files::readWholeFile(file));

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
    for (std::size_t rank = 0; rank < tokenizer->merges_.size(); ++rank) {
        const auto& [left, right] = tokenizer->merges_[rank];
        tokenizer->ranks_.try_emplace(pairKey(left, right), static_cast<int>(rank));
    }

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

int BpeTokenizer::rankOf(const std::string& left, const std::string& right) const {
    const auto found = ranks_.find(pairKey(left, right));
    return found == ranks_.end() ? -1 : found->second;
}

int BpeTokenizer::idOf(const std::string& symbol) const {
    if (const auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
    if (const auto found = addedTokens_.find("<unk>"); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find("<unk>"); found != vocab_.end()) return found->second;
    return 0;
}

std::vector<int> BpeTokenizer::encode(const std::string& text, bool /*addSpecialTokens*/) const {
    std::vector<std::string> symbols = initialSymbols(text);
    std::vector<std::string> merged;
    while (symbols.size() >= 2) {
        int best = -1;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const int rank = rankOf(symbols[i], symbols[i + 1]);
            if (rank >= 0 && (best < 0 || rank < best)) {
                best = rank;
                bestAt = i;
            }
        }
        if (best < 0) break;
        const std::string left = symbols[bestAt];
        const std::string right = symbols[bestAt + 1];
        merged.clear();
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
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
    for (const std::string& symbol : symbols) ids.push_back(idOf(symbol));
    return ids;
}

}  // namespace sonavex
