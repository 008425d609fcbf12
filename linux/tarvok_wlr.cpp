// tarvok_wlr.cpp - the wlroots way (Sway, labwc and the like): the button
// through a virtual pointer (zwlr_virtual_pointer_v1), Alt+V through the
// desktop's own binding of `tarvok --toggle`.
//
// These desktops give programs neither a global key nor a portal that
// presses buttons, but they let any client make a virtual pointer, with
// no question asked, whose button reaches the focused window as a real
// one, native or under Xwayland.  Alt+V is the user's binding, which runs
// `tarvok --toggle`; that reaches us over the session bus (tarvok_bus.h).
//
// The pointer lives on a Wayland connection of our own rather than on
// GDK's: on GDK's, a round trip made while GDK's event source has begun a
// read (any callback of a priority above GDK's events) waits for that
// read for ever, and tarvok makes round trips at start and at the end.
// Ours also serves where GDK runs on XWayland (GDK_BACKEND=x11).  It is
// read on the main loop, which also tells us when it breaks.
//
// wlroots keeps the seat's button down when the client that pressed it
// is gone, and lets a release from any virtual pointer clear it: the
// guardian lets go through a pointer of its own (release_wlr_button).

#include "tarvok_way.h"

#include <errno.h>
#include <glib-unix.h>
#include <string.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

const uint32_t BTN_LEFT = 272;      // linux/input-event-codes.h

// Millisecond time stamps with an undefined base, as the protocol asks.
uint32_t now_ms() { return uint32_t(g_get_monotonic_time() / 1000); }

// A Wayland connection of our own with a virtual pointer on it.
class VirtualPointer
{
public:
    VirtualPointer() = default;
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    ~VirtualPointer()
    {
        if (pointer_)
            zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_)
            zwlr_virtual_pointer_manager_v1_destroy(manager_);
        if (registry_)
            wl_registry_destroy(registry_);
        if (display_)
            wl_display_disconnect(display_);
    }

    // Connects to the compositor at NAME and makes the pointer.  Returns
    // false, with one line in why, if it cannot.
    bool open(const std::string& name, std::string& why)
    {
        display_ = wl_display_connect(name.c_str());
        if (!display_) {
            why = "cannot connect to the Wayland display " + name;
            return false;
        }
        static const wl_registry_listener listener = {on_global, on_global_remove};
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &listener, this);
        if (wl_display_roundtrip(display_) < 0) {
            why = "the Wayland display " + name + " closed the connection";
            return false;
        }
        if (!manager_) {
            why = "the Wayland compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1)";
            return false;
        }
        // The compositor's default seat: the one the player's keys and
        // mouse are on.
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        return true;
    }

    // Queues the left button's press or release and sends it at once (the
    // game should see it now).  False if it cannot have gone out.
    bool button(bool down)
    {
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), BTN_LEFT,
                                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        // A full socket keeps the rest for the next flush: still on its way.
        return wl_display_flush(display_) >= 0 || errno == EAGAIN;
    }

    // Returns once the compositor has handled everything sent so far; false
    // if the connection broke.
    bool sync() { return wl_display_roundtrip(display_) >= 0; }

    wl_display* display() const { return display_; }

