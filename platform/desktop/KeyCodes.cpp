// The key-code table: ANSI virtual key codes to X keysyms and back.
#include "platform/desktop/KeyCodes.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace platform {

namespace {

struct KeyEntry {
    std::uint16_t keyCode;
    unsigned long keysym;
    const char* label;
};

// Right Control (code 62) is left out on purpose: that key is the Fn stand-in.
constexpr std::array kKeyTable{
    KeyEntry{0, XK_a, "A"},
    KeyEntry{1, XK_s, "S"},
    KeyEntry{2, XK_d, "D"},
    KeyEntry{3, XK_f, "F"},
    KeyEntry{4, XK_h, "H"},
    KeyEntry{5, XK_g, "G"},
    KeyEntry{6, XK_z, "Z"},
    KeyEntry{7, XK_x, "X"},
    KeyEntry{8, XK_c, "C"},
    KeyEntry{9, XK_v, "V"},
    KeyEntry{11, XK_b, "B"},
    KeyEntry{12, XK_q, "Q"},
    KeyEntry{13, XK_w, "W"},
    KeyEntry{14, XK_e, "E"},
    KeyEntry{15, XK_r, "R"},
    KeyEntry{16, XK_y, "Y"},
    KeyEntry{17, XK_t, "T"},
    KeyEntry{18, XK_1, "1"},
    KeyEntry{19, XK_2, "2"},
    KeyEntry{20, XK_3, "3"},
    KeyEntry{21, XK_4, "4"},
    KeyEntry{22, XK_6, "6"},
    KeyEntry{23, XK_5, "5"},
    KeyEntry{24, XK_equal, "="},
    KeyEntry{25, XK_9, "9"},
    KeyEntry{26, XK_7, "7"},
    KeyEntry{27, XK_minus, "-"},
    KeyEntry{28, XK_8, "8"},
    KeyEntry{29, XK_0, "0"},
    KeyEntry{30, XK_bracketright, "]"},
    KeyEntry{31, XK_o, "O"},
    KeyEntry{32, XK_u, "U"},
    KeyEntry{33, XK_bracketleft, "["},
    KeyEntry{34, XK_i, "I"},
    KeyEntry{35, XK_p, "P"},
    KeyEntry{36, XK_Return, "Return"},
    KeyEntry{37, XK_l, "L"},
    KeyEntry{38, XK_j, "J"},
    KeyEntry{39, XK_apostrophe, "'"},
    KeyEntry{40, XK_k, "K"},
    KeyEntry{41, XK_semicolon, ";"},
    KeyEntry{42, XK_backslash, "\\"},
    KeyEntry{43, XK_comma, ","},
    KeyEntry{44, XK_slash, "/"},
    KeyEntry{45, XK_n, "N"},
    KeyEntry{46, XK_m, "M"},
    KeyEntry{47, XK_period, "."},
    KeyEntry{48, XK_Tab, "Tab"},
    KeyEntry{49, XK_space, "Space"},
    KeyEntry{50, XK_grave, "`"},
    KeyEntry{51, XK_BackSpace, "Backspace"},
    KeyEntry{53, XK_Escape, "Esc"},
    KeyEntry{54, XK_Super_R, "Right Super"},
    KeyEntry{55, XK_Super_L, "Super"},
    KeyEntry{56, XK_Shift_L, "Shift"},
    KeyEntry{57, XK_Caps_Lock, "Caps Lock"},
    KeyEntry{58, XK_Alt_L, "Alt"},
    KeyEntry{59, XK_Control_L, "Ctrl"},
    KeyEntry{60, XK_Shift_R, "Right Shift"},
    KeyEntry{61, XK_Alt_R, "Right Alt"},
    KeyEntry{63, XK_Control_R, "Right Ctrl"},
    KeyEntry{96, XK_F5, "F5"},
    KeyEntry{97, XK_F6, "F6"},
    KeyEntry{98, XK_F7, "F7"},
    KeyEntry{99, XK_F3, "F3"},
    KeyEntry{100, XK_F8, "F8"},
    KeyEntry{101, XK_F9, "F9"},
    KeyEntry{103, XK_F11, "F11"},
    KeyEntry{109, XK_F10, "F10"},
    KeyEntry{111, XK_F12, "F12"},
    KeyEntry{115, XK_Home, "Home"},
    KeyEntry{116, XK_Page_Up, "Page Up"},
    KeyEntry{117, XK_Delete, "Delete"},
    KeyEntry{118, XK_F4, "F4"},
    KeyEntry{119, XK_End, "End"},
    KeyEntry{120, XK_F2, "F2"},
    KeyEntry{121, XK_Page_Down, "Page Down"},
    KeyEntry{122, XK_F1, "F1"},
    KeyEntry{123, XK_Left, "Left"},
    KeyEntry{124, XK_Right, "Right"},
    KeyEntry{125, XK_Down, "Down"},
    KeyEntry{126, XK_Up, "Up"},
};

unsigned long lowerCaseLetter(unsigned long keysym) {
    if (keysym >= XK_A && keysym <= XK_Z) return keysym - XK_A + XK_a;
    return keysym;
}

}  // namespace

std::optional<unsigned long> keysymForKeyCode(std::uint16_t keyCode) {
    for (const auto& entry : kKeyTable) {
        if (entry.keyCode == keyCode) return entry.keysym;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyCodeForKeysym(unsigned long keysym) {
    keysym = lowerCaseLetter(keysym);
    // Alt Gr reports itself as the level-three shift on most layouts.
    if (keysym == XK_ISO_Level3_Shift) keysym = XK_Alt_R;
    if (keysym == XK_Meta_L) keysym = XK_Alt_L;
    if (keysym == XK_Meta_R) keysym = XK_Alt_R;
    if (keysym == XK_KP_Enter) keysym = XK_Return;
    for (const auto& entry : kKeyTable) {
        if (entry.keysym == keysym) return entry.keyCode;
    }
    return std::nullopt;
}

std::string keyLabel(std::uint16_t keyCode) {
    for (const auto& entry : kKeyTable) {
        if (entry.keyCode == keyCode) return entry.label;
    }
    return "Key " + std::to_string(keyCode);
}

bool isTerminalApplication(std::string_view applicationIdentity) {
    static constexpr std::array<std::string_view, 16> kTerminals{"org.gnome.terminal",
                                                                 "org.gnome.console",
                                                                 "gnome-terminal",
                                                                 "org.kde.konsole",
                                                                 "konsole",
                                                                 "xfce4-terminal",
                                                                 "xterm",
                                                                 "uxterm",
                                                                 "urxvt",
                                                                 "rxvt",
                                                                 "kitty",
                                                                 "alacritty",
                                                                 "org.wezfurlong.wezterm",
                                                                 "tilix",
                                                                 "terminator",
                                                                 "st"};
    std::string lower(applicationIdentity);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Matched whole or by its last dotted part, so "com.gexperts.Tilix" is a terminal too.
    const auto lastPart = lower.substr(lower.rfind('.') == std::string::npos ? 0 : lower.rfind('.') + 1);
    return std::any_of(kTerminals.begin(), kTerminals.end(),
                       [&](std::string_view terminal) { return lower == terminal || lastPart == terminal; });
}

}  // namespace platform
