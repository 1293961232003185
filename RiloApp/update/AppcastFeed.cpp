// Reading the release feed with Boost.PropertyTree's XML parser. Feeds put
// the version in a namespaced element or in an attribute of the enclosure;
// both are found by their local name, whatever the namespace prefix.
#include "RiloApp/update/AppcastFeed.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "RiloApp/update/SoftwareVersion.h"

namespace rilo {

namespace {

using boost::property_tree::ptree;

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

// The first child element, or attribute of the enclosure, called `name`.
std::optional<std::string> field(const ptree& item, std::string_view name) {
    for (const auto& [key, child] : item)
        if (localName(key) == name && !trimmed(child.data()).empty()) return trimmed(child.data());
    for (const auto& [key, child] : item) {
        if (key != "enclosure") continue;
        if (const auto attributes = child.get_child_optional("<xmlattr>"))
            for (const auto& [attribute, value] : *attributes)
                if (localName(attribute) == name && !trimmed(value.data()).empty()) return trimmed(value.data());
    }
    return std::nullopt;
}

// The XML parser descends recursively, so a hostile feed of nested elements
// could exhaust the stack; real feeds are a few levels deep.
constexpr std::size_t maximumFeedBytes = 4 * 1024 * 1024;
constexpr int maximumNesting = 64;

bool nestsTooDeeply(std::string_view document) {
    int depth = 0;
    for (std::size_t i = 0; i + 1 < document.size(); ++i) {
        if (document[i] != '<') continue;
        const char next = document[i + 1];
        if (next == '/') {
            --depth;
        } else if (next != '?' && next != '!') {
            const auto close = document.find('>', i);
            if (close == std::string_view::npos) break;
            if (document[close - 1] != '/' && ++depth > maximumNesting) return true;
            i = close;
        }
    }
    return false;
}

bool isWebAddress(const std::string& text) {
    return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
}

}  // namespace

AppcastFeed AppcastFeed::parse(std::string_view document) {
    if (document.size() > maximumFeedBytes) throw AppcastError("The update feed is too large.");
    if (nestsTooDeeply(document)) throw AppcastError("The update feed is nested too deeply.");
    ptree tree;
    try {
        std::istringstream stream{std::string(document)};
        boost::property_tree::read_xml(stream, tree);
    } catch (const boost::property_tree::xml_parser_error& error) {
        throw AppcastError("The update feed is not valid XML (line " + std::to_string(error.line()) + ": " +
                           error.message() + ").");
    }
    const auto channel = tree.get_child_optional("rss.channel");
    if (!channel) throw AppcastError("The update feed is not an RSS feed with a channel.");

    AppcastFeed feed;
    for (const auto& [key, item] : *channel) {
        if (key != "item") continue;
        const auto version = field(item, "version");
        if (!version) continue;
        AppcastItem entry;
        entry.version = *version;
        entry.displayVersion = field(item, "shortVersionString").value_or(*version);
        entry.title = trimmed(item.get<std::string>("title", ""));
        for (const char* linkName : {"releaseNotesLink", "link"}) {
            if (const auto link = field(item, linkName); link && isWebAddress(*link)) {
                entry.infoURL = *link;
                break;
            }
        }
        feed.items.push_back(std::move(entry));
    }
    if (feed.items.empty()) throw AppcastError("The update feed lists no versions.");
    return feed;
}

const AppcastItem& AppcastFeed::latest() const {
    const AppcastItem* newest = &items.front();
    for (const auto& item : items)
        if (compareVersions(item.version, newest->version) > 0) newest = &item;
    return *newest;
}

}  // namespace rilo
