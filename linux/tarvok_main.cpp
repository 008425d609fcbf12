// tarvok_main.cpp - the tarvok program: `tarvok --toggle` answered here,
// everything else by the desktop part it loads (tarvok_desktop.h).
//
// Where the desktop gives tarvok no Alt+V of its own (Sway, labwc, GNOME
// before 48), the player binds Alt+V to `tarvok --toggle`, and each press
// starts this program.  It must be quick: the call to the running copy
// needs GIO only, while loading GTK and the libraries beside it would take
// twice the call's own time.  So this program links GIO alone, and GTK
// comes with the desktop part, loaded for every other command line.

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tarvok_bus.h"
#include "tarvok_desktop.h"

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--toggle") == 0)
        return toggle_running_copy();

    // RTLD_GLOBAL: GTK looks some of its own types up by name in the
    // program's global scope, as if linked in.
    void* desktop = dlopen(TARVOK_DESKTOP_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    if (!desktop) {
        fprintf(stderr, "tarvok: cannot load its desktop part: %s\n", dlerror());
        return 1;
    }
    auto* desktop_main = reinterpret_cast<decltype(&tarvok_desktop_main)>(
        dlsym(desktop, "tarvok_desktop_main"));
    if (!desktop_main) {
        fprintf(stderr, "tarvok: %s is not tarvok's desktop part: %s\n", TARVOK_DESKTOP_LIBRARY, dlerror());
        return 1;
    }
    // Never unloaded: the desktop part's threads and GTK's may outlive
    // its main by a moment, until the process ends.
    return desktop_main(argc, argv);
}