private:
    static void on_global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t)
    {
        auto* self = static_cast<VirtualPointer*>(data);
        if (!self->manager_ && strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, id, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }

    static void on_global_remove(void*, wl_registry*, uint32_t) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

// How to bind Alt+V to `tarvok --toggle` on this desktop, for stderr.
std::string binding_hint()
{
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    const char* swaysock = g_getenv("SWAYSOCK");
    bool sway = (swaysock && *swaysock) || (desktop && strstr(desktop, "sway"));
    if (sway)
        return "Sway gives programs no shortcuts: for Alt+V, add "
               "`bindsym --no-repeat Mod1+v exec tarvok --toggle` to its config";
    // labwc repeats a held binding, each repeat a toggle, unless it runs
    // on the key's release; and it keeps Alt+click, which a click made
    // while Alt+V is still down is, for itself.
    const char* labwc = g_getenv("LABWC_PID");
    if ((labwc && *labwc) || (desktop && strstr(desktop, "labwc")))
        return "labwc gives programs no shortcuts: for Alt+V, add `<keybind key=\"A-v\" onRelease=\"yes\">"
               "<action name=\"Execute\" command=\"tarvok --toggle\"/></keybind>` to its rc.xml, and bind "
               "A-Left's Press and Drag to None in its <mouse> section, so that labwc lets the click through";
    return "this desktop gives programs no shortcuts: bind Alt+V to `tarvok --toggle` in its "
           "keyboard settings (without key repeat)";
}

class WlrWay : public HoldWay
{
public:
    WlrWay(std::unique_ptr<VirtualPointer> pointer, std::string display_name)
        : pointer_(std::move(pointer)), display_name_(std::move(display_name))
    {
    }

    ~WlrWay() override
    {
        if (watch_id_)
            g_source_remove(watch_id_);
    }

    void start(WayEvents events, bool take_alt_v) override
    {
        events_ = std::move(events);
        // Nothing is asked of us on it, but whatever the compositor says
        // (globals come and go with outputs) is read, so that it never
        // piles up; and its end is our loss.
        watch_id_ = g_unix_fd_add(wl_display_get_fd(pointer_->display()), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  on_readable, this);
        if (take_alt_v)
            g_printerr("tarvok: %s\n", binding_hint().c_str());
        AltV alt_v = take_alt_v ? AltV::UNOFFERED : AltV::TAKEN;
        WayEvents told = events_;
        post_to_main_loop([told, alt_v] {
            // Alt+V first: where it is taken, the window waits for the message.
            told.alt_v(alt_v);
            told.started();
        });
    }

    GuardTarget guard_target() const override { return {GuardTarget::WLR, display_name_}; }

protected:
    bool set_button(int button) override
    {
        if (lost_)
            return false;
        return pointer_->button(button == HOLD_BUTTON_DOWN);
    }

    void finish() override
    {
        // The compositor drops what it has not read of a client that hung
        // up: tarvok ends only once it has the release.
        if (!lost_)
            pointer_->sync();
    }

private:
    static gboolean on_readable(gint, GIOCondition, gpointer data)
    {
        auto* way = static_cast<WlrWay*>(data);
        if (wl_display_dispatch(way->pointer_->display()) >= 0)
            return G_SOURCE_CONTINUE;
        way->watch_id_ = 0;
        way->lost_ = true;
        // What the compositor last had of the button is unknown: the
        // guardian, which still takes it for held, tries to let go.
        way->events_.lost("the Wayland compositor closed tarvok's connection");
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<VirtualPointer> pointer_;
    std::string display_name_;
    WayEvents events_;
    guint watch_id_ = 0;
    bool lost_ = false;
};

// The Wayland display tarvok is on; "" with why if none.
std::string wayland_display(std::string& why)
{
    const char* name = g_getenv("WAYLAND_DISPLAY");
    if (!name || !*name) {
        why = "no Wayland display: WAYLAND_DISPLAY is not set";
        return "";
    }
    return name;
}

}  // namespace

std::unique_ptr<HoldWay> open_wlr_way(std::string& why)
{
    std::string name = wayland_display(why);
    if (name.empty())
        return nullptr;
    std::unique_ptr<VirtualPointer> pointer(new VirtualPointer);
    if (!pointer->open(name, why))
        return nullptr;
    return std::unique_ptr<HoldWay>(new WlrWay(std::move(pointer), name));
}

bool release_wlr_button(const std::string& display, std::string& why)
{
    VirtualPointer pointer;
    if (!pointer.open(display, why))
        return false;
    if (!pointer.button(false) || !pointer.sync()) {
        why = "the Wayland display " + display + " closed the connection";
        return false;
    }
    return true;
}
