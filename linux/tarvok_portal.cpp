// tarvok_portal.cpp - the portal way: Alt+V from the GlobalShortcuts
// portal, the button through the RemoteDesktop portal, over GIO's D-Bus.
//
// For Wayland desktops, where no program may grab keys or fake input
// itself: the desktop's portal (org.freedesktop.portal.Desktop) does both
// on the user's behalf.  libportal would wrap these calls, but the one in
// Debian 12 (0.6) has neither RemoteDesktop's restore tokens nor the
// GlobalShortcuts portal, so the calls are made here with GDBus.
//
// Every portal call answers at once with a request path and later with a
// Response signal on it; the path is known beforehand (our unique name and
// the handle_token we pass), so we listen first and call second.  While
// waiting, the calling thread's main context runs: the desktop may be
// asking the user, and SIGTERM/SIGINT/SIGHUP must still end tarvok.
//
// Sessions are opened by prepare_alt_v(), which tarvok calls only in the
// copy that owns its bus name: a second copy could never be toggled (Alt+V
// and `tarvok --toggle` both reach the first), so it asks the desktop for
// nothing - on KDE 6 and GNOME that would mean a second "allow remote
// control?" dialog, and a second shortcut session under the same token
// would take Alt+V from the first copy when it ends.  The
// opening takes four or five round trips through the portal, some 20 ms:
// tarvok has it done on a thread while GTK starts (prepare_alt_v), and
// listens to the sessions' signals on the main thread only afterwards
// (grab_alt_v), where Alt+V toggles.

#include "tarvok_way.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

const char PORTAL[] = "org.freedesktop.portal.Desktop";
const char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
const char REMOTE_DESKTOP[] = "org.freedesktop.portal.RemoteDesktop";
const char GLOBAL_SHORTCUTS[] = "org.freedesktop.portal.GlobalShortcuts";

const guint32 DEVICE_POINTER = 2;
const gint32 BTN_LEFT = 272;            // evdev's left button
const guint32 PERSIST_UNTIL_REVOKED = 2;

// The shortcut, and the session token that keeps the desktop's binding of
// it the same from one run to the next (KWin names the binding's owner
// after the token).
const char SHORTCUT_ID[] = "toggle";
const char SHORTCUT_TEXT[] = "Press or release the left mouse button (Tarvok)";
const char SHORTCUT_TRIGGER[] = "ALT+V";
const char SHORTCUTS_SESSION_TOKEN[] = "tarvok";
const char POINTER_SESSION_TOKEN[] = "tarvok_pointer";

// The version of one of the portal's interfaces; 0 if it has none (or
// there is no portal).
guint32 portal_version(GDBusConnection* bus, const char* interface)
{
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!reply)
        return 0;
    GVariant* value;
    g_variant_get(reply, "(v)", &value);
    guint32 version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
}

std::string error_text(GError* error)
{
    gchar* remote = g_dbus_error_get_remote_error(error);
    if (remote)
        g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_free(remote);
    g_error_free(error);
    return text;
}

