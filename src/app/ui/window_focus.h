#pragma once

namespace app {

// Lets the next window this program brings to the front take the focus from the one in front of
// it, as the user's own request. Each platform's in its desktop file (desktop_linux.cpp,
// desktop_macos.cpp).
void permit_focus_change();

// Whether a window comes to the front only when it is mapped anew: Wayland lets no program raise
// its own window, and GNOME puts a newly mapped one in front.
bool comes_forward_only_when_mapped();

// Whether one of this program's windows has the keyboard focus as the window system has it now:
// Qt follows a change of the focus to another program only a moment later.
bool has_focus();

}  // namespace app
