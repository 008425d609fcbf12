// tarvok_x11.cpp - the X11 way: the Alt+V grab and the button (XTEST).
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

#include "tarvok_way.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// What Alt+V is on this server, from its keyboard maps.
struct AltV
{
    KeyCode v_key;
    unsigned int alt_mask;          // the modifier carrying Alt
    unsigned int lock_masks[3];     // Caps Lock, Num Lock, Scroll Lock (0: none)
};

bool operator==(const AltV& a, const AltV& b)
{
    return a.v_key == b.v_key && a.alt_mask == b.alt_mask && a.lock_masks[0] == b.lock_masks[0]
           && a.lock_masks[1] == b.lock_masks[1] && a.lock_masks[2] == b.lock_masks[2];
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

class X11Way : public HoldWay
{
public:
    X11Way(Display* xtest_display, const char* display_name)
        : xtest_display_(xtest_display), display_name_(display_name)
    {
        // GDK has set its handler when it opened its display; keep it to
        // chain to.  Xlib's handler has no user data, hence the one
        // pointer to the way it must reach.
        the_way_ = this;
        gdk_io_error_handler_ = XSetIOErrorHandler(on_io_error);
    }

    ~X11Way() override
    {
        if (grabbed_) {
            gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
            g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                 this);
        }
        XSetIOErrorHandler(gdk_io_error_handler_);
        the_way_ = nullptr;
        XCloseDisplay(xtest_display_);
    }

    bool grab_alt_v() override
    {
        alt_v_ = read_alt_v();
        if (!set_grab(alt_v_, true)) {  // BadAccess: another client holds Alt+V
            set_grab(alt_v_, false);    // all of it stays the other program's
            return false;
        }
        grabbed_ = true;
        gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, this);
        g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                         G_CALLBACK(on_keys_changed), this);
        return true;
    }

    GuardTarget guard_target() const override { return {GuardTarget::X11, display_name_}; }

protected:
    void set_button(int button) override
    {
        XTestFakeButtonEvent(xtest_display_, 1, button == HOLD_BUTTON_DOWN, CurrentTime);
        XFlush(xtest_display_);     // at once: the game should see it now
    }

    void finish() override
    {
        // Wait until the server has it, or a connection closed at once
        // (GDK's exit on an I/O error) may lose it.
        XSync(xtest_display_, False);
    }

private:
    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto* way = static_cast<X11Way*>(data);
        const XEvent* event = static_cast<const XEvent*>(native);
        if (event->type != KeyPress || event->xkey.keycode != way->alt_v_.v_key)
            return GDK_FILTER_CONTINUE;
        // The modifiers only (a held button adds Button1Mask), locks aside.
        const AltV& keys = way->alt_v_;
        unsigned int locks = keys.lock_masks[0] | keys.lock_masks[1] | keys.lock_masks[2];
        unsigned int modifiers = event->xkey.state & 0xff & ~locks;
        if (modifiers != keys.alt_mask)
            return GDK_FILTER_CONTINUE;
        way->toggle();      // auto-repeat toggles too
        return GDK_FILTER_REMOVE;
    }

    // The keyboard maps changed (setxkbmap late in a session's start-up,
    // say): grab again with the modifiers as they are now.
    static void on_keys_changed(GdkKeymap*, gpointer data)
    {
        auto* way = static_cast<X11Way*>(data);
        // GDK also says this when another keyboard device becomes the one
        // in use, with Alt, the locks and V where they were: keep the grab
        // then, since keys pressed while it is given back and made again
        // go past it.
        AltV now = read_alt_v();
        if (now == way->alt_v_)
            return;
        set_grab(way->alt_v_, false);
        way->alt_v_ = now;
        if (!set_grab(way->alt_v_, true))
            set_grab(way->alt_v_, false);   // taken meanwhile: it is the other program's
    }

    static int on_io_error(Display* display)
    {
        // Only when it is GDK's connection that broke: ours still works then.
        if (display != the_way_->xtest_display_)
            the_way_->release();
        return the_way_->gdk_io_error_handler_(display);
    }

    static X11Way* the_way_;

    Display* xtest_display_;        // our own connection, for XTEST only
    std::string display_name_;      // GDK's display, as XOpenDisplay takes it
    XIOErrorHandler gdk_io_error_handler_;
    AltV alt_v_ = {};               // as grabbed
    bool grabbed_ = false;
};

X11Way* X11Way::the_way_;

}  // namespace

std::unique_ptr<HoldWay> open_x11_way(std::string& why)
{
    const char* name = gdk_display_get_name(gdk_display_get_default());
    Display* xtest_display = XOpenDisplay(name);
    if (!xtest_display) {
        why = "cannot open a second connection to the X display";
        return nullptr;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(xtest_display, &event_base, &error_base, &major, &minor)) {
        why = "the X server has no XTEST extension, which tarvok needs to press the button";
        XCloseDisplay(xtest_display);
        return nullptr;
    }
    return std::make_unique<X11Way>(xtest_display, name);
}

bool release_x11_button(const std::string& display_name, std::string& why)
{
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) {
        why = "cannot open the X display " + display_name;
        return false;
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);      // the server has it before the connection closes
    XCloseDisplay(display);
    return true;
}