// A method call on a portal session that answers at once.  Returns false,
// with why, if it failed.
bool call_portal(GDBusConnection* bus, const char* interface, const char* method, GVariant* args,
                 std::string& why)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL, PORTAL_PATH, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
        why = error_text(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void close_session(GDBusConnection* bus, const std::string& session)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL, session.c_str(), "org.freedesktop.portal.Session",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                                  nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

// Asks the portal things, on one connection: a call, then its Response.
class Portal
{
public:
    explicit Portal(GDBusConnection* bus) : bus_(bus) {}

    GDBusConnection* bus() const { return bus_; }

    // True once a signal, or STOP, cut a wait short: tarvok is ending,
    // nothing failed.
    bool interrupted() const { return interrupted_; }

    // Waits are cut short once STOP is cancelled (nullptr: by signals only).
    void stop_with(GCancellable* stop) { stop_ = stop; }

    // Calls METHOD with ARGS followed by OPTIONS (which gets our
    // handle_token), and waits for the answer.  Returns its results (an
    // a{sv}) if the desktop granted it, else nullptr with why.
    GVariant* request(const char* interface, const char* method, std::initializer_list<GVariant*> args,
                      GVariantBuilder* options, std::string& why)
    {
        if (stop_ && g_cancellable_is_cancelled(stop_))
            interrupted_ = true;
        if (interrupted_) {
            why = "interrupted before asking the desktop";
            return nullptr;
        }
        std::string token = "tarvok" + std::to_string(++requests_);
        std::string path = std::string(PORTAL_PATH) + "/request/" + sender_part() + "/" + token;
        Answer answer;
        guint subscription = g_dbus_connection_signal_subscribe(
            bus_, PORTAL, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        std::vector<GVariant*> all(args);
        all.push_back(g_variant_builder_end(options));
        GError* error = nullptr;
        GVariant* handle = g_dbus_connection_call_sync(
            bus_, PORTAL, PORTAL_PATH, interface, method, g_variant_new_tuple(all.data(), all.size()),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!handle) {
            g_dbus_connection_signal_unsubscribe(bus_, subscription);
            why = std::string(method) + ": " + error_text(error);
            return nullptr;
        }
        g_variant_unref(handle);

        // The desktop may be asking the user now.  A signal that ends
        // tarvok, or STOP, also ends the wait, and withdraws the question.
        GMainContext* context = g_main_context_ref_thread_default();
        std::vector<GSource*> wakers;
        for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
            wakers.push_back(g_unix_signal_source_new(signum));
            g_source_set_callback(wakers.back(), on_interrupt, &interrupted_, nullptr);
        }
        if (stop_) {
            wakers.push_back(g_cancellable_source_new(stop_));
            g_source_set_callback(wakers.back(), G_SOURCE_FUNC(on_stop), &interrupted_, nullptr);
        }
        for (GSource* waker : wakers)
            g_source_attach(waker, context);
        while (!answer.came && !interrupted_)
            g_main_context_iteration(context, TRUE);
        for (GSource* waker : wakers) {
            g_source_destroy(waker);
            g_source_unref(waker);
        }
        g_main_context_unref(context);
        g_dbus_connection_signal_unsubscribe(bus_, subscription);

        if (!answer.came) {
            GVariant* reply = g_dbus_connection_call_sync(bus_, PORTAL, path.c_str(),
                                                          "org.freedesktop.portal.Request", "Close", nullptr,
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            why = "interrupted while waiting for the desktop";
            return nullptr;
        }
        if (answer.response != 0) {
            g_variant_unref(answer.results);
            why = answer.response == 1 ? "declined" : "the desktop could not do it";
            return nullptr;
        }
        return answer.results;
    }

private:
    struct Answer
    {
        bool came = false;
        guint32 response = 2;
        GVariant* results = nullptr;
    };

    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data)
    {
        auto* answer = static_cast<Answer*>(data);
        if (answer->came || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
        answer->came = true;
    }

    static gboolean on_interrupt(gpointer data)
    {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_stop(GCancellable*, gpointer data) { return on_interrupt(data); }

    // ":1.42" as request paths spell it: "1_42".
    std::string sender_part() const
    {
        std::string name = g_dbus_connection_get_unique_name(bus_) + 1;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    }

    GDBusConnection* bus_;
    unsigned requests_ = 0;
    bool interrupted_ = false;
    GCancellable* stop_ = nullptr;
};

// --- The restore token ------------------------------------------------------
//
// Where RemoteDesktop has version 2 or later, the desktop gives a token
// that lets the next start skip its question.  It is kept in
// $XDG_STATE_HOME/tarvok/ (~/.local/state/tarvok/), readable by the user
// only, since whoever has it can control the pointer without asking.

std::string token_file()
{
    gchar* path = g_build_filename(g_get_user_state_dir(), "tarvok", "remote-desktop-token", nullptr);
    std::string file = path;
    g_free(path);
    return file;
}

std::string read_token()
{
    gchar* text = nullptr;
    std::string token;
    if (g_file_get_contents(token_file().c_str(), &text, nullptr, nullptr))
        token = g_strstrip(text);
    g_free(text);
    return token;
}

void write_token(const std::string& token)
{
    std::string file = token_file();
    gchar* dir = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    GError* error = nullptr;
    // Written whole or not at all, never readable by others on the way.
    if (!g_file_set_contents_full(file.c_str(), token.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &error)) {
        g_printerr("tarvok: cannot keep the desktop's permission for next time: %s\n", error->message);
        g_error_free(error);
    }
}

// --- The button: a RemoteDesktop session with the pointer only ---------------

// SelectDevices for the pointer, asking to be remembered where the desktop
// can (version 2 or later) and passing TOKEN if there is one: an old or
// unknown one just makes the desktop ask again.
GVariant* select_pointer(Portal& portal, const std::string& session, guint32 version, const std::string& token,
                         std::string& why)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(DEVICE_POINTER));
    if (version >= 2) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(PERSIST_UNTIL_REVOKED));
        if (!token.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
    return portal.request(REMOTE_DESKTOP, "SelectDevices", {g_variant_new_object_path(session.c_str())}, &options,
                          why);
}

// Opens and starts a pointer session.  Returns its handle, or "" with why.
std::string start_pointer_session(Portal& portal, guint32 version, std::string& why)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(POINTER_SESSION_TOKEN));
    GVariant* results = portal.request(REMOTE_DESKTOP, "CreateSession", {}, &options, why);
    if (!results)
        return "";
    const char* handle = nullptr;
    std::string session;
    if (g_variant_lookup(results, "session_handle", "&s", &handle))
        session = handle;
    g_variant_unref(results);
    if (session.empty()) {
        why = "CreateSession: the desktop gave no session";
        return "";
    }

    std::string token = version >= 2 ? read_token() : "";
    results = select_pointer(portal, session, version, token, why);
    if (!results && !token.empty() && !portal.interrupted()) {
        // xdg-desktop-portal refuses a token that is not a UUID (a damaged
        // file) outright, where it asks again for an unknown one: do that.
        token.clear();
        results = select_pointer(portal, session, version, token, why);
    }
    if (results) {
        g_variant_unref(results);
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        results = portal.request(REMOTE_DESKTOP, "Start",
                                 {g_variant_new_object_path(session.c_str()), g_variant_new_string("")},
                                 &options, why);
    }
    if (!results) {
        close_session(portal.bus(), session);
        return "";
    }
    guint32 devices = DEVICE_POINTER;
    g_variant_lookup(results, "devices", "u", &devices);
    const char* new_token = nullptr;
    if (version >= 2 && g_variant_lookup(results, "restore_token", "&s", &new_token) && token != new_token)
        write_token(new_token);
    g_variant_unref(results);
    if (!(devices & DEVICE_POINTER)) {
        close_session(portal.bus(), session);
        why = "the desktop gave no pointer";
        return "";
    }
    return session;
}

