// The key-code table, the Fn stand-in and application identity, without X.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/KeyTranslator.h"
#include "platform/desktop/Workspace.h"

namespace platform {
namespace {

using Kind = KeyEvent::Kind;

TEST(KeyCodes, MapsTheKeysTheApplicationNames) {
    EXPECT_EQ(keysymForKeyCode(keycode::a), XK_a);
    EXPECT_EQ(keysymForKeyCode(keycode::v), XK_v);
    EXPECT_EQ(keysymForKeyCode(keycode::returnKey), XK_Return);
    EXPECT_EQ(keysymForKeyCode(keycode::space), XK_space);
    EXPECT_EQ(keysymForKeyCode(keycode::function), XK_Control_R);
    EXPECT_EQ(keysymForKeyCode(58), XK_Alt_L);
    EXPECT_EQ(keysymForKeyCode(10), std::nullopt);

    EXPECT_EQ(keyCodeForKeysym(XK_A), keycode::a);
    EXPECT_EQ(keyCodeForKeysym(XK_Control_R), keycode::function);
    EXPECT_EQ(keyCodeForKeysym(XK_ISO_Level3_Shift), 61);
    EXPECT_EQ(keyCodeForKeysym(XK_Greek_alpha), std::nullopt);
    EXPECT_EQ(keyLabel(keycode::function), "Right Ctrl");
}

TEST(KeyCodes, EveryCodeComesBackFromItsKeysym) {
    for (std::uint16_t code = 0; code < 128; ++code) {
        if (auto keysym = keysymForKeyCode(code)) {
            EXPECT_EQ(keyCodeForKeysym(*keysym), code) << code;
        }
    }
}

TEST(KeyCodes, RecognisesTerminals) {
    for (const char* id : {"org.gnome.Terminal", "xterm", "kitty", "com.gexperts.Tilix", "org.kde.konsole"}) {
        EXPECT_TRUE(isTerminalApplication(id)) << id;
    }
    for (const char* id : {"org.gnome.TextEditor", "firefox-esr", "terminal-notes", ""}) {
        EXPECT_FALSE(isTerminalApplication(id)) << id;
    }
}

struct Step {
    bool press;
    unsigned long keysym;
    std::vector<KeyEvent> expected;
};

void play(const std::vector<Step>& steps) {
    KeyTranslator translator;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        const auto events = step.press ? translator.press(step.keysym) : translator.release(step.keysym);
        EXPECT_EQ(events, step.expected) << "step " << i;
    }
}

TEST(KeyTranslator, RightControlAloneIsTheFnKey) {
    play({{true, XK_Control_R, {{Kind::flagsChanged, keycode::function, kFlagFunction}}},
          {true, XK_Control_R, {}},  // auto-repeat
          {true, XK_space, {{Kind::keyDown, keycode::space, kFlagFunction}}},
          {false, XK_space, {}},
          {false, XK_Control_R, {{Kind::flagsChanged, keycode::function, 0}}}});
}

TEST(KeyTranslator, RightControlInAShortcutBecomesControl) {
    play({{true, XK_Control_R, {{Kind::flagsChanged, keycode::function, kFlagFunction}}},
          {true,
           XK_c,
           {{Kind::flagsChanged, keycode::function, kFlagControl}, {Kind::keyDown, keycode::c, kFlagControl}}},
          {false, XK_c, {}},
          {false, XK_Control_R, {{Kind::flagsChanged, keycode::function, 0}}},
          // Pressed while another key is down, it is Control from the start.
          {true, XK_Shift_L, {{Kind::flagsChanged, 56, kFlagShift}}},
          {true, XK_Control_R, {{Kind::flagsChanged, keycode::function, kFlagShift | kFlagControl}}}});
}

TEST(KeyTranslator, AMouseButtonWithRightControlHeldMakesItControl) {
    KeyTranslator translator;
    EXPECT_EQ(translator.pointerPress(), std::vector<KeyEvent>{});  // a plain click
    ASSERT_EQ(translator.press(XK_Control_R),
              (std::vector<KeyEvent>{{Kind::flagsChanged, keycode::function, kFlagFunction}}));
    EXPECT_EQ(translator.pointerPress(),
              (std::vector<KeyEvent>{{Kind::flagsChanged, keycode::function, kFlagControl}}));
    EXPECT_EQ(translator.pointerPress(), std::vector<KeyEvent>{});  // already Control
    EXPECT_EQ(translator.flags(), kFlagControl);
    EXPECT_EQ(translator.release(XK_Control_R), (std::vector<KeyEvent>{{Kind::flagsChanged, keycode::function, 0}}));
    // Held alone afterwards, it is the Fn key again.
    EXPECT_EQ(translator.press(XK_Control_R),
              (std::vector<KeyEvent>{{Kind::flagsChanged, keycode::function, kFlagFunction}}));
}

TEST(KeyTranslator, TracksControlOptionAndLetters) {
    play({{true, XK_Control_L, {{Kind::flagsChanged, 59, kFlagControl}}},
          {true, XK_Alt_L, {{Kind::flagsChanged, 58, kFlagControl | kFlagOption}}},
          {true, XK_A, {{Kind::keyDown, keycode::a, kFlagControl | kFlagOption}}},
          {true, XK_Greek_alpha, {{Kind::keyDown, keycode::unknown, kFlagControl | kFlagOption}}},
          {false, XK_Alt_L, {{Kind::flagsChanged, 58, kFlagControl}}},
          {false, XK_Control_L, {{Kind::flagsChanged, 59, 0}}}});
}

TEST(ApplicationIdentity, PrefersTheApplicationIdThenClassThenExecutable) {
    struct Case {
        WindowIdentity identity;
        std::optional<std::string> id;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {{"org.gnome.TextEditor", "other", "gnome-text-editor", "Gnome-text-editor", "gnome-text-edit"},
         "org.gnome.TextEditor",
         "Gnome-text-editor"},
        {{std::nullopt, "thunderbird", "Mail", "Thunderbird", "thunderbird-bin"}, "thunderbird", "Thunderbird"},
        {{"", std::nullopt, "slack", "Slack", "slack"}, "slack", "Slack"},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "xterm"}, "xterm", "xterm"},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applicationIdentity(c.identity), c.id);
        EXPECT_EQ(applicationName(c.identity), c.name);
    }
}

TEST(ApplicationIdentity, ReadsTheLauncherDesktopFile) {
    using namespace std::string_literals;
    EXPECT_EQ(desktopFileIdFromEnvironment("HOME=/root\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/"
                                           "org.gnome.Evolution.desktop\0X=1"s),
              "org.gnome.Evolution");
    EXPECT_EQ(desktopFileIdFromEnvironment("BAMF_DESKTOP_FILE_HINT=/opt/slack.desktop"s), "slack");
    EXPECT_EQ(desktopFileIdFromEnvironment("HOME=/root\0PATH=/bin"s), std::nullopt);
}

}  // namespace
}  // namespace platform
