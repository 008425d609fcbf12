// tarvok_portal.cpp - the portal way: Alt+V from the GlobalShortcuts
// portal, the button through the RemoteDesktop portal, over GIO's D-Bus.
//
// For Wayland desktops, where no program may grab keys or fake input
// itself: the desktop's portal (org.freedesktop.portal.Desktop) does both
// on the user's behalf.  libportal would wrap these calls, but the one in
// Debian 12 (0.6) has neither RemoteDesktop's restore tokens nor the
// GlobalShortcuts portal, so the calls are made here with GDBus.
//
// Every call is asynchronous (tarvok_portal_request.h) and answered on the
// main loop: the desktop may be asking the user, a portal may have died
// mid-call, and tarvok must still end at once when told to.  Only the
// first session is opened on a thread of its own (PortalStart), beside
// GTK's start-up.
//
// Sessions are opened only by the copy of tarvok that owns its bus name
// (start() with take_alt_v): a second copy could never be toggled (Alt+V
// and `tarvok --toggle` both reach the first), so it asks the desktop for
// nothing - on KDE 6 and GNOME that would mean a second "allow remote
// control?" dialog, and a second shortcut session under the same token
// would take Alt+V from the first copy when it ends.
//
// The portal can go away under us (it crashed, or was upgraded and
// started again).  We watch its bus name and our sessions; when either
// goes, we open the sessions again (with the restore token, so that the
// desktop need not ask again), let go of a button the old session left
// down (the desktop keeps it down, and its sessions share one pointer), and
// carry on.  Only a portal that does not come back, or a user who now says
// no, ends tarvok.

#include "tarvok_portal.h"
#include "tarvok_bus.h"
#include "tarvok_portal_request.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <deque>
#include <initializer_list>
#include <string>

namespace {

const char REMOTE_DESKTOP[] = "org.freedesktop.portal.RemoteDesktop";
const char GLOBAL_SHORTCUTS[] = "org.freedesktop.portal.GlobalShortcuts";

const guint32 DEVICE_POINTER = 2;
const gint32 BTN_LEFT = 272;            // evdev's left button
const guint32 PERSIST_UNTIL_REVOKED = 2;

// The button's calls at the end, when tarvok is about to exit: anything
// slower is left to the guardian.
const int ENDING_TIMEOUT_MS = 400;
// How long a portal that went away has to come back, and how often we
// look meanwhile.
const int RECOVERY_TIMEOUT_MS = 15000;
const int RETRY_MS = 300;
// How long a first start may be answered "could not" before we take it for
// a portal that cannot serve this desktop (KDE's backend on Sway, say).
const int FIRST_START_MS = 2000;
const int RELEASE_DELAY_MS = 200;
// Losses in a row, with no button call getting through between them,
// before we stop opening sessions again: a portal that takes sessions but
// refuses the button would otherwise go round for ever.
const int MAX_LOSSES_IN_A_ROW = 3;

// The shortcut, and the session token that keeps the desktop's binding of
// it the same from one run to the next (KWin names the binding's owner
// after the token).
const char SHORTCUT_ID[] = "toggle";
const char SHORTCUT_TEXT[] = "Press or release the left mouse button (Tarvok)";
const char SHORTCUT_TRIGGER[] = "ALT+V";
const char SHORTCUTS_SESSION_TOKEN[] = "tarvok";
const char POINTER_SESSION_TOKEN[] = "tarvok_pointer";

// --- The restore token ------------------------------------------------------
//
// Where RemoteDesktop has version 2 or later, the desktop gives a token
// that lets the next start skip its question.  It is kept in
// $XDG_STATE_HOME/tarvok/ (~/.local/state/tarvok/), readable by the user
// only, since whoever has it can control the pointer without asking.

std::string state_file(const char* name)
{
    gchar* path = g_build_filename(g_get_user_state_dir(), "tarvok", name, nullptr);
    std::string file = path;
    g_free(path);
    return file;
}

std::string token_file() { return state_file("remote-desktop-token"); }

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

// Whether the desktop keeps the yes that TOKEN stands for, so that it will
// ask nobody: xdg-desktop-portal keeps it in its permission store, table
// "remote-desktop", until the user takes it back.  Anything else (no
// token, no store running, another layout of it) counts as no: the window
// then waits for the desktop's answer, as where it asks.
bool desktop_keeps_permission(GDBusConnection* bus, const std::string& token)
{
    if (token.empty())
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup", g_variant_new("(ss)", "remote-desktop", token.c_str()),
        G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, nullptr);
    if (!reply)
        return false;
    GVariant* apps = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    const char* app;
    const char** answers;
    bool kept = false;
    g_variant_iter_init(&iter, apps);
    while (!kept && g_variant_iter_loop(&iter, "{&s^a&s}", &app, &answers))
        kept = answers && g_strv_contains(answers, "yes");
    g_variant_unref(apps);
    g_variant_unref(reply);
    return kept;
}

