// Where the application's texts send a user on this system: the system's
// name, the desktop's settings panels, the paste keys and the package whose
// presence stands for the speech-recognition permission. Every text that
// points somewhere takes its place from here, so one decision covers them all.
#pragma once

namespace rilo::desktop_places {

inline constexpr const char* systemName = "Linux";

// Assistive access is the accessibility bus, which the desktop's
// accessibility settings switch on ("assistive technologies").
inline constexpr const char* accessibilitySettings = "Settings > Accessibility";

// System audio is recorded from the monitor of the default output.
inline constexpr const char* soundSettings = "Settings > Sound";

// The platform recogniser is available once its English model is installed.
inline constexpr const char* speechRecognitionPackage = "pocketsphinx-en-us";

inline constexpr const char* pasteKeys = "Ctrl+V";

// Folders are shown in the desktop's file manager.
inline constexpr const char* fileManager = "Files";

}  // namespace rilo::desktop_places
