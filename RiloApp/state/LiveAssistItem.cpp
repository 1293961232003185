#include "RiloApp/state/LiveAssistItem.h"

#include <utility>

namespace rilo {

LiveAssistItem::LiveAssistItem(std::string type, std::string content, double confidence, std::string source,
                               std::chrono::system_clock::time_point timestamp)
    : type(std::move(type)),
      content(std::move(content)),
      confidence(confidence),
      source(std::move(source)),
      timestamp(timestamp) {}

std::string LiveAssistItem::typeLabel() const {
    if (type == "answer") return "Suggested Answer";
    if (type == "competitor") return "Competitor Mention";
    if (type == "objection") return "Objection";
    if (type == "suggestion") return "Suggestion";
    return "Note";
}

std::string LiveAssistItem::typeIcon() const {
    if (type == "answer") return "lightbulb.fill";
    if (type == "competitor") return "flag.fill";
    if (type == "objection") return "exclamationmark.triangle.fill";
    if (type == "suggestion") return "arrow.right.circle.fill";
    return "info.circle.fill";
}

std::string LiveAssistItem::sourceLabel() const {
    if (source == "kb") return "Knowledge Base";
    if (source == "web") return "General AI";
    return "AI";
}

std::string LiveAssistItem::sourceIcon() const {
    if (source == "kb") return "book.closed.fill";
    if (source == "web") return "globe";
    return "sparkles";
}

}  // namespace rilo