// --- Who we are: the app ID ---------------------------------------------------
//
// Desktops tell programs apart by app ID, the name of their .desktop
// file.  A sandboxed program has one from its sandbox; we tell the portal
// ours, on each connection to it and before any other call there (an
// unregistered program has the empty ID, and GNOME binds no shortcut for
// it).  The portal takes the ID only where the desktop file is installed;
// portals before 1.19 have no registry, and need none.

void register_app_id(Portal& portal, AppId& app_id, std::function<void()> done)
{
    portal.call(PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
                g_variant_new("(sa{sv})", APP_ID, nullptr), nullptr, CALL_TIMEOUT_MS,
                [&app_id, done](guint32 response, GVariant*, const std::string& why) {
                    if (response == GRANTED) {
                        app_id.registered = true;
                        app_id.refused = false;
                    } else if (!app_id.registered && why.find("No such interface") == std::string::npos) {
                        app_id.refused = true;   // (GDBus's words for a portal without a registry)
                        app_id.why = why;
                    }
                    done();     // with or without: the button needs no ID
                });
}

// --- The button: a RemoteDesktop session with the pointer only ---------------

const char NO_REMOTE_DESKTOP[] = "the desktop portal offers no remote desktop, which tarvok needs to press the button";

// The version of one of the portal's interfaces, to DONE; 0 if it has none
// (or there is no portal, or it did not answer).
void ask_version(Portal& portal, const char* interface, std::function<void(guint32)> done)
{
    portal.call(PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
                G_VARIANT_TYPE("(v)"), CALL_TIMEOUT_MS,
                [done](guint32 response, GVariant* reply, const std::string&) {
                    guint32 version = 0;
                    if (response == GRANTED) {
                        GVariant* value;
                        g_variant_get(reply, "(v)", &value);
                        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
                            version = g_variant_get_uint32(value);
                        g_variant_unref(value);
                    }
                    done(version);
                });
}

// Opens and starts a pointer session: RemoteDesktop's version, then
// CreateSession, SelectDevices (asking to be remembered where the desktop
// can, with the restore token if there is one: an old or unknown one just
// makes the desktop ask again), and Start, which may wait on the user.
// Once the portal is known to offer it, OFFERED (if any) is told; in the
// end DONE, with the session's handle if GRANTED.  Dropping the opening
// means withdrawing its Portal's requests first.
class PointerOpening
{
public:
    using Done = std::function<void(guint32 response, const std::string& session, const std::string& why)>;

    PointerOpening(Portal& portal, unsigned serial, AppId& app_id) : portal_(portal), serial_(serial), app_id_(app_id)
    {
    }

    // Our app ID first: the portal takes it only before any other call
    // (and a portal started again has to be told again).
    void open(std::function<void()> offered, Done done)
    {
        offered_ = std::move(offered);
        done_ = std::move(done);
        register_app_id(portal_, app_id_, [this] {
            ask_version(portal_, REMOTE_DESKTOP, [this](guint32 version) {
                if (version == 0)
                    return end(NO_ANSWER, NO_REMOTE_DESKTOP);
                version_ = version;
                if (offered_)
                    offered_();
                create_session();
            });
        });
    }

