// The accessibility interface of the desktop: whether assistive access is
// switched on, and the element that has the keyboard focus in the application
// in front, with its text, selection and caret. Text insertion and reading
// the selection go through here; the AT-SPI implementation is
// AtspiAccessibility, tests use fakes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A stretch of an element's text in characters (Unicode code points).
struct TextRange {
    long location = 0;
    long length = 0;
    bool operator==(const TextRange&) const = default;
};

// Roles under the names the application's logic uses for text elements.
namespace role {
inline constexpr std::string_view textField = "AXTextField";
inline constexpr std::string_view textArea = "AXTextArea";
inline constexpr std::string_view comboBox = "AXComboBox";
inline constexpr std::string_view webArea = "AXWebArea";
}  // namespace role

class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    // One of the role names above for text elements, else the desktop's own
    // role name ("push button"); "" when it cannot be read.
    [[nodiscard]] virtual std::string role() = 0;
    // The element's whole text, or nothing when it has none.
    [[nodiscard]] virtual std::optional<std::string> value() = 0;
    // The selection; with nothing selected, the caret as an empty range;
    // nothing when the element tells neither.
    [[nodiscard]] virtual std::optional<TextRange> selectedRange() = 0;
    // Replaces the characters of `range` (already within the text) with `text`.
    virtual bool replaceCharacters(TextRange range, std::string_view text) = 0;
    // Replaces the selection, or inserts at the caret; false when the element
    // takes no text or tells neither selection nor caret.
    virtual bool replaceSelectedText(std::string_view text) = 0;
    // The selected text; nothing when there is no selection.
    [[nodiscard]] virtual std::optional<std::string> selectedText() = 0;
};

class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;
    // Whether assistive technologies are switched on for the session.
    [[nodiscard]] virtual bool isEnabled() = 0;
    // Switches them on or off; false when the session refused.
    virtual bool setEnabled(bool enabled) = 0;
    // The focused element of the application in front, or nothing.
    [[nodiscard]] virtual std::unique_ptr<AccessibleElement> focusedElement() = 0;
};

}  // namespace platform
