// What the window manager and the X server are told about the application's
// floating indicators: kept above every other window and shown on every
// desktop, and able to let the pointer through to the window below without
// being hidden or re-created; and whether the main window has a taskbar
// entry. Works on a window of the caller's own display connection (the
// toolkit's), so that requests stay in order with its own.
#pragma once

struct _XDisplay;

namespace platform {

// The toolkit's own X connection; none on other platforms (offscreen, Wayland).
[[nodiscard]] _XDisplay* toolkitDisplay();

// Marks `window` as above the others and sticky on every desktop: through
// the window manager while it is shown, and in its own properties while it is
// withdrawn, which the window manager reads when it is mapped (and clears when
// it is withdrawn again, so this is asked before every show).
void keepAboveOnAllDesktops(_XDisplay* display, unsigned long window);

// An empty input shape lets every click through to the windows below; the
// default shape takes them again.
void setInputPassthrough(_XDisplay* display, unsigned long window, bool passthrough);

// Keeps `window` out of the taskbar (and the window switcher's list) or puts
// it back, through the window manager while it is shown and in its own
// properties while it is withdrawn; like the states above, ask it again
// before every show. The window stays an ordinary one, not a tool window.
void setSkipTaskbar(_XDisplay* display, unsigned long window, bool skip);

}  // namespace platform