    // Gives up: the question still asked is withdrawn by the Portal; a
    // session already made is closed here.
    void abandon()
    {
        if (!session_.empty())
            portal_.close_object(session_.c_str(), "org.freedesktop.portal.Session");
        session_.clear();
    }

private:
    void create_session()
    {
        // A new handle each time: the desktop may still keep the last.
        std::string handle_token = std::string(POINTER_SESSION_TOKEN) + std::to_string(serial_);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(handle_token.c_str()));
        portal_.request(REMOTE_DESKTOP, "CreateSession", {}, &options, CALL_TIMEOUT_MS,
                        [this](guint32 response, GVariant* results, const std::string& why) {
                            if (response != GRANTED)
                                return end(response, "CreateSession: " + why);
                            const char* handle = nullptr;
                            if (g_variant_lookup(results, "session_handle", "&s", &handle))
                                session_ = handle;
                            if (session_.empty())
                                return end(NO_ANSWER, "CreateSession: the desktop gave no session");
                            token_ = version_ >= 2 ? read_token() : "";
                            select_devices();
                        });
    }

    void select_devices()
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(DEVICE_POINTER));
        if (version_ >= 2) {
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(PERSIST_UNTIL_REVOKED));
            if (!token_.empty())
                g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token_.c_str()));
        }
        portal_.request(REMOTE_DESKTOP, "SelectDevices", {g_variant_new_object_path(session_.c_str())}, &options,
                        CALL_TIMEOUT_MS, [this](guint32 response, GVariant*, const std::string& why) {
                            if (response != GRANTED && !token_.empty() && response != DECLINED) {
                                // xdg-desktop-portal refuses a token that is not
                                // a UUID (a damaged file) outright, where it asks
                                // again for an unknown one: do that.
                                token_.clear();
                                return select_devices();
                            }
                            if (response != GRANTED)
                                return end(response, "SelectDevices: " + why);
                            start();
                        });
    }

    void start()
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // No time limit: the desktop may be asking the user.
        portal_.request(REMOTE_DESKTOP, "Start", {g_variant_new_object_path(session_.c_str()), g_variant_new_string("")},
                        &options, 0, [this](guint32 response, GVariant* results, const std::string& why) {
                            if (response != GRANTED)
                                return end(response, why);
                            guint32 devices = DEVICE_POINTER;
                            g_variant_lookup(results, "devices", "u", &devices);
                            const char* new_token = nullptr;
                            if (version_ >= 2 && g_variant_lookup(results, "restore_token", "&s", &new_token)
                                && token_ != new_token)
                                write_token(new_token);
                            if (!(devices & DEVICE_POINTER))
                                return end(NO_ANSWER, "the desktop gave no pointer");
                            end(GRANTED, "");
                        });
    }

    void end(guint32 response, const std::string& why)
    {
        std::string session;
        if (response == GRANTED)
            session = session_;
        else if (!session_.empty())
            portal_.close_object(session_.c_str(), "org.freedesktop.portal.Session");
        session_.clear();
        Done done = std::move(done_);
        done(response, session, why);     // may drop this opening
    }

    Portal& portal_;
    unsigned serial_;
    AppId& app_id_;
    std::function<void()> offered_;
    Done done_;
    guint32 version_ = 0;
    std::string session_;
    std::string token_;
};

// Whether a list of shortcuts (a(sa{sv})) has our "toggle", and the key the
// desktop gave it ("" where it gave none: the key is another program's).
bool find_toggle(GVariant* shortcuts, std::string& trigger)
{
    bool found = false;
    GVariantIter iter;
    const char* id;
    GVariant* properties;
    g_variant_iter_init(&iter, shortcuts);
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
        const char* text = "";
        if (g_strcmp0(id, SHORTCUT_ID) != 0)
            continue;
        g_variant_lookup(properties, "trigger_description", "&s", &text);
        trigger = text;
        found = true;
    }
    return found;
}

