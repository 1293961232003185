// The clipboard of the running Qt application (QClipboard). Needs a
// QGuiApplication and is used from its thread only.
#pragma once

#include <memory>

#include "platform/desktop/Clipboard.h"

namespace platform {

class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    [[nodiscard]] ClipboardContents contents() override;
    [[nodiscard]] std::optional<std::string> text() override;
    void setText(const std::string& text) override;
    void setContents(const ClipboardContents& contents) override;
    void clear() override;
    [[nodiscard]] std::uint64_t changeCount() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
