// The one table between the key codes the application's settings and gestures
// are written in (the ANSI virtual key codes of the original keyboard layout)
// and X keysyms, with the modifier flags that travel with key events. The Fn
// key stands for the right Control key held alone, Option for Alt and Command,
// in synthesised shortcuts, for Control (Control+Shift in terminals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Modifier flags carried by key events, bit for bit those of the settings.
inline constexpr std::uint64_t kFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagFunction = 0x800000;

// Key codes the application names directly.
namespace keycode {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t s = 1;
inline constexpr std::uint16_t c = 8;
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t n = 45;
inline constexpr std::uint16_t m = 46;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t function = 63;
// A key the table does not know; it still counts as "a key was pressed".
inline constexpr std::uint16_t unknown = 0xFFFF;
}  // namespace keycode

// The keysym a key code stands for, or nothing for codes without one here.
[[nodiscard]] std::optional<unsigned long> keysymForKeyCode(std::uint16_t keyCode);
// The key code of a keysym (letters in either case), or nothing.
[[nodiscard]] std::optional<std::uint16_t> keyCodeForKeysym(unsigned long keysym);
// What the key is called on this keyboard, for texts and key caps: "Right Ctrl"
// for the Fn stand-in, "A" for key code 0.
[[nodiscard]] std::string keyLabel(std::uint16_t keyCode);

// Whether the application with this identity is a terminal, where copy and
// paste are Control+Shift+C and Control+Shift+V.
[[nodiscard]] bool isTerminalApplication(std::string_view applicationIdentity);

}  // namespace platform