// The same, of a request's results: their "shortcuts".
bool results_have_toggle(GVariant* results, std::string& trigger)
{
    GVariant* shortcuts = results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    if (!shortcuts)
        return false;
    bool found = find_toggle(shortcuts, trigger);
    g_variant_unref(shortcuts);
    return found;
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

// Where the user said no to binding Alt+V, this file says so, and later
// starts do not ask again (the desktop would show its dialog each time).
std::string declined_file() { return state_file("alt-v-declined"); }

const char USE_TOGGLE[] = "bind Alt+V to `tarvok --toggle` in the desktop's keyboard settings instead";

// Asks for Alt+V through the GlobalShortcuts portal: its version, then
// CreateSession with the shortcut (xdg-desktop-portal-kde 5.27 registers
// the shortcuts given there, an option of its own, and answers with their
// keys; its BindShortcuts only tries to open System Settings), then what
// the session already has (KDE 6 keeps a binding from the last run), and
// only then BindShortcuts, once: KDE 6 binds at once, GNOME 48 asks the
// user the first time.  A shortcut counts as bound when an answer lists
// it, whatever the response code: GNOME answers an approval with 2.  DONE
// gets what Alt+V now does, the session's handle where one was made, and
// a line for the user where Alt+V was not bound.  Dropping the opening
// means withdrawing its Portal's requests first.
class ShortcutsOpening
{
public:
    using Done = std::function<void(AltV, const std::string& session, const std::string& why)>;

    ShortcutsOpening(Portal& portal, const AppId& app_id) : portal_(portal), app_id_(app_id) {}

    void open(Done done)
    {
        done_ = std::move(done);
        ask_version(portal_, GLOBAL_SHORTCUTS, [this](guint32 version) {
            if (version == 0)
                return end(AltV::UNOFFERED, "");
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(SHORTCUTS_SESSION_TOKEN));
            g_variant_builder_add(&options, "{sv}", "shortcuts", toggle_shortcut());
            portal_.request(GLOBAL_SHORTCUTS, "CreateSession", {}, &options, CALL_TIMEOUT_MS,
                            [this](guint32 response, GVariant* results, const std::string& why) {
                                const char* handle = nullptr;
                                if (response != GRANTED
                                    || !g_variant_lookup(results, "session_handle", "&s", &handle))
                                    return end(AltV::UNBOUND, "the desktop gave no shortcut (" + why + "); "
                                                                  + USE_TOGGLE);
                                session_ = handle;
                                if (!settled(results))
                                    list();
                            });
        });
    }

    // Gives up: a session already made is closed.
    void abandon()
    {
        if (!session_.empty())
            portal_.close_object(session_.c_str(), "org.freedesktop.portal.Session");
        session_.clear();
    }

private:
    // Ends the opening if RESULTS list our shortcut; false if they do not.
    bool settled(GVariant* results)
    {
        std::string trigger;
        if (!results_have_toggle(results, trigger))
            return false;
        if (trigger.empty())
            end(AltV::TAKEN, "the desktop bound Alt+V to no key: another program has it");
        else
            end(AltV::BOUND, "");
        return true;
    }

    void list()
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        portal_.request(GLOBAL_SHORTCUTS, "ListShortcuts", {g_variant_new_object_path(session_.c_str())}, &options,
                        CALL_TIMEOUT_MS, [this](guint32 response, GVariant* results, const std::string&) {
                            if (response == GRANTED && settled(results))
                                return;
                            if (g_file_test(declined_file().c_str(), G_FILE_TEST_EXISTS))
                                return end(AltV::UNBOUND, std::string("Alt+V is not bound: you declined it "
                                                                      "once; ") + USE_TOGGLE
                                                              + ", or delete " + declined_file()
                                                              + " to be asked again");
                            bind();
                        });
    }

    void bind()
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // No time limit: the desktop may be asking the user.
        portal_.request(GLOBAL_SHORTCUTS, "BindShortcuts",
                        {g_variant_new_object_path(session_.c_str()), toggle_shortcut(), g_variant_new_string("")},
                        &options, 0, [this](guint32 response, GVariant* results, const std::string& why) {
                            // Any key the desktop bound will do: where it let
                            // the user choose, the user chose it.
                            if (settled(results))
                                return;
                            if (app_id_.refused && response != DECLINED)
                                return end(AltV::UNBOUND,
                                           std::string("the desktop binds Alt+V only for an installed tarvok ("
                                                       "it found no ")
                                               + APP_ID + ".desktop: " + app_id_.why + "); install tarvok's "
                                               "package, or " + USE_TOGGLE);
                            // GNOME answers a declined dialog with 2, as it
                            // answers its approval.
                            if (response == DECLINED || (response == ENDED_OTHERWISE && app_id_.registered)) {
                                remember_declined();
                                return end(AltV::UNBOUND, std::string("Alt+V is not bound: it was declined; ")
                                                              + USE_TOGGLE);
                            }
                            end(AltV::UNBOUND, "the desktop did not bind Alt+V (" + why + "); " + USE_TOGGLE);
                        });
    }

    static void remember_declined()
    {
        std::string file = declined_file();
        gchar* dir = g_path_get_dirname(file.c_str());
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
        // Nothing lost if it cannot be kept: the next start asks again.
        g_file_set_contents(file.c_str(), "", 0, nullptr);
    }

    void end(AltV alt_v, const std::string& why)
    {
        std::string session = session_;
        session_.clear();
        Done done = std::move(done_);
        done(alt_v, session, why);      // may drop this opening
    }

    Portal& portal_;
    const AppId& app_id_;
    Done done_;
    std::string session_;
};

// --- The way ------------------------------------------------------------------

class PortalWay : public HoldWay
{
public:
    // What PortalStart's thread did: whether it asked the desktop, and
    // how that went.
    struct Opened
    {
        bool asked = false;
        guint32 response = 0;
        std::string session;
        std::string why;
        AppId app_id;
    };

    PortalWay(GDBusConnection* bus, Opened opened) : portal_(bus), opened_(std::move(opened)), app_id_(opened_.app_id)
    {
    }

    ~PortalWay() override
    {
        remove_timeout(retry_id_);
        remove_timeout(release_id_);
        if (watch_id_)
            g_bus_unwatch_name(watch_id_);
        portal_.withdraw_all();     // a question still asked goes away
        opening_.reset();
        shortcuts_opening_.reset();
        drop_sessions();
        // The closes go out before tarvok exits.
        g_dbus_connection_flush_sync(portal_.bus(), nullptr, nullptr);
    }

