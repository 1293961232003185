// Screen readers learn a button's name from its text, and many of Wrenly's
// buttons have none of their own: they hold labels (the sidebar's pages, the
// settings' tabs) or draw only a symbol. Once installed, every button without
// text in Wrenly's windows is reported on the accessibility bus under its
// accessible name, else the text of the labels it holds, else its tooltip,
// and can be pressed (or toggled) there like any other button.
#pragma once

namespace rilo {

// Installs the naming for the whole application; later calls do nothing.
void installAccessibleButtonNames();

}  // namespace rilo
