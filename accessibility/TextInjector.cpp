// Insertion through the accessibility interface, the clipboard and synthesised keys.
#include "accessibility/TextInjector.h"

#include <algorithm>
#include <array>
#include <thread>

#include "accessibility/ConsoleLog.h"
#include "core/RiloError.h"
#include "core/UnicodeText.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

constexpr platform::Seconds kKeyPressPause{0.05};
constexpr platform::Seconds kPasteDelay{0.08};
constexpr platform::Seconds kClipboardRestoreDelay{2.0};
constexpr platform::Seconds kCopyKeyPause{0.12};
constexpr platform::Seconds kCopySettleDelay{0.2};

constexpr std::array<std::string_view, 4> kSpliceRoles{platform::role::textField, platform::role::textArea,
                                                       platform::role::comboBox, platform::role::webArea};

void log(platform::LogLevel level, const std::string& message) {
    platform::systemLog("ai.getwrenly.wrenly", "TextInjector", level, message);
}

// Character offsets of the accessibility interface count code points.
long codePointCount(const std::string& text) {
    return static_cast<long>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

TextInjector::TextInjector(platform::AccessibilityService& accessibility, platform::Clipboard& clipboard,
                           platform::KeySynthesizer& keys, platform::Workspace& workspace,
                           platform::Scheduler& scheduler, Sleep sleep)
    : accessibility_(accessibility),
      clipboard_(clipboard),
      keys_(keys),
      workspace_(workspace),
      scheduler_(scheduler),
      sleep_(sleep ? std::move(sleep) : Sleep([](platform::Seconds pause) { std::this_thread::sleep_for(pause); })),
      life_(std::make_shared<TextInjector*>(this)) {}

TextInjector::~TextInjector() = default;

bool TextInjector::hasAccessibilityPermission() {
    const bool trusted = accessibility_.isEnabled() && keys_.isUsable();
    log(platform::LogLevel::debug, std::string("AXIsProcessTrusted = ") + (trusted ? "true" : "false"));
    return trusted;
}

void TextInjector::requestAccessibilityPermission() {
    if (!accessibility_.isEnabled()) accessibility_.setEnabled(true);
}

void TextInjector::injectText(const std::string& text) {
    if (!hasAccessibilityPermission()) {
        log(platform::LogLevel::error, "injectText: Accessibility NOT granted — cannot inject");
        throw RiloError::accessibilityDenied();
    }
    auto element = accessibility_.focusedElement();
    if (!element) {
        log(platform::LogLevel::error, "injectText: No focused element (AXError=0)");
        throw RiloError::injectionFailed("No focused text element found — falling back to clipboard");
    }
    std::string role = element->role();
    if (role.empty()) role = "unknown";
    log(platform::LogLevel::info, "injectText: focused element role=" + role);

    if (std::find(kSpliceRoles.begin(), kSpliceRoles.end(), role) != kSpliceRoles.end() &&
        trySetValue(*element, text)) {
        log(platform::LogLevel::info, "injectText: setValue succeeded");
        return;
    }
    if (!element->replaceSelectedText(text)) {
        log(platform::LogLevel::error, "injectText: All AX methods failed for role=" + role);
        throw RiloError::injectionFailed("AX injection failed for current element");
    }
    log(platform::LogLevel::info, "injectText: insertAtSelection succeeded");
}

bool TextInjector::trySetValue(platform::AccessibleElement& element, const std::string& text) {
    const auto value = element.value();
    const auto range = element.selectedRange();
    // Without a known position the text would have to replace the whole
    // value, which would destroy what the user wrote; the caret insertion
    // that follows, or the clipboard, does it safely instead.
    if (!value || !range) return false;
    const long length = codePointCount(*value);
    const long start = std::clamp(range->location, 0L, length);
    const long count = std::clamp(range->length, 0L, length - start);
    return element.replaceCharacters({start, count}, text);
}

void TextInjector::injectViaClipboard(const std::string& text) {
    const bool trusted = hasAccessibilityPermission();
    const std::string length = std::to_string(unicode_text::characterCount(text));
    consoleLog("[TextInjector] injectViaClipboard: textLen=" + length + ", axTrusted=" + (trusted ? "1" : "0"));
    log(platform::LogLevel::info,
        "injectViaClipboard: starting (textLen=" + length + ", axTrusted=" + (trusted ? "true" : "false") + ")");

    // The contents before the first of several quick pastes are what the
    // user had; the later pastes only replaced our own text.
    if (!pendingRestore_) {
        pendingRestore_.emplace();
        pendingRestore_->previous = clipboard_.contents();
    }
    clipboard_.clear();
    clipboard_.setText(text);
    pendingRestore_->inserted = text;

    sleep_(kPasteDelay);
    if (simulatePaste()) {
        consoleLog("[TextInjector] simulatePaste OK — Cmd+V sent");
    } else {
        consoleLog("[TextInjector] ERROR: simulatePaste failed — Accessibility denied. Text is on clipboard.");
        log(platform::LogLevel::error,
            "injectViaClipboard: simulatePaste returned false — Accessibility likely denied. Text is on clipboard; "
            "user can Cmd+V manually.");
    }

    std::weak_ptr<TextInjector*> life = life_;
    pendingRestore_->timer = scheduler_.after(kClipboardRestoreDelay, [life] {
        if (auto self = life.lock()) (*self)->restoreClipboard();
    });
}

void TextInjector::restoreClipboard() {
    if (!pendingRestore_) return;
    PendingRestore restore = std::move(*pendingRestore_);
    pendingRestore_.reset();
    // Something copied since is the user's and stays; without earlier
    // contents our text stays for a manual paste.
    if (restore.previous.empty() || clipboard_.text() != restore.inserted) return;
    clipboard_.setContents(restore.previous);
}

bool TextInjector::pressKey(std::uint16_t keyCode, std::uint64_t flags) {
    if (!keys_.postKey(keyCode, flags, true)) return false;
    sleep_(kKeyPressPause);
    keys_.postKey(keyCode, flags, false);
    return true;
}

bool TextInjector::simulatePaste() {
    if (!hasAccessibilityPermission()) {
        log(platform::LogLevel::error, "simulatePaste: AXIsProcessTrusted=false — CGEvent posting will silently fail");
        return false;
    }
    if (!pressKey(platform::keycode::v, platform::kFlagCommand)) {
        log(platform::LogLevel::error, "simulatePaste: Failed to create CGEvent");
        return false;
    }
    log(platform::LogLevel::info, "simulatePaste: CGEvent Cmd+V posted");
    return true;
}

bool TextInjector::simulateEnter() {
    if (!hasAccessibilityPermission()) {
        log(platform::LogLevel::error, "simulateEnter: AXIsProcessTrusted=false");
        return false;
    }
    if (!pressKey(platform::keycode::returnKey, 0)) {
        log(platform::LogLevel::error, "simulateEnter: Failed to create CGEvent");
        return false;
    }
    log(platform::LogLevel::info, "simulateEnter: CGEvent Return posted");
    return true;
}

void TextInjector::captureSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion) {
    struct Capture {
        platform::ClipboardContents previous;
        std::optional<std::string> previousText;
        std::uint64_t changeCount = 0;
        bool keyDownPosted = false;
        platform::Subscription keyUp;
        platform::Subscription read;
    };
    auto capture = std::make_shared<Capture>();
    capture->previous = clipboard_.contents();
    capture->previousText = clipboard_.text();
    clipboard_.clear();
    capture->changeCount = clipboard_.changeCount();
    capture->keyDownPosted = keys_.postKey(platform::keycode::c, platform::kFlagCommand, true);

    std::weak_ptr<TextInjector*> life = life_;
    capture->keyUp = scheduler_.after(kCopyKeyPause, [this, life, capture, completion = std::move(completion)] {
        if (!life.lock()) return;
        if (capture->keyDownPosted) keys_.postKey(platform::keycode::c, platform::kFlagCommand, false);
        capture->read = scheduler_.after(kCopySettleDelay, [this, life, capture, completion] {
            if (!life.lock()) return;
            const auto captured = clipboard_.text();
            if (clipboard_.changeCount() != capture->changeCount && captured && captured != capture->previousText) {
                log(platform::LogLevel::info, "captureSelectedText: captured " +
                                                  std::to_string(unicode_text::characterCount(*captured)) +
                                                  " chars via clipboard");
                if (completion) completion(captured);
                return;
            }
            if (!capture->previous.empty()) clipboard_.setContents(capture->previous);
            if (completion) completion(getSelectedTextViaAX());
        });
    });
}

std::optional<std::string> TextInjector::getSelectedText() {
    return getSelectedTextViaAX();
}

std::optional<std::string> TextInjector::getSelectedTextViaAX() {
    if (!hasAccessibilityPermission()) return std::nullopt;
    auto element = accessibility_.focusedElement();
    if (!element) return std::nullopt;
    auto selected = element->selectedText();
    if (!selected || selected->empty()) return std::nullopt;
    return selected;
}

void TextInjector::replaceSelectedText(const std::string& text) {
    injectViaClipboard(text);
}

AppContext TextInjector::getFocusedAppContext() {
    const auto front = workspace_.frontmostApplication();
    if (!front) return AppContext::unknown();
    AppContext context;
    context.bundleIdentifier = front->bundleIdentifier;
    context.appName = front->localizedName;
    context.contextType = contextTypeFrom(
        front->bundleIdentifier ? std::optional<std::string_view>(*front->bundleIdentifier) : std::nullopt);
    return context;
}

}  // namespace rilo
