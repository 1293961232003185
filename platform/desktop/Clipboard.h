// The desktop clipboard as text insertion uses it: its whole contents in every
// format (so that a paste through the clipboard can put back exactly what was
// there), its plain text, and a counter that moves on every change. The Qt
// implementation is QtClipboard; tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ClipboardContents {
    // Every format the owner offers, as (MIME type, bytes).
    std::vector<std::pair<std::string, std::string>> formats;
    [[nodiscard]] bool empty() const { return formats.empty(); }
    bool operator==(const ClipboardContents&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    [[nodiscard]] virtual ClipboardContents contents() = 0;
    [[nodiscard]] virtual std::optional<std::string> text() = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void setContents(const ClipboardContents& contents) = 0;
    virtual void clear() = 0;
    // Moves on every change of the clipboard, ours or another application's.
    [[nodiscard]] virtual std::uint64_t changeCount() = 0;
};

}  // namespace platform