    void start(WayEvents events, bool take_alt_v) override
    {
        events_ = std::move(events);
        if (!take_alt_v) {
            // Another tarvok has Alt+V and the desktop's sessions; this one
            // only needs to know it would have served.
            ask_version(portal_, REMOTE_DESKTOP, [this](guint32 version) {
                if (version == 0)
                    return fail(NO_REMOTE_DESKTOP, true);
                events_.started();
                events_.alt_v(AltV::TAKEN);
            });
            return;
        }
        watch_id_ = g_bus_watch_name_on_connection(portal_.bus(), PORTAL, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_portal_appeared, on_portal_vanished, this, nullptr);
        if (!opened_.asked) {
            // The desktop keeps its yes, and tarvok's window shows already:
            // the session once the desktop has drawn it, so that the
            // desktop's work on it does not hold the window back.
            events_.after_drawn([this] {
                if (state_ != OPENING)
                    return;
                deadline_ = g_get_monotonic_time() + gint64(FIRST_START_MS) * 1000;
                open_sessions();
            });
            return;
        }
        deadline_ = g_get_monotonic_time() + gint64(FIRST_START_MS) * 1000;
        // Carry on from the start-up thread's answer, on the loop's next
        // turn: start-up is still in its call to start().
        post_to_main_loop([this] { on_pointer_opened(opened_.response, opened_.session, opened_.why); });
    }

    // The desktop shares one virtual pointer between sessions, so a session
    // of the guardian's own can let go of ours.
    GuardTarget guard_target() const override { return {GuardTarget::PORTAL, ""}; }

protected:
    // tarvok is ending: a release still owed after a lost session goes
    // out now, briefly waited for.
    void finish() override
    {
        if (release_needed_ && !pointer_session_.empty())
            button_at_end(false);
    }

    bool set_button(int button) override
    {
        if (pointer_session_.empty())
            return false;   // not open (yet, or again): nothing goes out
        bool down = button == HOLD_BUTTON_DOWN;
        if (ending_locked())
            return button_at_end(down);
        pressed_ = down;
        send_button(down);
        return true;
    }

private:
    enum State { OPENING, RUNNING, RECOVERING, OVER };

    // Opens the button's session, then asks for Alt+V.
    void open_sessions()
    {
        opening_.reset(new PointerOpening(portal_, ++serial_, app_id_));
        opening_->open(
            nullptr,
            [this](guint32 response, const std::string& session, const std::string& why) {
                on_pointer_opened(response, session, why);
            });
    }

    void on_pointer_opened(guint32 response, const std::string& session, const std::string& why)
    {
        opening_.reset();
        if (response != GRANTED) {
            if (state_ == OPENING && why == NO_REMOTE_DESKTOP)
                return fail(why, true);
            if (state_ == OPENING && response != DECLINED && g_get_monotonic_time() < deadline_) {
                // KDE's backend answers 2 until it has seen the screens, just
                // after the bus started it for our first call: ask again.
                remove_timeout(retry_id_);
                retry_id_ = add_timeout(RETRY_MS, on_retry, this);
                return;
            }
            if (state_ == OPENING)
                return fail("the desktop did not let tarvok press the mouse button (" + why + ")",
                            response != DECLINED);
            if (response == DECLINED)
                return give_up("the desktop no longer lets tarvok press the mouse button (declined)");
            return retry_later(why);
        }
        pointer_session_ = session;
        sessions_owner_ = portal_owner_;
        // The window shows once the desktop has let tarvok press the
        // button: never a window that looks ready while it may say no.
        if (!started_) {
            started_ = true;
            events_.started();
        }
        pointer_closed_id_ = subscribe_closed(pointer_session_);
        // Alt+V only now, with the window showing: GNOME asks about it in
        // a dialog the first time, which must not keep tarvok's window
        // (and the button) waiting.  Where the window has just shown, once
        // the desktop has drawn it: the desktop's work on the shortcut
        // session held the window back by some 5% on GNOME.
        if (state_ != OPENING || !opened_.asked)
            return bind_alt_v();    // drawn already
        events_.after_drawn([this] {
            if (state_ == OPENING)
                bind_alt_v();
        });
    }

    void send_release()
    {
        release_needed_ = false;
        send_button(false);
    }

    // Sends the button's calls one at a time, each once the last is
    // answered: the portal checks each call on its way to the desktop, and
    // calls sent together have been seen to overtake one another there (a
    // release before the press it follows).  Answered on the main loop,
    // outside the hold's lock.
    void send_button(bool down)
    {
        buttons_.push_back(down);
        if (!button_in_flight_)
            send_next_button();
    }

