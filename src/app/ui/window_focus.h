#pragma once

namespace app {

// Lets the next window this program brings to the front take the focus from the one in front of
// it, as the user's own request. Each platform's in its desktop file (desktop_linux.cpp,
// desktop_macos.cpp).
void permit_focus_change();

}  // namespace app