bool notify_button(GDBusConnection* bus, const std::string& session, bool down, std::string& why)
{
    return call_portal(bus, REMOTE_DESKTOP, "NotifyPointerButton",
                       g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, BTN_LEFT, down ? 1u : 0u), why);
}

// The "toggle" entry of a shortcuts list (a(sa{sv})): the key the desktop
// bound to it, or "" if none.
std::string trigger_of_toggle(GVariant* results)
{
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    std::string trigger;
    if (!shortcuts)
        return trigger;
    GVariantIter iter;
    const char* id;
    GVariant* properties;
    g_variant_iter_init(&iter, shortcuts);
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
        const char* text = nullptr;
        if (g_strcmp0(id, SHORTCUT_ID) == 0 && g_variant_lookup(properties, "trigger_description", "&s", &text))
            trigger = text;
    }
    g_variant_unref(shortcuts);
    return trigger;
}

GVariant* toggle_shortcut()
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(SHORTCUT_TEXT));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(SHORTCUT_TRIGGER));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(s@a{sv})", SHORTCUT_ID, g_variant_builder_end(&properties));
    return g_variant_builder_end(&list);
}

class PortalWay : public HoldWay
{
public:
    PortalWay(GDBusConnection* bus, guint32 remote_desktop_version)
        : portal_(bus), remote_desktop_version_(remote_desktop_version)
    {
    }

