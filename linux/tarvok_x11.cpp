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
// The grab and the button go through a second X connection of our own,
// read by a thread of our own that waits on it and nothing else, as a bare
// Xlib program would: Alt+V reaches the button without waiting its turn in
// GTK's main loop, which cost each press a good tenth of a millisecond,
// and more while GTK draws.  Xlib locks the connection for us
// (XInitThreads, in open_x11_way).  The grab is made while the thread is
// stopped, so that the server's answer, refusals included, comes back to
// the one thread that asked.
//
// When GDK's connection is lost (the server closed it, or someone ran
// XKillClient on it), Xlib calls the I/O error handler and GDK's handler
// ends the process.  Ours runs first: the server is usually still there
// and our connection still works, so it releases a held button before
// passing on to GDK's.  If the server itself is gone there is nothing left
// to release.

#include "tarvok_way.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace {

// What Alt+V is on this server, from its keyboard maps.
struct AltVKeys
{
    KeyCode v_key;
    unsigned int alt_mask;          // the modifier carrying Alt
    unsigned int lock_masks[3];     // Caps Lock, Num Lock, Scroll Lock (0: none)
};

bool operator==(const AltVKeys& a, const AltVKeys& b)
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
unsigned int lock_combination(const AltVKeys& keys, int n)
{
    return (n & 1 ? keys.lock_masks[0] : 0) | (n & 2 ? keys.lock_masks[1] : 0)
           | (n & 4 ? keys.lock_masks[2] : 0);
}

Display* gdk_xdisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Which modifiers carry Alt and the locks, and V's key code, as the
// server's maps say now (GDK keeps its copy of them up to date).
AltVKeys read_alt_v()
{
    Display* display = gdk_xdisplay();
    XModifierKeymap* map = XGetModifierMapping(display);
    AltVKeys keys;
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

class X11Way : public HoldWay
{
public:
    X11Way(Display* display, const char* display_name)
        : display_(display), display_name_(display_name)
    {
        // GDK has set its handler when it opened its display; keep it to
        // chain to.  Xlib's handlers have no user data, hence the one
        // pointer to the way they must reach.
        the_way_ = this;
        gdk_io_error_handler_ = XSetIOErrorHandler(on_io_error);
        // GDK follows the keyboard's state through XKB events.  Each Shift,
        // Ctrl or Alt the player presses, in any window, would wake GTK's
        // thread, Alt+V's Alt just as V comes to ours; our window needs only
        // the layout (its group) and the locks, so GDK hears of those alone.
        XkbSelectEventDetails(gdk_xdisplay(), XkbUseCoreKbd, XkbStateNotify,
                              XkbAllStateComponentsMask, XkbGroupStateMask | XkbModifierLockMask);
        // Never mapped: where we send the reading thread its stop.
        stop_window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0,
                                     InputOnly, CopyFromParent, 0, nullptr);
    }

    ~X11Way() override
    {
        if (reader_.joinable()) {
            stop_reading();
            g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                 this);
        }
        XSetIOErrorHandler(gdk_io_error_handler_);
        the_way_ = nullptr;
        XCloseDisplay(display_);
    }

    // Grabs Alt+V now; tells EVENTS how it went on the main loop's next
    // turn.  The grab itself tells copies of tarvok apart.
    void start(WayEvents events, bool) override
    {
        bool grabbed = grab_alt_v();
        post_to_main_loop([events, grabbed] {
            // Alt+V first: where it is taken, the window waits for the message.
            events.alt_v(grabbed ? AltV::BOUND : AltV::TAKEN);
            events.started();
        });
    }

    GuardTarget guard_target() const override { return {GuardTarget::X11, display_name_}; }

protected:
    bool set_button(int button) override
    {
        XTestFakeButtonEvent(display_, 1, button == HOLD_BUTTON_DOWN, CurrentTime);
        XFlush(display_);           // at once: the game should see it now
        return true;
    }

    void finish() override
    {
        // Wait until the server has it, or a connection closed at once
        // (GDK's exit on an I/O error) may lose it.
        XSync(display_, False);
    }

