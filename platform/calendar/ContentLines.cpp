// The nesting of an iCalendar text's components, measured on unfolded content
// lines: see ContentLines.h.
#include "platform/calendar/ContentLines.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace platform {

namespace {

// The property name of a content line: what comes before its first ':' or
// ';', upper-cased. Only BEGIN and END matter, so a longer name is cut short.
class LineName {
public:
    void clear() {
        name_.clear();
        complete_ = false;
    }
    void add(char c) {
        if (complete_) return;
        if (c == ':' || c == ';') {
            complete_ = true;
        } else if (name_.size() < 6) {
            name_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            complete_ = true;  // longer than either name
            name_.clear();
        }
    }
    [[nodiscard]] bool is(std::string_view name) const { return complete_ && name_ == name; }

private:
    std::string name_;
    bool complete_ = false;
};

}  // namespace

int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    LineName name;
    const auto endLine = [&] {
        if (name.is("BEGIN")) {
            deepest = std::max(deepest, ++depth);
        } else if (name.is("END")) {
            depth = std::max(0, depth - 1);
        }
        name.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            name.add(c);
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        // A space or a tab after the line end continues the same line.
        if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            ++i;
            continue;
        }
        endLine();
    }
    endLine();
    return deepest;
}

}  // namespace platform