    ~PortalWay() override
    {
        GDBusConnection* bus = portal_.bus();
        for (guint subscription : {activated_id_, pointer_closed_id_, shortcuts_closed_id_})
            if (subscription)
                g_dbus_connection_signal_unsubscribe(bus, subscription);
        for (const std::string* session : {&pointer_session_, &shortcuts_session_})
            if (!session->empty())
                close_session(bus, *session);
        g_object_unref(bus);
    }

    // Starts the button's session, then asks for Alt+V.  Touches nothing
    // that the main thread uses.
    void prepare_alt_v(GCancellable* stop) override
    {
        portal_.stop_with(stop);
        pointer_session_ = start_pointer_session(portal_, remote_desktop_version_, pointer_why_);
        if (!pointer_session_.empty()) {
            shortcuts_offered_ = portal_version(portal_.bus(), GLOBAL_SHORTCUTS) > 0;
            if (shortcuts_offered_)
                alt_v_bound_ = bind_alt_v();
        }
        portal_.stop_with(nullptr);
    }

    // Listens to the sessions that prepare_alt_v() opened.  A desktop that
    // refused the button ends tarvok through on_lost.
    bool grab_alt_v() override
    {
        if (portal_.interrupted())
            return true;    // tarvok is ending anyway
        if (pointer_session_.empty()) {
            lose("the desktop did not let tarvok press the mouse button (" + pointer_why_ + ")", false);
            return true;    // not a matter of Alt+V: on_lost has said what it is
        }
        pointer_closed_id_ = subscribe_closed(pointer_session_);
        if (!shortcuts_session_.empty()) {
            activated_id_ = g_dbus_connection_signal_subscribe(portal_.bus(), PORTAL, GLOBAL_SHORTCUTS,
                                                               "Activated", PORTAL_PATH, nullptr,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, on_activated, this, nullptr);
            shortcuts_closed_id_ = subscribe_closed(shortcuts_session_);
        }
        if (!shortcuts_offered_) {
            // GNOME before 48, wlroots desktops: no program gets a global
            // key there.  Nobody else holds Alt+V, so "Alt+V is taken"
            // would mislead; say what works instead.
            g_printerr("tarvok: this desktop gives programs no shortcuts: bind Alt+V to "
                       "`tarvok --toggle` in its keyboard settings\n");
            return true;
        }
        return alt_v_bound_;
    }

    // The desktop shares one virtual pointer between sessions, so a session
    // of the guardian's own can let go of ours.
    GuardTarget guard_target() const override { return {GuardTarget::PORTAL, ""}; }

protected:
    void set_button(int button) override
    {
        if (pointer_session_.empty())
            return;     // not started (a second copy) or lost: nothing to press
        bool down = button == HOLD_BUTTON_DOWN;
        std::string why;
        if (notify_button(portal_.bus(), pointer_session_, down, why)) {
            pressed_ = down;
        } else {
            pressed_ = true;    // part of it may have gone through: make sure it is up
            lose("the desktop refused the mouse button (" + why + ")", true);
        }
    }

