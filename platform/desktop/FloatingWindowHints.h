// What the window manager and the X server are told about the application's
// floating indicators: kept above every other window and shown on every
// desktop, and able to let the pointer through to the window below without
// being hidden or re-created. Works on a window of the caller's own display
// connection (the toolkit's), so that requests stay in order with its own.
#pragma once

struct _XDisplay;

namespace platform {

// Marks `window` as above the others and sticky on every desktop: through
// the window manager while it is shown, and in its own properties while it is
// withdrawn, which the window manager reads when it is mapped (and clears when
// it is withdrawn again, so this is asked before every show).
void keepAboveOnAllDesktops(_XDisplay* display, unsigned long window);

// An empty input shape lets every click through to the windows below; the
// default shape takes them again.
void setInputPassthrough(_XDisplay* display, unsigned long window, bool passthrough);

}  // namespace platform