    void send_next_button()
    {
        if (buttons_.empty() || pointer_session_.empty())
            return;
        bool down = buttons_.front();
        buttons_.pop_front();
        button_in_flight_ = true;
        portal_.call(PORTAL_PATH, REMOTE_DESKTOP, "NotifyPointerButton",
                     g_variant_new("(oa{sv}iu)", pointer_session_.c_str(), nullptr, BTN_LEFT, down ? 1u : 0u),
                     nullptr, CALL_TIMEOUT_MS, [this, down](guint32 response, GVariant*, const std::string& why) {
                         button_in_flight_ = false;
                         if (response == GRANTED) {
                             losses_in_a_row_ = 0;
                             return send_next_button();
                         }
                         buttons_.clear();
                         if (!down)
                             release_needed_ = true;     // it may still be down
                         lose("the desktop refused the mouse button: " + why);
                     });
    }

    // tarvok exits next: the release goes out at once, and we wait for the
    // portal's word, briefly; if it does not come, the guardian lets go.
    // A press still on its way may be checked after it: then once more.
    bool button_at_end(bool down)
    {
        int calls = button_in_flight_ || !buttons_.empty() ? 2 : 1;
        buttons_.clear();
        GVariant* reply = nullptr;
        for (int i = 0; i < calls; i++) {
            if (reply)
                g_variant_unref(reply);
            reply = g_dbus_connection_call_sync(
                portal_.bus(), PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "NotifyPointerButton",
                g_variant_new("(oa{sv}iu)", pointer_session_.c_str(), nullptr, BTN_LEFT, down ? 1u : 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, ENDING_TIMEOUT_MS, nullptr, nullptr);
        }
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }

    // Asks for Alt+V (ShortcutsOpening).
    void bind_alt_v()
    {
        shortcuts_opening_.reset(new ShortcutsOpening(portal_, app_id_));
        shortcuts_opening_->open([this](AltV alt_v, const std::string& session, const std::string& why) {
            on_shortcuts_opened(alt_v, session, why);   // drops the opening
        });
    }

    void on_shortcuts_opened(AltV alt_v, std::string session, std::string why)
    {
        shortcuts_opening_.reset();
        if (!session.empty()) {
            shortcuts_session_ = session;
            subscribe_shortcuts();
        }
        if (state_ == OPENING && alt_v == AltV::UNOFFERED) {
            // GNOME before 48, wlroots desktops: no program gets a global
            // key there.  Nobody else holds Alt+V, so "Alt+V is taken"
            // would mislead; say what works instead.
            g_printerr("tarvok: this desktop gives programs no shortcuts: bind Alt+V to "
                       "`tarvok --toggle` in its keyboard settings\n");
        } else if (state_ == OPENING && !why.empty()) {
            g_printerr("tarvok: %s\n", why.c_str());
        }
        alt_v_ = alt_v;
        running(alt_v);
    }

    void running(AltV alt_v)
    {
        State was = state_;
        state_ = RUNNING;
        if (was == OPENING) {
            events_.alt_v(alt_v);
            return;
        }
        events_.recovering("the desktop portal is back: Alt+V and tarvok --toggle work again", true);
        // The old session may have left the button down: the desktop keeps
        // it so, and any session can let it go.  A moment later: KWin
        // drops input from a new session's first instants.  Until then the
        // hold stays "held", so that an end meanwhile still lets go.
        if (release_needed_) {
            remove_timeout(release_id_);
            release_id_ = add_timeout(RELEASE_DELAY_MS, on_release_due, this);
        } else {
            forget_hold();      // an Alt+V while the portal was away sent nothing
        }
    }

    static gboolean on_release_due(gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        way->release_id_ = 0;
        if (way->state_ != RUNNING || !way->release_needed_)
            return G_SOURCE_REMOVE;
        way->release_needed_ = false;
        if (!way->let_go())
            way->send_release();    // released meanwhile, but only in the hold
        return G_SOURCE_REMOVE;
    }

    void subscribe_shortcuts()
    {
        activated_id_ = g_dbus_connection_signal_subscribe(portal_.bus(), PORTAL, GLOBAL_SHORTCUTS, "Activated",
                                                           PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           on_activated, this, nullptr);
        changed_id_ = g_dbus_connection_signal_subscribe(portal_.bus(), PORTAL, GLOBAL_SHORTCUTS, "ShortcutsChanged",
                                                         PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_shortcuts_changed, this, nullptr);
        shortcuts_closed_id_ = subscribe_closed(shortcuts_session_);
    }

    // The user bound Alt+V after all (in the desktop's settings, say), or
    // the desktop's answer to our asking missed it.
    static void on_shortcuts_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                     GVariant* parameters, gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        const char* session;
        GVariant* shortcuts;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")))
            return;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
        std::string trigger;
        if (way->shortcuts_session_ == session && way->alt_v_ != AltV::BOUND && find_toggle(shortcuts, trigger)
            && !trigger.empty()) {
            way->alt_v_ = AltV::BOUND;
            g_unlink(declined_file().c_str());
            g_printerr("tarvok: the desktop has bound %s to tarvok now\n", trigger.c_str());
        }
        g_variant_unref(shortcuts);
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
        if (way->pointer_session_ == path)
            way->lose("the desktop ended tarvok's control of the mouse button");
        else if (way->shortcuts_session_ == path)
            way->lose("the desktop took Alt+V back from tarvok");
    }

