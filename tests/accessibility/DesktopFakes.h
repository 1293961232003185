// Hand-driven stand-ins for the desktop's accessibility interface, clipboard,
// key synthesis and workspace, recording what the injector does to them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/KeySynthesizer.h"
#include "platform/desktop/Workspace.h"

namespace rilo::testing {

// Offsets in code points, as the accessibility interface counts them.
inline std::size_t byteOffset(const std::string& text, long characters) {
    std::size_t byte = 0;
    for (long seen = 0; byte < text.size() && seen < characters; ++seen) {
        ++byte;
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    }
    return byte;
}

struct FakeElementState {
    std::string role = std::string(platform::role::textField);
    std::optional<std::string> value;
    std::optional<platform::TextRange> range;
    bool editable = true;
};

class FakeElement final : public platform::AccessibleElement {
public:
    explicit FakeElement(FakeElementState& state) : state_(state) {}
    std::string role() override { return state_.role; }
    std::optional<std::string> value() override { return state_.value; }
    std::optional<platform::TextRange> selectedRange() override { return state_.range; }
    bool replaceCharacters(platform::TextRange range, std::string_view text) override {
        if (!state_.editable || !state_.value) return false;
        auto& value = *state_.value;
        const auto start = byteOffset(value, range.location);
        const auto end = byteOffset(value, range.location + range.length);
        value.replace(start, end - start, text);
        return true;
    }
    bool replaceSelectedText(std::string_view text) override {
        if (!state_.range) return false;
        return replaceCharacters(*state_.range, text);
    }
    std::optional<std::string> selectedText() override {
        if (!state_.value || !state_.range || state_.range->length == 0) return std::nullopt;
        const auto start = byteOffset(*state_.value, state_.range->location);
        const auto end = byteOffset(*state_.value, state_.range->location + state_.range->length);
        return state_.value->substr(start, end - start);
    }

private:
    FakeElementState& state_;
};

class FakeAccessibility final : public platform::AccessibilityService {
public:
    bool isEnabled() override { return enabled; }
    bool setEnabled(bool value) override {
        enabled = value;
        return true;
    }
    std::unique_ptr<platform::AccessibleElement> focusedElement() override {
        if (!hasFocus) return nullptr;
        return std::make_unique<FakeElement>(element);
    }

    bool enabled = true;
    bool hasFocus = true;
    FakeElementState element;
};

class FakeClipboard final : public platform::Clipboard {
public:
    platform::ClipboardContents contents() override { return current; }
    std::optional<std::string> text() override {
        for (const auto& [format, bytes] : current.formats) {
            if (format == "text/plain") return bytes;
        }
        return std::nullopt;
    }
    void setText(const std::string& text) override { setContents({{{"text/plain", text}}}); }
    void setContents(const platform::ClipboardContents& contents) override {
        current = contents;
        ++changes;
    }
    void clear() override { setContents({}); }
    std::uint64_t changeCount() override { return changes; }

    platform::ClipboardContents current;
    std::uint64_t changes = 0;
};

struct PostedKey {
    std::uint16_t keyCode;
    std::uint64_t flags;
    bool down;
    bool operator==(const PostedKey&) const = default;
};

class FakeKeys final : public platform::KeySynthesizer {
public:
    bool isUsable() override { return usable; }
    bool postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) override {
        posted.push_back({keyCode, flags, down});
        if (onPost) onPost(posted.back());
        return true;
    }

    bool usable = true;
    std::vector<PostedKey> posted;
    std::function<void(const PostedKey&)> onPost;
};

class FakeWorkspace final : public platform::Workspace {
public:
    std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
    std::vector<platform::RunningApplication> runningApplications() override {
        if (front) return {*front};
        return {};
    }
    bool activate(const platform::RunningApplication&) override { return true; }

    std::optional<platform::RunningApplication> front;
};

}  // namespace rilo::testing
