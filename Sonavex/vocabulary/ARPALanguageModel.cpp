#include "Sonavex/vocabulary/ARPALanguageModel.h"

#include <fcntl.h>
#include <locale.h>  // newlocale, locale_t
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>  // strtof_l
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/vocabulary/ARPAError.h"
#include "Sonavex/vocabulary/UnicodeText.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/Utf8.h"

namespace sonavex {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkBytes = 65536;
// No real ARPA line comes near this; a longer one is a binary or damaged
// file, and buffering it whole would let one line take all the memory.
constexpr std::size_t kLongestLineBytes = 1024 * 1024;

// Streams a file's lines in fixed chunks. A line is the bytes before a line
// feed (or before the end of the file); it stays valid until the next call.
class ARPALineReader {
public:
    struct Line {
        std::string_view bytes;
        std::size_t number = 0;  // from 1
        bool tooLong = false;    // its bytes were discarded while streaming past
    };

    ARPALineReader(int fileDescriptor, fs::path path) : fileDescriptor_(fileDescriptor), path_(std::move(path)) {}
    ~ARPALineReader() { ::close(fileDescriptor_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    std::optional<Line> readLine() {
        for (;;) {
            const std::size_t lineFeed = buffer_.find('\n', scanFrom_);
            if (lineFeed != std::string::npos) return take(lineFeed, lineFeed + 1);
            if (buffer_.size() - start_ > kLongestLineBytes) {
                discarding_ = true;
                buffer_.clear();
                start_ = 0;
            }
            scanFrom_ = buffer_.size();
            if (endOfFile_) {
                if (start_ == buffer_.size() && !discarding_) return std::nullopt;
                return take(buffer_.size(), buffer_.size());
            }
            readChunk();
        }
    }

private:
    Line take(std::size_t end, std::size_t next) {
        Line line{std::string_view(buffer_).substr(start_, end - start_), ++lineCount_, discarding_};
        line.tooLong = line.tooLong || line.bytes.size() > kLongestLineBytes;
        discarding_ = false;
        start_ = next;
        scanFrom_ = next;
        return line;
    }

    void readChunk() {
        buffer_.erase(0, start_);
        scanFrom_ -= start_;
        start_ = 0;
        const std::size_t held = buffer_.size();
        buffer_.resize(held + kChunkBytes);
        ssize_t count = 0;
        do {
            count = ::read(fileDescriptor_, buffer_.data() + held, kChunkBytes);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            const int error = errno;
            buffer_.resize(held);
            throw platform::FileError(platform::FileError::Code::readFailed, path_, std::strerror(error));
        }
        buffer_.resize(held + static_cast<std::size_t>(count));
        endOfFile_ = count == 0;
    }

    int fileDescriptor_;
    fs::path path_;
    std::string buffer_;
    std::size_t start_ = 0;     // first byte of the next line
    std::size_t scanFrom_ = 0;  // bytes before this hold no line feed
    std::size_t lineCount_ = 0;
    bool discarding_ = false;
    bool endOfFile_ = false;
};

const AppLogger& logger() {
    static const AppLogger shared("ARPALanguageModel");
    return shared;
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t';
}

void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && isSeparator(line[position])) ++position;
        const std::size_t begin = position;
        while (position < line.size() && !isSeparator(line[position])) ++position;
        if (position > begin) fields.push_back(line.substr(begin, position - begin));
    }
}

// The whole field as a 32-bit float in the C locale, whatever locale the
// process runs in.
std::optional<float> parseFloat(std::string_view field) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (field.empty() || field.front() == '\v' || field.front() == '\f' || field.front() == '\r' ||
        field.front() == '\n')
        return std::nullopt;  // strtof would skip these
    char small[64];
    std::string large;
    const char* text = small;
    if (field.size() < sizeof small) {
        std::memcpy(small, field.data(), field.size());
        small[field.size()] = '\0';
    } else {
        large.assign(field);
        text = large.c_str();
    }
    char* end = nullptr;
    const float value = ::strtof_l(text, &end, cLocale);
    if (end != text + field.size()) return std::nullopt;
    return value;
}

enum class Section { other, unigrams, bigrams };

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const fs::path& from) {
    const int fileDescriptor = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fileDescriptor < 0) throw ARPAError::cannotOpen(from.string());
    struct stat status {};
    if (::fstat(fileDescriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fileDescriptor);
        throw ARPAError::cannotOpen(from.string());
    }
    ARPALineReader reader(fileDescriptor, from);

    ARPALanguageModel model;
    Section section = Section::other;
    bool ended = false;
    std::vector<std::string_view> fields;
    while (const auto line = reader.readLine()) {
        if (line->tooLong) {
            logger().warning("Skipping ARPA line " + std::to_string(line->number) + ": longer than 1 MiB");
            continue;
        }
        if (!platform::isValidUTF8(line->bytes)) {
            logger().warning("Skipping ARPA line " + std::to_string(line->number) + ": not valid UTF-8");
            continue;
        }
        const std::string_view text = unicode_text::trimmed(line->bytes, unicode_text::isWhitespace);
        if (text.empty() || text.starts_with("\\data\\")) continue;
        if (text == "\\end\\") {
            ended = true;
            break;
        }
        if (text.starts_with('\\')) {
            section = text == "\\1-grams:"   ? Section::unigrams
                      : text == "\\2-grams:" ? Section::bigrams
                                             : Section::other;
            continue;
        }
        if (text.starts_with("ngram ")) continue;

        splitFields(text, fields);
        if (fields.empty()) continue;
        const std::optional<float> logProb = parseFloat(fields.front());
        if (!logProb) {
            logger().warning("Skipping malformed ARPA line: " + std::string(text));
            continue;
        }
        if (section == Section::unigrams && fields.size() >= 2) {
            const float backoff = fields.size() >= 3 ? parseFloat(fields[2]).value_or(0.0f) : 0.0f;
            model.unigrams.insert_or_assign(std::string(fields[1]), Entry{*logProb * log10ToNat, backoff * log10ToNat});
        } else if (section == Section::bigrams && fields.size() >= 3) {
            const float backoff = fields.size() >= 4 ? parseFloat(fields[3]).value_or(0.0f) : 0.0f;
            auto row = model.bigrams.find(fields[1]);
            if (row == model.bigrams.end()) row = model.bigrams.emplace(std::string(fields[1]), WordMap<Entry>{}).first;
            row->second.insert_or_assign(std::string(fields[2]), Entry{*logProb * log10ToNat, backoff * log10ToNat});
        }
    }
    if (!ended) logger().warning("ARPA file ends without \\end\\ and may be cut short: " + from.string());
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto row = bigrams.find(*prev); row != bigrams.end()) {
            if (const auto pair = row->second.find(word); pair != row->second.end()) return pair->second.logProb;
        }
        if (const auto previous = unigrams.find(*prev); previous != unigrams.end()) backoff = previous->second.backoff;
    }
    const auto known = unigrams.find(word);
    return backoff + (known != unigrams.end() ? known->second.logProb : unkLogProb);
}

}  // namespace sonavex