    static void on_portal_appeared(GDBusConnection*, const char*, const char* owner, gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        way->portal_owner_ = owner;
        if (way->state_ == RUNNING && way->sessions_owner_.empty())
            way->sessions_owner_ = owner;       // opened before the watch said who
        else if (way->state_ == RUNNING && way->sessions_owner_ != owner)
            way->lose("the desktop portal was started again");
        else if (way->state_ == RECOVERING && !way->opening_)
            way->retry_now();
    }

    static void on_portal_vanished(GDBusConnection*, const char*, gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        bool had_owner = !way->portal_owner_.empty();
        way->portal_owner_.clear();
        if (!had_owner)
            return;     // not started yet: the bus starts it on our first call
        if (way->state_ == OPENING && way->opening_) {
            way->portal_.withdraw_all();
            way->opening_.reset();
            way->fail("the desktop portal went away", true);
        } else if (way->state_ == RUNNING) {
            way->lose("the desktop portal went away");
        } else if (way->state_ == RECOVERING && way->opening_) {
            way->portal_.withdraw_all();    // nobody left to answer
            way->opening_.reset();
            way->retry_later("the desktop portal went away");
        }
    }

    // The sessions are gone, or no longer answer: open them again.
    void lose(const std::string& why)
    {
        if (state_ != RUNNING)
            return;     // already at it (or never started, or over)
        if (++losses_in_a_row_ > MAX_LOSSES_IN_A_ROW)
            return give_up(why);
        state_ = RECOVERING;
        if (pressed_)
            release_needed_ = true;
        pressed_ = false;
        portal_.withdraw_all();
        shortcuts_opening_.reset();
        drop_sessions();
        events_.recovering(why + "; tarvok is opening its sessions again", false);
        deadline_ = g_get_monotonic_time() + gint64(RECOVERY_TIMEOUT_MS) * 1000;
        retry_now();
    }

    void retry_now()
    {
        remove_timeout(retry_id_);
        open_sessions();
    }

    // The portal is not (yet) back: look again in a moment, or give up.
    void retry_later(const std::string& why)
    {
        if (g_get_monotonic_time() >= deadline_)
            return give_up("the desktop portal did not come back (" + why + ")");
        remove_timeout(retry_id_);
        retry_id_ = add_timeout(RETRY_MS, on_retry, this);
    }

    static gboolean on_retry(gpointer data)
    {
        auto* way = static_cast<PortalWay*>(data);
        way->retry_id_ = 0;
        if (!way->opening_)
            way->open_sessions();
        return G_SOURCE_REMOVE;
    }

    void give_up(const std::string& why)
    {
        state_ = OVER;
        remove_timeout(retry_id_);
        portal_.withdraw_all();
        opening_.reset();
        shortcuts_opening_.reset();
        drop_sessions();
        events_.lost(why);
    }

    void fail(const std::string& why, bool hand_over)
    {
        state_ = OVER;
        drop_sessions();
        events_.failed(why, hand_over);
    }

    // Stops listening to our sessions and closes what is left of them.
    void drop_sessions()
    {
        buttons_.clear();
        button_in_flight_ = false;      // its answer, if any, was withdrawn
        for (guint* id : {&activated_id_, &changed_id_, &pointer_closed_id_, &shortcuts_closed_id_}) {
            if (*id)
                g_dbus_connection_signal_unsubscribe(portal_.bus(), *id);
            *id = 0;
        }
        for (std::string* session : {&pointer_session_, &shortcuts_session_}) {
            if (!session->empty())
                portal_.close_object(session->c_str(), "org.freedesktop.portal.Session");
            session->clear();
        }
    }

    Portal portal_;
    Opened opened_;
    AppId app_id_;
    WayEvents events_;
    State state_ = OPENING;
    bool started_ = false;
    unsigned serial_ = 0;                   // of pointer sessions opened
    std::unique_ptr<PointerOpening> opening_;   // while one is under way
    std::unique_ptr<ShortcutsOpening> shortcuts_opening_;
    std::string pointer_session_;           // "" until started, and once lost
    std::string shortcuts_session_;
    guint activated_id_ = 0, changed_id_ = 0, pointer_closed_id_ = 0, shortcuts_closed_id_ = 0;
    AltV alt_v_ = AltV::UNBOUND;            // what the desktop did with Alt+V
    guint watch_id_ = 0;                    // the portal's bus name
    std::string portal_owner_;              // its owner now ("" if none)
    std::string sessions_owner_;            // the owner our sessions are with
    bool pressed_ = false;                  // the last button call was a press
    std::deque<bool> buttons_;              // calls waiting their turn: down?
    bool button_in_flight_ = false;
    bool release_needed_ = false;           // a lost session may have left it down
    int losses_in_a_row_ = 0;
    gint64 deadline_ = 0;                   // for the portal to answer, or come back
    guint retry_id_ = 0;
    guint release_id_ = 0;                  // the release after a recovery
};

}  // namespace