    // Nothing to do: each button call waits for the portal's reply, and the
    // portal has passed it on to the desktop by then.

private:
    // Alt+V from the GlobalShortcuts portal.  xdg-desktop-portal-kde 5.27
    // registers the shortcuts given to CreateSession (an option of its
    // own) and answers with their keys; its BindShortcuts only tries to
    // open System Settings.  Later desktops drop that option and bind in
    // BindShortcuts (KDE 6 at once, GNOME 48 after asking).
    bool bind_alt_v()
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(SHORTCUTS_SESSION_TOKEN));
        g_variant_builder_add(&options, "{sv}", "shortcuts", toggle_shortcut());
        std::string why;
        GVariant* results = portal_.request(GLOBAL_SHORTCUTS, "CreateSession", {}, &options, why);
        if (!results) {
            g_printerr("tarvok: the desktop gave no shortcut (%s)\n", why.c_str());
            return false;
        }
        const char* handle = nullptr;
        if (g_variant_lookup(results, "session_handle", "&s", &handle))
            shortcuts_session_ = handle;
        std::string trigger = trigger_of_toggle(results);
        g_variant_unref(results);
        if (shortcuts_session_.empty())
            return false;
        if (trigger.empty()) {
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            results = portal_.request(GLOBAL_SHORTCUTS, "BindShortcuts",
                                      {g_variant_new_object_path(shortcuts_session_.c_str()), toggle_shortcut(),
                                       g_variant_new_string("")},
                                      &options, why);
            if (!results) {
                g_printerr("tarvok: the desktop did not bind Alt+V (%s)\n", why.c_str());
                return false;
            }
            trigger = trigger_of_toggle(results);
            g_variant_unref(results);
        }
        // Any key the desktop bound will do: where it let the user choose,
        // the user chose it.
        return !trigger.empty();
    }

    guint subscribe_closed(const std::string& session)
    {
        return g_dbus_connection_signal_subscribe(portal_.bus(), PORTAL, "org.freedesktop.portal.Session",
                                                  "Closed", session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_session_closed, this, nullptr);
    }

    static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        const char* session;
        const char* id;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        if (way->shortcuts_session_ == session && g_strcmp0(id, SHORTCUT_ID) == 0)
            way->toggle();      // KWin repeats a held shortcut: that toggles too
    }

    static void on_session_closed(GDBusConnection*, const char*, const char* path, const char*, const char*,
                                  GVariant*, gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        if (way->pointer_session_ == path) {
            way->pointer_session_.clear();      // closed: nothing more to send there
            way->lose("the desktop ended tarvok's control of the mouse button", true);
        } else if (way->shortcuts_session_ == path) {
            way->shortcuts_session_.clear();
            way->lose("the desktop took Alt+V back from tarvok", false);
        }
    }

    // The way stops working.  When the button's session went, a button
    // still held is let go through a session of its own (the desktop does
    // not do it), and the hold is forgotten.
    void lose(std::string why, bool button_gone)
    {
        if (lost_)
            return;
        lost_ = true;
        if (button_gone) {
            pointer_session_.clear();
            if (pressed_) {
                std::string release_why;
                if (!release_portal_button_from_new_session(release_why))
                    why += "; the left button may still be down: click it once (" + release_why + ")";
                pressed_ = false;
            }
            forget_hold();
        }
        if (on_lost)
            on_lost(why);
    }

    Portal portal_;
    guint32 remote_desktop_version_;
    std::string pointer_session_;       // "" until started, and once closed
    std::string pointer_why_;           // why it was not started
    bool shortcuts_offered_ = false;    // the portal has GlobalShortcuts
    bool alt_v_bound_ = false;          // and bound our shortcut to some key
    std::string shortcuts_session_;
    guint activated_id_ = 0, pointer_closed_id_ = 0, shortcuts_closed_id_ = 0;
    bool pressed_ = false;              // the last press the portal took, not yet released
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<HoldWay> open_portal_way(std::string& why)
{
    GDBusConnection* bus = session_bus(false);
    if (!bus) {
        why = "no session bus, so no desktop portal";
        return nullptr;
    }
    guint32 version = portal_version(bus, REMOTE_DESKTOP);
    if (version == 0) {
        g_object_unref(bus);
        why = "the desktop portal offers no remote desktop, which tarvok needs to press the button";
        return nullptr;
    }
    return std::make_unique<PortalWay>(bus, version);
}

bool release_portal_button_from_new_session(std::string& why)
{
    GDBusConnection* bus = session_bus(true);
    if (!bus) {
        why = "no session bus";
        return false;
    }
    guint32 version = portal_version(bus, REMOTE_DESKTOP);
    bool released = false;
    if (version == 0) {
        why = "the desktop portal offers no remote desktop";
    } else {
        Portal portal(bus);
        std::string session = start_pointer_session(portal, version, why);
        if (!session.empty()) {
            released = notify_button(bus, session, false, why);
            close_session(bus, session);
        }
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return released;
}