private:
    bool grab_alt_v()
    {
        alt_v_ = read_alt_v();
        if (!set_grab(alt_v_, true)) {  // BadAccess: another client holds Alt+V
            set_grab(alt_v_, false);    // all of it stays the other program's
            return false;
        }
        reader_ = std::thread(&X11Way::read_keys, this);
        g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                         G_CALLBACK(on_keys_changed), this);
        return true;
    }

    // Grabs V with Alt in every lock combination on the root window, or
    // gives the grabs back.  Returns false if the server refused any.
    bool set_grab(const AltVKeys& keys, bool grab)
    {
        Window root = DefaultRootWindow(display_);
        grab_refused_ = false;
        XErrorHandler gdk_error_handler = XSetErrorHandler(on_grab_error);
        for (int n = 0; n < 8; n++) {
            if (grab)
                XGrabKey(display_, keys.v_key, keys.alt_mask | lock_combination(keys, n), root,
                         False, GrabModeAsync, GrabModeAsync);
            else
                XUngrabKey(display_, keys.v_key, keys.alt_mask | lock_combination(keys, n), root);
        }
        XSync(display_, False);     // every answer in, errors included
        XSetErrorHandler(gdk_error_handler);
        return !grab_refused_;
    }

    static int on_grab_error(Display*, XErrorEvent*)
    {
        grab_refused_ = true;
        return 0;
    }

    bool is_alt_v(const XKeyEvent& key) const
    {
        if (key.keycode != alt_v_.v_key)
            return false;
        // The modifiers only (a held button adds Button1Mask), locks aside.
        unsigned int locks = alt_v_.lock_masks[0] | alt_v_.lock_masks[1] | alt_v_.lock_masks[2];
        return (key.state & 0xff & ~locks) == alt_v_.alt_mask;
    }

    // The reading thread: toggles on each Alt+V (auto-repeat too) until
    // stop_reading() says stop.  Events that come after the stop stay
    // queued for the next thread.
    void read_keys()
    {
        for (;;) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.window == stop_window_)
                return;
            if (event.type == KeyPress && is_alt_v(event.xkey))
                toggle();
        }
    }

    void stop_reading()
    {
        XEvent stop = {};
        stop.xclient.type = ClientMessage;
        stop.xclient.window = stop_window_;
        stop.xclient.format = 32;
        // No event mask: the server gives it to the window's creator, us.
        XSendEvent(display_, stop_window_, False, NoEventMask, &stop);
        XFlush(display_);
        reader_.join();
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
        AltVKeys now = read_alt_v();
        if (now == way->alt_v_)
            return;
        way->stop_reading();    // Alt+V pressed meanwhile waits for the next thread
        way->set_grab(way->alt_v_, false);
        way->alt_v_ = now;
        if (!way->set_grab(way->alt_v_, true))
            way->set_grab(way->alt_v_, false);  // taken meanwhile: the other program's
        way->reader_ = std::thread(&X11Way::read_keys, way);
    }

    static int on_io_error(Display* display)
    {
        // Only when it is GDK's connection that broke: ours still works then.
        if (display != the_way_->display_)
            the_way_->release();
        return the_way_->gdk_io_error_handler_(display);
    }

    static X11Way* the_way_;
    static bool grab_refused_;

    Display* display_;              // our own connection: the grab and XTEST
    std::string display_name_;      // GDK's display, as XOpenDisplay takes it
    XIOErrorHandler gdk_io_error_handler_;
    Window stop_window_;
    AltVKeys alt_v_ = {};               // as grabbed; changed only while no thread reads
    std::thread reader_;            // reads display_ while Alt+V is grabbed
};

X11Way* X11Way::the_way_;
bool X11Way::grab_refused_;

}  // namespace

std::unique_ptr<HoldWay> open_x11_way(std::string& why)
{
    // Before our connection opens, so that Xlib locks it for the reading
    // thread: libX11 1.8 does so for every connection by itself, older
    // ones only for those opened after this call.
    XInitThreads();
    const char* name = gdk_display_get_name(gdk_display_get_default());
    Display* display = XOpenDisplay(name);
    if (!display) {
        why = "cannot open a second connection to the X display";
        return nullptr;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        why = "the X server has no XTEST extension, which tarvok needs to press the button";
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<X11Way>(display, name);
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