PortalStart::PortalStart(std::function<void()> done)
    : done_(std::move(done)), context_(g_main_context_new())
{
    // What the thread needs of the environment is read here: GTK changes
    // the environment while it starts, and reading it on another thread
    // meanwhile can find it half changed.
    address_ = session_bus_address();
    g_get_user_state_dir();     // GLib keeps it from now on
    thread_ = std::thread(&PortalStart::run, this);
}

PortalStart::~PortalStart()
{
    cancel_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    if (!session_.empty()) {    // opened, and nobody took it
        Portal portal(bus_);
        portal.close_object(session_.c_str(), "org.freedesktop.portal.Session");
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    g_clear_object(&bus_);
    g_main_context_unref(context_);
}

void PortalStart::run()
{
    g_main_context_push_thread_default(context_);
    if (!address_.empty())
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    // Only the copy with the name asks the desktop, and keeps Alt+V: the
    // desktop would give a second copy the first's shortcut.
    if (bus_ && !cancel_)
        owns_name_ = request_name(bus_);
    if (bus_ && owns_name_ && !cancel_)
        permission_kept_ = desktop_keeps_permission(bus_, read_token());
    if (bus_ && owns_name_ && !permission_kept_ && !cancel_) {
        Portal portal(bus_);
        PointerOpening opening(portal, 0, app_id_);
        bool answered = false;
        asked_ = true;
        opening.open(nullptr, [&](guint32 response, const std::string& session, const std::string& why) {
            response_ = response;
            session_ = session;
            why_ = why;
            answered = true;
        });
        while (!answered && !cancel_)
            g_main_context_iteration(context_, TRUE);
        if (!answered)
            opening.abandon();
        if (cancel_) {
            portal.withdraw_all();      // a question still asked goes away
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        }
    }
    g_main_context_pop_thread_default(context_);
    // Never run once tarvok is ending: nothing turns the main loop then.
    // Ahead of what GTK has queued at start-up, which at the default idle
    // priority held the window back by some 4 ms.
    if (!cancel_)
        g_idle_add_full(G_PRIORITY_HIGH, on_done, this, nullptr);
}

gboolean PortalStart::on_done(gpointer data)
{
    auto* start = static_cast<PortalStart*>(data);
    start->done_();
    return G_SOURCE_REMOVE;
}

std::unique_ptr<HoldWay> PortalStart::open_way()
{
    PortalWay::Opened opened{asked_, response_, session_, why_, app_id_};
    session_.clear();   // the way's now
    return std::make_unique<PortalWay>(bus_, std::move(opened));
}

bool release_portal_button_from_new_session(int timeout_ms, std::string& why)
{
    GDBusConnection* bus = session_bus(true);
    if (!bus) {
        why = "no session bus";
        return false;
    }
    // A main context of our own: the guardian has no other, and tarvok's
    // would run its callbacks.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool released = false;
    {
        Portal portal(bus);
        gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
        bool out_of_time = false;
        guint deadline_id = add_timeout(guint(timeout_ms), [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &out_of_time);
        unsigned serial = 0;
        AppId app_id;       // ours too: the desktop's permission is for it
        for (;;) {
            bool answered = false, again = false;
            PointerOpening opening(portal, ++serial, app_id);
            opening.open(nullptr, [&](guint32 response, const std::string& session, const std::string& reason) {
                answered = true;
                if (response != GRANTED) {
                    why = reason;
                    again = response != DECLINED;   // the portal may be starting again
                    return;
                }
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_sync(
                    bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "NotifyPointerButton",
                    g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, BTN_LEFT, 0u), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
                released = reply != nullptr;
                if (reply)
                    g_variant_unref(reply);
                else
                    why = error_text(error);
                portal.close_object(session.c_str(), "org.freedesktop.portal.Session");
            });
            while (!answered && !out_of_time)
                g_main_context_iteration(context, TRUE);
            portal.withdraw_all();
            if (!answered)
                why = "the desktop portal did not answer";
            if (!again || out_of_time || g_get_monotonic_time() + RETRY_MS * 1000 >= deadline)
                break;
            g_usleep(RETRY_MS * 1000);
        }
        remove_timeout(deadline_id);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return released;
}
