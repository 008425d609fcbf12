// tarvok_hold.cpp - the Alt+V grab (keybinder) and the button (XTEST).
//
// keybinder grabs V with the modifier that carries Alt in the server's
// modifier map (it resolves <Alt> through the keymap, normally Mod1), once
// for each combination of Num Lock, Caps Lock and Scroll Lock, inside an
// X error trap: when another client holds the key, the server refuses with
// BadAccess and keybinder_bind returns false.  Shift+Alt+V and Ctrl+Alt+V
// are other combinations and are not grabbed.
//
// The button goes through a second X connection, opened here and used
// only for XTEST.  When GDK's connection is lost (the server closed it, or
// someone ran XKillClient on it), Xlib calls the I/O error handler and GDK's
// handler ends the process.  Ours runs first: the server is usually still
// there and this other connection still works, so it releases a held
// button before passing on to GDK's.  If the server itself is gone there
// is nothing left to release.

#include "tarvok_hold.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <keybinder.h>

#include "HoldToggle.h"

namespace {

Display* xtest_display;     // our own connection, for XTEST only
int hold_state = HOLD_RELEASED;
XIOErrorHandler gdk_io_error_handler;

void inject_button(unsigned int event)
{
    XTestFakeButtonEvent(xtest_display, 1, event == HOLD_EVENT_LEFTDOWN, CurrentTime);
    XFlush(xtest_display);   // at once: the game should see it now
}

void on_alt_v(const char*, void*)
{
    HoldToggle(hold_state, inject_button);
}

int on_io_error(Display* display)
{
    // Only when it is GDK's connection that broke: ours still works then.
    if (display != xtest_display)
        tarvok_hold_release();
    return gdk_io_error_handler(display);
}

}  // namespace

bool tarvok_hold_open(const char* display_name, const char** why)
{
    xtest_display = XOpenDisplay(display_name);
    if (!xtest_display) {
        *why = "cannot open a second connection to the X display";
        return false;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(xtest_display, &event_base, &error_base, &major, &minor)) {
        *why = "the X server has no XTEST extension, which tarvok needs to press the button";
        XCloseDisplay(xtest_display);
        xtest_display = nullptr;
        return false;
    }
    // GDK has set its handler when it opened its display; keep it to chain to.
    gdk_io_error_handler = XSetIOErrorHandler(on_io_error);
    return true;
}

bool tarvok_hold_grab()
{
    keybinder_init();
    // Match the key by its key code and modifiers, not by the symbol it
    // gives: with Caps Lock on, V gives "V", which is still Alt+V here.
    keybinder_set_use_cooked_accelerators(FALSE);
    // keybinder warns on stderr when the key is taken; tarvok says so in
    // its own message instead.
    guint quiet = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING,
                                    [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                                    nullptr);
    bool grabbed = keybinder_bind("<Alt>v", on_alt_v, nullptr);
    g_log_remove_handler(nullptr, quiet);
    return grabbed;
}

void tarvok_hold_release()
{
    if (xtest_display)
        HoldRelease(hold_state, inject_button);
}

void tarvok_hold_close()
{
    if (!xtest_display)
        return;
    XSetIOErrorHandler(gdk_io_error_handler);
    XCloseDisplay(xtest_display);
    xtest_display = nullptr;
}
