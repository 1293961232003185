// Text insertion against faked desktop services, with virtual time.
#include <gtest/gtest.h>

#include "accessibility/TextInjector.h"
#include "core/RiloError.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/accessibility/DesktopFakes.h"

namespace rilo {
namespace {

using platform::Seconds;
using platform::TextRange;
using testing::PostedKey;

const platform::ClipboardContents kPreviousClipboard{{{"text/plain", "previous"}, {"image/png", "\x89PNG-bytes"}}};

class TextInjectorTest : public ::testing::Test {
protected:
    TextInjectorTest()
        : injector(accessibility, clipboard, keys, workspace, scheduler, [this](Seconds pause) { slept += pause; }) {}

    // What a failed injection says, or "" when it succeeded.
    std::string injectError(const std::string& text) {
        try {
            injector.injectText(text);
            return "";
        } catch (const RiloError& error) {
            return error.what();
        }
    }

    platform::ManualScheduler scheduler;
    testing::FakeAccessibility accessibility;
    testing::FakeClipboard clipboard;
    testing::FakeKeys keys;
    testing::FakeWorkspace workspace;
    Seconds slept{0};
    TextInjector injector;
};

struct SpliceCase {
    const char* name;
    std::string value;
    TextRange range;
    std::string expected;
};

void PrintTo(const SpliceCase& c, std::ostream* os) {
    *os << c.name;
}

class SpliceTable : public TextInjectorTest, public ::testing::WithParamInterface<SpliceCase> {};

TEST_P(SpliceTable, WritesAtTheSelectionOrCaret) {
    accessibility.element.value = GetParam().value;
    accessibility.element.range = GetParam().range;
    EXPECT_EQ(injectError("there"), "");
    EXPECT_EQ(accessibility.element.value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(TextInjector, SpliceTable,
                         ::testing::Values(SpliceCase{"Selection", "Hello world", {6, 5}, "Hello there"},
                                           SpliceCase{"CaretAtEnd", "Hello world", {11, 0}, "Hello worldthere"},
                                           SpliceCase{"CaretInside", "Hello world", {6, 0}, "Hello thereworld"},
                                           SpliceCase{"BeyondTheEnd", "Hello world", {40, 3}, "Hello worldthere"},
                                           SpliceCase{"NegativeRange", "Hello", {-2, -1}, "thereHello"},
                                           SpliceCase{
                                               "CountsCharactersNotBytes", "Héllo wörld", {6, 5}, "Héllo there"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInjectorTest, NeverOverwritesTheValueWhenNoPositionIsKnown) {
    accessibility.element.value = "Hello world";
    accessibility.element.range = std::nullopt;
    EXPECT_EQ(injectError("there"), "Failed to inject text: AX injection failed for current element");
    EXPECT_EQ(accessibility.element.value, "Hello world");
}

TEST_F(TextInjectorTest, OtherRolesOnlyGetTheSelectedTextWrite) {
    accessibility.element.role = "push button";
    accessibility.element.value = "OK";
    accessibility.element.range = TextRange{0, 0};
    accessibility.element.editable = false;
    EXPECT_EQ(injectError("there"), "Failed to inject text: AX injection failed for current element");

    accessibility.element.role = "terminal";
    accessibility.element.editable = true;
    EXPECT_EQ(injectError("ls "), "");
    EXPECT_EQ(accessibility.element.value, "ls OK");
}

TEST_F(TextInjectorTest, RefusesWithoutPermissionOrFocus) {
    accessibility.enabled = false;
    EXPECT_EQ(injectError("there"),
              "Accessibility permission is required. Please enable it in Settings > Accessibility.");
    accessibility.enabled = true;
    keys.usable = false;
    EXPECT_EQ(injectError("there"),
              "Accessibility permission is required. Please enable it in Settings > Accessibility.");
    keys.usable = true;
    accessibility.hasFocus = false;
    EXPECT_EQ(injectError("there"), "Failed to inject text: No focused text element found — falling back to clipboard");
}

TEST_F(TextInjectorTest, ClipboardPasteRestoresEveryFormatAfterTwoSeconds) {
    clipboard.current = kPreviousClipboard;
    std::optional<std::string> onClipboardAtPaste;
    keys.onPost = [&](const PostedKey&) { onClipboardAtPaste = clipboard.text(); };

    injector.injectViaClipboard("there");
    EXPECT_EQ(onClipboardAtPaste, "there");
    const std::vector<PostedKey> paste{{platform::keycode::v, platform::kFlagCommand, true},
                                       {platform::keycode::v, platform::kFlagCommand, false}};
    EXPECT_EQ(keys.posted, paste);
    EXPECT_NEAR(slept.count(), 0.13, 1e-9);

    scheduler.advance(Seconds(1.9));
    EXPECT_EQ(clipboard.text(), "there");
    scheduler.advance(Seconds(0.2));
    EXPECT_EQ(clipboard.current, kPreviousClipboard);
}

TEST_F(TextInjectorTest, QuickSecondPasteStillRestoresTheUsersClipboard) {
    clipboard.current = kPreviousClipboard;
    injector.injectViaClipboard("one");
    scheduler.advance(Seconds(1.0));
    injector.injectViaClipboard("two");
    scheduler.advance(Seconds(1.5));
    EXPECT_EQ(clipboard.text(), "two");
    scheduler.advance(Seconds(1.0));
    EXPECT_EQ(clipboard.current, kPreviousClipboard);
}

TEST_F(TextInjectorTest, LeavesTheClipboardAloneWhenItChangedOrWasEmpty) {
    clipboard.current = kPreviousClipboard;
    injector.injectViaClipboard("there");
    clipboard.setText("copied by the user");
    scheduler.advance(Seconds(3.0));
    EXPECT_EQ(clipboard.text(), "copied by the user");

    clipboard.clear();
    injector.injectViaClipboard("there");
    scheduler.advance(Seconds(3.0));
    EXPECT_EQ(clipboard.text(), "there");
}

TEST_F(TextInjectorTest, UntrustedPasteLeavesTheTextOnTheClipboard) {
    accessibility.enabled = false;
    clipboard.current = kPreviousClipboard;
    injector.injectViaClipboard("there");
    EXPECT_TRUE(keys.posted.empty());
    EXPECT_EQ(clipboard.text(), "there");
    scheduler.advance(Seconds(2.5));
    EXPECT_EQ(clipboard.current, kPreviousClipboard);
}

TEST_F(TextInjectorTest, EnterPressesReturnWhenTrusted) {
    EXPECT_TRUE(injector.simulateEnter());
    const std::vector<PostedKey> enter{{platform::keycode::returnKey, 0, true},
                                       {platform::keycode::returnKey, 0, false}};
    EXPECT_EQ(keys.posted, enter);
    accessibility.enabled = false;
    EXPECT_FALSE(injector.simulateEnter());
    EXPECT_EQ(keys.posted.size(), 2u);
}

class CaptureTest : public TextInjectorTest {
protected:
    std::optional<std::string> capture(std::optional<std::string> copiedByApplication) {
        keys.onPost = [this, copiedByApplication](const PostedKey& key) {
            if (key.keyCode == platform::keycode::c && key.down && copiedByApplication) {
                clipboard.setText(*copiedByApplication);
            }
        };
        std::optional<std::string> result = "not called";
        injector.captureSelectedTextViaClipboard([&](std::optional<std::string> text) { result = std::move(text); });
        scheduler.advance(Seconds(0.31));
        EXPECT_EQ(result, "not called");
        scheduler.advance(Seconds(0.02));
        return result;
    }
};

TEST_F(CaptureTest, ReturnsWhatTheApplicationCopied) {
    clipboard.current = kPreviousClipboard;
    EXPECT_EQ(capture("selected words"), "selected words");
    EXPECT_EQ(clipboard.text(), "selected words");
}

TEST_F(CaptureTest, FallsBackToAccessibilityAndRestoresTheClipboard) {
    clipboard.current = kPreviousClipboard;
    accessibility.element.value = "Hello world";
    accessibility.element.range = TextRange{0, 5};
    EXPECT_EQ(capture(std::nullopt), "Hello");
    EXPECT_EQ(clipboard.current, kPreviousClipboard);

    // A selection equal to the clipboard's text counts as not copied.
    EXPECT_EQ(capture("previous"), "Hello");
    EXPECT_EQ(clipboard.current, kPreviousClipboard);

    accessibility.element.range = TextRange{3, 0};
    EXPECT_EQ(capture(std::nullopt), std::nullopt);
    EXPECT_EQ(injector.getSelectedText(), std::nullopt);
}

TEST_F(TextInjectorTest, NamesTheApplicationInFront) {
    EXPECT_EQ(injector.getFocusedAppContext(), AppContext::unknown());
    workspace.front = platform::RunningApplication{"org.gnome.Terminal", "Gnome-terminal", 42, 7};
    const AppContext context = injector.getFocusedAppContext();
    EXPECT_EQ(context.bundleIdentifier, "org.gnome.Terminal");
    EXPECT_EQ(context.appName, "Gnome-terminal");
    EXPECT_EQ(context.contextType, ContextType::code);
}

TEST_F(TextInjectorTest, RequestingPermissionSwitchesAccessibilityOn) {
    accessibility.enabled = false;
    injector.requestAccessibilityPermission();
    EXPECT_TRUE(injector.hasAccessibilityPermission());
}

}  // namespace
}  // namespace rilo
