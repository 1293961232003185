// The desktop adapters are header-only; this unit checks that they compile
// against the desktop's classes.
#include "RiloApp/state/HotkeyManagerAdapter.h"
#include "RiloApp/state/TextInjectorAdapter.h"
