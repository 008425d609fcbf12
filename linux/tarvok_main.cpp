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

// Loads the desktop part from beside the program (the build folder), or
// from tarvok's private library folder once installed
// (TARVOK_DESKTOP_DIR, from the program's folder): found from where the
// program itself is, never through the environment or the current
// folder.  nullptr, having said why, if it cannot.
static void* load_desktop_part()
{
    gchar* program = g_file_read_link("/proc/self/exe", nullptr);
    gchar* dir = program ? g_path_get_dirname(program) : g_strdup(".");
    g_free(program);
    void* desktop = nullptr;
    bool found = false;
    for (const char* place : {".", TARVOK_DESKTOP_DIR}) {
        gchar* path = g_build_filename(dir, place, TARVOK_DESKTOP_LIBRARY, nullptr);
        found = g_file_test(path, G_FILE_TEST_EXISTS);
        // RTLD_GLOBAL: GTK looks some of its own types up by name in the
        // program's global scope, as if linked in.
        if (found && !(desktop = dlopen(path, RTLD_LAZY | RTLD_GLOBAL)))
            fprintf(stderr, "tarvok: cannot load its desktop part: %s\n", dlerror());
        g_free(path);
        if (found)
            break;
    }
    if (!found)
        fprintf(stderr, "tarvok: cannot load its desktop part: no %s in %s or in %s/%s\n", TARVOK_DESKTOP_LIBRARY,
                dir, dir, TARVOK_DESKTOP_DIR);
    g_free(dir);
    return desktop;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--toggle") == 0)
        return toggle_running_copy();

    void* desktop = load_desktop_part();
    if (!desktop)
        return 1;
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
