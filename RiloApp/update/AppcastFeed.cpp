// Reading the release feed with libxml2's streaming reader, one node at a
// time and with an explicit stack of open elements, so that no nesting in a
// hostile feed can reach a recursive descent. Entities are never substituted,
// no document type is accepted and nothing is fetched from the network.
// Feeds put the version in a namespaced element or in an attribute of the
// enclosure; both are found by their local name, whatever the prefix.
#include "RiloApp/update/AppcastFeed.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "RiloApp/update/SoftwareVersion.h"

namespace rilo {

namespace {

// Real feeds are a few levels deep and a few kilobytes long.
constexpr int maximumNesting = 64;

std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool isWebAddress(const std::string& text) {
    return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
}

std::string text(const xmlChar* value) {
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
}

// One item as read: its child elements' direct text and its enclosure's attributes.
struct ItemFields {
    std::vector<std::pair<std::string, std::string>> children;
    std::vector<std::pair<std::string, std::string>> enclosureAttributes;

    // The first child element, or attribute of the enclosure, called `name`.
    [[nodiscard]] std::optional<std::string> field(std::string_view name) const {
        for (const auto& [key, value] : children)
            if (localName(key) == name && !trimmed(value).empty()) return trimmed(value);
        for (const auto& [key, value] : enclosureAttributes)
            if (localName(key) == name && !trimmed(value).empty()) return trimmed(value);
        return std::nullopt;
    }

    [[nodiscard]] std::string title() const {
        for (const auto& [key, value] : children)
            if (key == "title") return trimmed(value);
        return {};
    }
};

std::optional<AppcastItem> itemFrom(const ItemFields& fields) {
    const auto version = fields.field("version");
    if (!version) return std::nullopt;
    AppcastItem entry;
    entry.version = *version;
    entry.displayVersion = fields.field("shortVersionString").value_or(*version);
    entry.title = fields.title();
    for (const char* linkName : {"releaseNotesLink", "link"}) {
        if (const auto link = fields.field(linkName); link && isWebAddress(*link)) {
            entry.infoURL = *link;
            break;
        }
    }
    return entry;
}

struct ReaderDeleter {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// The first error the reader reported, for the message when it gives up.
struct FirstError {
    std::optional<std::string> message;
    int line = 0;
};

void recordError(void* context, xmlErrorPtr error) {
    auto& first = *static_cast<FirstError*>(context);
    if (error == nullptr || error->level < XML_ERR_ERROR || first.message) return;
    first.message = trimmed(error->message != nullptr ? error->message : "unknown error");
    first.line = error->line;
}

class FeedReader {
public:
    explicit FeedReader(std::string_view document)
        : reader_(xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                     XML_PARSE_NONET)) {
        if (!reader_) throw AppcastError("The update feed could not be read.");
        xmlTextReaderSetStructuredErrorHandler(reader_.get(), recordError, &error_);
    }

    AppcastFeed read() {
        AppcastFeed feed;
        bool sawChannel = false;
        int result = 0;
        while ((result = xmlTextReaderRead(reader_.get())) == 1) {
            const int depth = xmlTextReaderDepth(reader_.get());
            switch (xmlTextReaderNodeType(reader_.get())) {
                case XML_READER_TYPE_ELEMENT: {
                    if (depth >= maximumNesting) throw AppcastError("The update feed is nested too deeply.");
                    const std::string name = text(xmlTextReaderConstName(reader_.get()));
                    openElements_.resize(static_cast<std::size_t>(depth));
                    openElements_.push_back(name);
                    if (depth == 1 && isAt({"rss", "channel"})) {
                        inChannel_ = !sawChannel;  // only the first channel counts
                        sawChannel = true;
                    }
                    if (inChannel_ && depth == 2 && name == "item") item_ = ItemFields{};
                    if (item_ && depth == 3) {
                        item_->children.emplace_back(name, std::string());
                        if (name == "enclosure") readEnclosureAttributes();
                    }
                    if (xmlTextReaderIsEmptyElement(reader_.get())) closeElement(depth, feed);
                    break;
                }
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_CDATA:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                    if (item_ && depth == 4 && !item_->children.empty())
                        item_->children.back().second += text(xmlTextReaderConstValue(reader_.get()));
                    break;
                case XML_READER_TYPE_END_ELEMENT: closeElement(depth, feed); break;
                case XML_READER_TYPE_DOCUMENT_TYPE:
                case XML_READER_TYPE_ENTITY_REFERENCE:
                    throw AppcastError("The update feed declares a document type or entities, which are not accepted.");
                default: break;
            }
        }
        if (result != 0) {
            throw AppcastError("The update feed is not valid XML (line " + std::to_string(error_.line) + ": " +
                               error_.message.value_or("unreadable document") + ").");
        }
        if (!sawChannel) throw AppcastError("The update feed is not an RSS feed with a channel.");
        if (feed.items.empty()) throw AppcastError("The update feed lists no versions.");
        return feed;
    }

private:
    [[nodiscard]] bool isAt(std::initializer_list<std::string_view> path) const {
        return std::equal(openElements_.begin(), openElements_.end(), path.begin(), path.end());
    }

    void readEnclosureAttributes() {
        while (xmlTextReaderMoveToNextAttribute(reader_.get()) == 1)
            item_->enclosureAttributes.emplace_back(text(xmlTextReaderConstName(reader_.get())),
                                                    text(xmlTextReaderConstValue(reader_.get())));
        xmlTextReaderMoveToElement(reader_.get());
    }

    void closeElement(int depth, AppcastFeed& feed) {
        if (depth == 2 && item_) {
            if (auto entry = itemFrom(*item_)) feed.items.push_back(std::move(*entry));
            item_.reset();
        }
        if (depth == 1) inChannel_ = false;
        openElements_.resize(static_cast<std::size_t>(depth));
    }

    std::unique_ptr<xmlTextReader, ReaderDeleter> reader_;
    FirstError error_;
    std::vector<std::string> openElements_;
    bool inChannel_ = false;
    std::optional<ItemFields> item_;
};

}  // namespace

AppcastFeed AppcastFeed::parse(std::string_view document) {
    if (document.size() > maximumFeedBytes) throw AppcastError("The update feed is too large.");
    return FeedReader(document).read();
}

const AppcastItem& AppcastFeed::latest() const {
    const AppcastItem* newest = &items.front();
    for (const auto& item : items)
        if (compareVersions(item.version, newest->version) > 0) newest = &item;
    return *newest;
}

}  // namespace rilo
