// tarvok_hold.cpp - the Alt+V grab and the button (XTEST).
//
// V is grabbed on the root window with the modifier that carries Alt in
// the server's modifier map (Mod1 on nearly every keyboard map), once for
// each combination of Caps Lock, Num Lock and Scroll Lock, so that Alt+V
// works whatever the locks.  When another client holds any of these, the
// server refuses with BadAccess: we then give back the ones we got, and
// Alt+V stays the other program's.  Shift+Alt+V and Ctrl+Alt+V are other
// combinations and are not grabbed.  When the keyboard maps change, the
// grab is made again as they now say.  (keybinder would do the grab, but it
// takes <Alt> to be Mod1 whatever the map says, and drops Mod2..Mod5 from
// the events it compares.)
//
// The button goes through a second X connection, opened here and used
// only for XTEST.  When GDK's connection is lost (the server closed it, or
// someone ran XKillClient on it), Xlib calls the I/O error handler and GDK's
// handler ends the process.  Ours runs first: the server is usually still
// there and this other connection still works, so it releases a held
// button before passing on to GDK's.  If the server itself is gone there
// is nothing left to release.

#include "tarvok_hold.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "HoldToggle.h"

namespace {

Display* xtest_display;     // our own connection, for XTEST only
int hold_state = HOLD_RELEASED;
XIOErrorHandler gdk_io_error_handler;

// What Alt+V is on this server, from its keyboard maps.
struct AltV
{
    KeyCode v_key;
    unsigned int alt_mask;          // the modifier carrying Alt
    unsigned int lock_masks[3];     // Caps Lock, Num Lock, Scroll Lock (0: none)
};
AltV alt_v;                         // as grabbed

bool operator==(const AltV& a, const AltV& b)
{
    return a.v_key == b.v_key && a.alt_mask == b.alt_mask && a.lock_masks[0] == b.lock_masks[0]
           && a.lock_masks[1] == b.lock_masks[1] && a.lock_masks[2] == b.lock_masks[2];
}

void inject_button(unsigned int event)
{
    XTestFakeButtonEvent(xtest_display, 1, event == HOLD_EVENT_LEFTDOWN, CurrentTime);
    XFlush(xtest_display);   // at once: the game should see it now
}

// The modifier a key sets in the server's modifier map: Mod1..Mod5 only,
// as Shift, Lock and Control are not what we look for; 0 if none.
unsigned int modifier_of(Display* display, XModifierKeymap* map, KeySym sym)
{
    KeyCode code = XKeysymToKeycode(display, sym);
    if (!code)
        return 0;
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; mod++)
        for (int i = 0; i < map->max_keypermod; i++)
            if (map->modifiermap[mod * map->max_keypermod + i] == code)
                return 1u << mod;
    return 0;
}

// Each of the eight combinations of the locks; a lock the map lacks gives
// the same combination as without it, which the server accepts twice.
unsigned int lock_combination(const AltV& keys, int n)
{
    return (n & 1 ? keys.lock_masks[0] : 0) | (n & 2 ? keys.lock_masks[1] : 0)
           | (n & 4 ? keys.lock_masks[2] : 0);
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer)
{
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress || event->xkey.keycode != alt_v.v_key)
        return GDK_FILTER_CONTINUE;
    // The modifiers only (a held button adds Button1Mask), locks aside.
    unsigned int locks = alt_v.lock_masks[0] | alt_v.lock_masks[1] | alt_v.lock_masks[2];
    unsigned int modifiers = event->xkey.state & 0xff & ~locks;
    if (modifiers != alt_v.alt_mask)
        return GDK_FILTER_CONTINUE;
    HoldToggle(hold_state, inject_button);      // auto-repeat toggles too
    return GDK_FILTER_REMOVE;
}

Display* gdk_xdisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Which modifiers carry Alt and the locks, and V's key code, as the
// server's maps say now.
AltV read_alt_v()
{
    Display* display = gdk_xdisplay();
    XModifierKeymap* map = XGetModifierMapping(display);
    AltV keys;
    keys.alt_mask = modifier_of(display, map, XK_Alt_L);
    if (!keys.alt_mask)
        keys.alt_mask = modifier_of(display, map, XK_Alt_R);
    if (!keys.alt_mask)
        keys.alt_mask = Mod1Mask;
    keys.lock_masks[0] = LockMask;
    keys.lock_masks[1] = modifier_of(display, map, XK_Num_Lock);
    keys.lock_masks[2] = modifier_of(display, map, XK_Scroll_Lock);
    XFreeModifiermap(map);
    keys.v_key = XKeysymToKeycode(display, XK_v);
    return keys;
}

// Grabs V with Alt in every lock combination on the root window, or
// gives the grabs back.  Returns false if the server refused any.
bool set_grab(const AltV& keys, bool grab)
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = gdk_xdisplay();
    Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (int n = 0; n < 8; n++) {
        if (grab)
            XGrabKey(display, keys.v_key, keys.alt_mask | lock_combination(keys, n), root, False,
                     GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(display, keys.v_key, keys.alt_mask | lock_combination(keys, n), root);
    }
    return gdk_x11_display_error_trap_pop(gdk_display) == 0;
}

// The keyboard maps changed (setxkbmap late in a session's start-up, say):
// grab again with the modifiers as they are now.
void on_keys_changed(GdkKeymap*, gpointer)
{
    // GDK also says this when another keyboard device becomes the one in
    // use, with Alt, the locks and V where they were: keep the grab then,
    // since keys pressed while it is given back and made again go past it.
    AltV now = read_alt_v();
    if (now == alt_v)
        return;
    set_grab(alt_v, false);
    alt_v = now;
    if (!set_grab(alt_v, true))
        set_grab(alt_v, false);     // taken meanwhile: it is the other program's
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
    alt_v = read_alt_v();
    if (!set_grab(alt_v, true)) {   // BadAccess: another client holds Alt+V
        set_grab(alt_v, false);     // all of it stays the other program's
        return false;
    }
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
    g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                     G_CALLBACK(on_keys_changed), nullptr);
    return true;
}

void tarvok_hold_release()
{
    if (!xtest_display)
        return;
    HoldRelease(hold_state, inject_button);
    // Tarvok ends next: wait until the server has the release, or a
    // connection closed at once (GDK's exit on an I/O error) may lose it.
    XSync(xtest_display, False);
}

void tarvok_hold_close()
{
    if (!xtest_display)
        return;
    XSetIOErrorHandler(gdk_io_error_handler);
    XCloseDisplay(xtest_display);
    xtest_display = nullptr;
}
