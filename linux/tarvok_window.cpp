// tarvok_window.cpp - tarvok's start-up, its window, the credit link, the
// "Alt+V taken" message and the ways it ends.
//
// Alt+V anywhere on the desktop presses the left button at the pointer,
// the next Alt+V releases it; how Alt+V is heard and the button pressed is
// a HoldWay's business (tarvok_way.h).  However tarvok ends - the close
// button, Escape, SIGTERM/SIGINT/SIGHUP, or the loss of its display - a
// held button is released first, once.  Should it die any other way
// while holding, its guardian (tarvok_guardian.h) releases the button.
//
// `tarvok --toggle` toggles the copy already running, over the session
// bus, for desktops where Alt+V is bound to that command.
//
// The link opens through GIO's default http handler (tests: harness.h's stand-in).

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WebAddress.h"
#include "tarvok_guardian.h"
#include "tarvok_way.h"

// Built in; another address can be given at build time for tests.
#ifndef TARVOK_LINK_URL
#define TARVOK_LINK_URL "http://weibo.com/dovrin"
#endif

namespace {

// Where the running copy answers `tarvok --toggle` on the session bus.
const char BUS_NAME[] = "org.tarvok.Tarvok";
const char OBJECT_PATH[] = "/org/tarvok/Tarvok";

// One running tarvok: its window and the way it holds the button.
struct Tarvok
{
    GtkWidget* window = nullptr;
    GtkWidget* message_dialog = nullptr;    // while a message shows
    bool ending = false;                    // asked to end
    int exit_status = 0;
    bool enter_pressed_on_link = false;     // an Enter press reached the link
    // The portal way is opened by the start-up thread, the X11 way after
    // it, and only then does the main thread touch `way`.
    std::unique_ptr<HoldWay> way;
    bool alt_v_ready = false;               // the way has taken Alt+V (or tried)
    std::unique_ptr<Guardian> guardian;     // follows the way's hold
    GDBusConnection* bus = nullptr;         // the session bus, if there is one
    guint actions_id = 0;                   // the exported "toggle" action
    // The portal way's start-up thread (start_up_thread): whether it is
    // done, what it found, and how to cut it short.
    bool portal_wanted = false;             // try the portal way
    std::string no_portal_why;              // why there is none
    bool started = false;
    bool owns_bus_name = false;
    GCancellable* stop_starting = nullptr;
};

// Quits the main loop, or the message if it is still up.
void end_tarvok(Tarvok* tarvok)
{
    tarvok->ending = true;
    g_cancellable_cancel(tarvok->stop_starting);
    if (tarvok->message_dialog)
        gtk_dialog_response(GTK_DIALOG(tarvok->message_dialog), GTK_RESPONSE_CLOSE);
    else if (gtk_main_level() > 0)
        gtk_main_quit();
}

gboolean on_end_signal(gpointer data)
{
    end_tarvok(static_cast<Tarvok*>(data));
    return G_SOURCE_CONTINUE;
}

void open_link(GtkWidget* link)
{
    const char* url = TARVOK_LINK_URL;
    if (!IsWebAddress(url))         // only ever hand a browser a web page
        return;
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(link));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url, G_APP_LAUNCH_CONTEXT(context), &error)) {
        g_printerr("tarvok: cannot open %s: %s\n", url, error->message);
        g_error_free(error);
    }
    g_object_unref(context);
}

bool is_enter(guint keyval)
{
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// GtkLinkButton would open the address itself, and on a key press; this
// opens it on a click (a button release on the link) only.  Keys are
// handled below.
gboolean on_link_activate(GtkLinkButton* link, gpointer)
{
    GdkEvent* event = gtk_get_current_event();
    if (event && event->type == GDK_BUTTON_RELEASE)
        open_link(GTK_WIDGET(link));
    if (event)
        gdk_event_free(event);
    return TRUE;
}

// Enter opens the link when it is released, and only if its press reached
// the link: an Enter pressed elsewhere and released here does nothing.
gboolean on_link_key_press(GtkWidget*, GdkEventKey* key, gpointer data)
{
    if (!is_enter(key->keyval))
        return FALSE;
    static_cast<Tarvok*>(data)->enter_pressed_on_link = true;
    return TRUE;
}

gboolean on_link_key_release(GtkWidget* link, GdkEventKey* key, gpointer data)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    if (!is_enter(key->keyval))
        return FALSE;
    if (tarvok->enter_pressed_on_link) {
        tarvok->enter_pressed_on_link = false;
        open_link(link);
    }
    return TRUE;
}

gboolean on_link_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<Tarvok*>(data)->enter_pressed_on_link = false;
    return FALSE;
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* key, gpointer data)
{
    if (key->keyval != GDK_KEY_Escape)
        return FALSE;
    end_tarvok(static_cast<Tarvok*>(data));
    return TRUE;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    end_tarvok(static_cast<Tarvok*>(data));
    return TRUE;
}

// The pickaxe, built in (tarvok.gresource.xml), so the window has its icon
// wherever tarvok is started from, as the X window property _NET_WM_ICON
// holds icons: width, height, then each pixel as 0xAARRGGBB, one to a long.
// Title bars and window lists draw it at 64 pixels or less; launchers take
// the larger sizes from the icon theme, and leaving them out here saves
// some 350 KiB.  Built in as bare RGBA rather than PNG, so that no image
// decoder is loaded (some 3 ms, and its memory for as long as tarvok runs).
std::vector<unsigned long> load_icons()
{
    std::vector<unsigned long> icons;
    for (unsigned long size : {16, 22, 24, 32, 48, 64}) {
        char path[64];
        snprintf(path, sizeof path, "/org/tarvok/tarvok-%lu.rgba", size);
        GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        gsize length = 0;
        const guchar* p = bytes ? static_cast<const guchar*>(g_bytes_get_data(bytes, &length)) : nullptr;
        if (length == size * size * 4) {
            icons.push_back(size);
            icons.push_back(size);
            for (const guchar* end = p + length; p < end; p += 4)
                icons.push_back((unsigned long)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2]);
        }
        if (bytes)
            g_bytes_unref(bytes);
    }
    return icons;
}

// Gives the shown window its icons, where the desktop takes them from the
// window: on X11.  (On Wayland it takes them from tarvok.desktop.)
// Straight into the property: gtk_window_set_icon_list would also draw an
// icon pixmap on the X server for window managers from before
// _NET_WM_ICON, some 2 ms of work for no one.
void set_icons(GtkWidget* window)
{
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    std::vector<unsigned long> icons = load_icons();
    if (icons.empty())
        return;
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gtk_widget_get_window(window)),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icons.data()), int(icons.size()));
}

// The window, without its icons (set_icons gives them once it shows).
GtkWidget* create_window(Tarvok* tarvok)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tarvok");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(window), 8);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* label = gtk_label_new("热键 Alt+V 激活/关闭");
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    GtkWidget* link = gtk_link_button_new_with_label(TARVOK_LINK_URL, "Designed by：Dovrin [Orvanne]");
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_widget_set_has_tooltip(link, FALSE);
    gtk_drag_source_unset(link);    // a link to click, not to drag away
    // Line the link's text up with the label's, as a link in the text.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "button { padding-left: 0; padding-right: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(link), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), link, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(link, "activate-link", G_CALLBACK(on_link_activate), tarvok);
    g_signal_connect(link, "key-press-event", G_CALLBACK(on_link_key_press), tarvok);
    g_signal_connect(link, "key-release-event", G_CALLBACK(on_link_key_release), tarvok);
    g_signal_connect(link, "focus-out-event", G_CALLBACK(on_link_focus_out), tarvok);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), tarvok);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), tarvok);

    gtk_widget_show_all(box);
    gtk_widget_grab_focus(link);    // Enter on a fresh window opens the link
    return window;
}

// Shows a modal message over the window; returns when it is dismissed.
void show_message(Tarvok* tarvok, const char* title, const char* text)
{
    tarvok->message_dialog = gtk_message_dialog_new(GTK_WINDOW(tarvok->window), GTK_DIALOG_MODAL,
                                                    GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(tarvok->message_dialog), title);
    gtk_window_set_position(GTK_WINDOW(tarvok->message_dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(tarvok->message_dialog));
    gtk_widget_destroy(tarvok->message_dialog);
    tarvok->message_dialog = nullptr;
}

// The way stopped working: the hold is already forgotten.  Say so rather
// than leave a window that looks ready and does nothing, then end.
void on_way_lost(Tarvok* tarvok, const std::string& why)
{
    g_printerr("tarvok: %s\n", why.c_str());
    tarvok->exit_status = 1;
    if (!tarvok->ending && !tarvok->message_dialog)
        show_message(tarvok, "Tarvok", why.c_str());
    end_tarvok(tarvok);
}

// --- The session bus: `tarvok --toggle` ------------------------------------

void on_toggle_action(GSimpleAction*, GVariant*, gpointer data)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    if (tarvok->alt_v_ready)    // else the way may still be setting up
        tarvok->way->toggle();
}

// Offers the "toggle" action and takes BUS_NAME.  Returns false if another
// tarvok has the name: that copy answers --toggle.  The action is answered
// in the main thread's main context, the default one, whichever thread
// calls this.
bool claim_bus_name(Tarvok* tarvok)
{
    tarvok->bus = session_bus(false);
    if (!tarvok->bus)
        return true;    // nothing to find another copy by; the grab tells
    GSimpleActionGroup* actions = g_simple_action_group_new();
    GSimpleAction* toggle = g_simple_action_new("toggle", nullptr);
    g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle_action), tarvok);
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(toggle));
    g_object_unref(toggle);
    // The action first, so that whoever finds the name finds it too.
    tarvok->actions_id = g_dbus_connection_export_action_group(tarvok->bus, OBJECT_PATH,
                                                               G_ACTION_GROUP(actions), nullptr);
    g_object_unref(actions);
    const guint32 DO_NOT_QUEUE = 4, PRIMARY_OWNER = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        tarvok->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", BUS_NAME, DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result == PRIMARY_OWNER)
        return true;
    g_dbus_connection_unexport_action_group(tarvok->bus, tarvok->actions_id);
    tarvok->actions_id = 0;
    return !reply;      // a bus that cannot answer says nothing of other copies
}

// tarvok --toggle: asks the running copy to toggle.
int toggle_running_copy()
{
    GDBusConnection* bus = session_bus(false);
    if (!bus) {
        fprintf(stderr, "tarvok: no session bus, so no running tarvok to toggle\n");
        return 1;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, BUS_NAME, OBJECT_PATH, "org.gtk.Actions", "Activate",
        g_variant_new_parsed("('toggle', @av [], @a{sv} {})"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        if (g_strcmp0(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0
            || g_strcmp0(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0)
            fprintf(stderr, "tarvok: tarvok is not running\n");
        else
            fprintf(stderr, "tarvok: cannot reach the running tarvok: %s\n", error->message);
        g_free(remote);
        g_error_free(error);
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}

// --- Start-up ----------------------------------------------------------------

struct Options
{
    gboolean x11 = FALSE;
    gboolean portal = FALSE;
    gboolean toggle = FALSE;
    gint guard_fd = -1;                     // tarvok --guard: the guardian
    gchar* guard_way = nullptr;
};

// Reads the command line; returns false, having said why, if it is wrong.
bool parse_options(int& argc, char**& argv, Options& options)
{
    const GOptionEntry entries[] = {
        {"x11", 0, 0, G_OPTION_ARG_NONE, &options.x11,
         "Hear Alt+V and press the button through the X server (X11 desktops, and "
         "XWayland games on Wayland desktops)", nullptr},
        {"portal", 0, 0, G_OPTION_ARG_NONE, &options.portal,
         "Hear Alt+V and press the button through the desktop portals (the choice on "
         "Wayland desktops whose portal offers remote desktop)", nullptr},
        {"toggle", 0, 0, G_OPTION_ARG_NONE, &options.toggle,
         "Press or release the button of the tarvok already running, then exit "
         "(bind a key to this where the desktop gives tarvok no Alt+V)", nullptr},
        // The guardian's, given by tarvok itself (tarvok_guardian.h).
        {"guard", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_INT, &options.guard_fd, nullptr, nullptr},
        {"guard-way", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, &options.guard_way, nullptr,
         nullptr},
        {},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_summary(context,
                                 "Alt+V presses the left mouse button and keeps it down; "
                                 "the next Alt+V releases it.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    bool parsed = g_option_context_parse(context, &argc, &argv, &error);
    if (!parsed) {
        fprintf(stderr, "tarvok: %s (see tarvok --help)\n", error->message);
        g_error_free(error);
    } else if (options.x11 && options.portal) {
        fprintf(stderr, "tarvok: --x11 and --portal exclude each other (see tarvok --help)\n");
        parsed = false;
    }
    g_option_context_free(context);
    return parsed;
}

// Whether to try the portal way: in a Wayland session (where it is taken
// if the portal offers remote desktop), or with --portal.
bool wants_portal_way(const Options& options)
{
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return options.portal || (!options.x11 && wayland && *wayland);
}

// Where the portal way is wanted, runs on a thread while GTK starts on the
// main one, which takes longest: opens the portal way, takes the bus name,
// then has the way ask the desktop for what it needs, in a main context of
// this thread's own.  Only the copy with the name asks, and keeps Alt+V:
// the desktop would give a second copy the first's shortcut.
void start_up_thread(GTask* task, gpointer, gpointer data, GCancellable* stop)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    tarvok->way = open_portal_way(tarvok->no_portal_why);
    tarvok->owns_bus_name = claim_bus_name(tarvok);
    if (tarvok->owns_bus_name && tarvok->way) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        tarvok->way->prepare_alt_v(stop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    g_task_return_boolean(task, TRUE);
}

void on_started(GObject*, GAsyncResult*, gpointer data)
{
    static_cast<Tarvok*>(data)->started = true;
}

void begin_start_up(Tarvok* tarvok)
{
    tarvok->stop_starting = g_cancellable_new();
    GTask* task = g_task_new(nullptr, tarvok->stop_starting, on_started, tarvok);
    g_task_set_task_data(task, tarvok, nullptr);
    g_task_run_in_thread(task, start_up_thread);
    g_object_unref(task);
}

// GDK, opening a Wayland display, waits on the desktop time and again, and
// the portal's sessions keep the desktop busy: so the start-up thread
// begins once GDK has its display, some 30 ms before GTK is ready.  (On a
// headless KWin, start-up took some 7 ms longer with it begun at once.)
void on_display_opened(GdkDisplayManager* manager, GdkDisplay*, gpointer data)
{
    g_signal_handlers_disconnect_by_func(manager, (gpointer)on_display_opened, data);
    begin_start_up(static_cast<Tarvok*>(data));
}

// Waits for start_up_thread, if it was begun, keeping the main context
// running meanwhile (it may wait on the desktop asking the user): a signal
// that ends tarvok cuts it short.
void finish_start_up(Tarvok* tarvok)
{
    if (!tarvok->stop_starting)
        return;     // none begun
    while (!tarvok->started)
        g_main_context_iteration(nullptr, TRUE);
    g_clear_object(&tarvok->stop_starting);
}

void say_no_x_display()
{
    const char* name = g_getenv("DISPLAY");
    if (name && *name)
        fprintf(stderr, "tarvok: cannot open the X display %s\n", name);
    else
        fprintf(stderr, "tarvok: no X display: DISPLAY is not set\n");
}

// GDK takes GDK_BACKEND, which some Wayland sessions set for every
// program, over the backends a program allows: where tarvok needs X11 (the
// X11 way works only there), it opens its display without it.  The
// programs tarvok starts (the browser) still get it.
class WithoutGdkBackend
{
public:
    WithoutGdkBackend()
    {
        if (const char* value = g_getenv("GDK_BACKEND")) {
            saved_ = value;
            had_ = true;
            g_unsetenv("GDK_BACKEND");
        }
    }
    ~WithoutGdkBackend()
    {
        if (had_)
            g_setenv("GDK_BACKEND", saved_.c_str(), TRUE);
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Opens GTK, on Wayland where the portal way is wanted, else on X11.
// Says why not.
bool open_gtk(bool portal_wanted, int& argc, char**& argv)
{
    gdk_set_allowed_backends(portal_wanted ? "wayland,x11" : "x11");
    bool opened;
    if (portal_wanted) {
        opened = gtk_init_check(&argc, &argv);
    } else {
        WithoutGdkBackend x11_only;
        opened = gtk_init_check(&argc, &argv);
    }
    if (opened)
        return true;
    if (portal_wanted)
        fprintf(stderr, "tarvok: cannot open the display\n");
    else
        say_no_x_display();
    return false;
}

// For the X11 way where GTK opened on Wayland, for a portal way the portal
// then did not offer: makes an X display (XWayland) GTK's default, for the
// X11 way and the window.  Says why not.
bool move_gtk_to_x11()
{
    gdk_set_allowed_backends("x11");
    GdkDisplay* display;
    {
        WithoutGdkBackend x11_only;
        display = gdk_display_open(nullptr);
    }
    if (!display) {
        say_no_x_display();
        return false;
    }
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
    return true;
}

// What the window can do without, once it shows: its icons, and for the
// X11 way the bus name for --toggle (there the grab tells which copy keeps
// Alt+V).
gboolean after_shown(gpointer data)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    set_icons(tarvok->window);
    if (!tarvok->portal_wanted)
        claim_bus_name(tarvok);
    return G_SOURCE_REMOVE;
}

// Starts the guardian a moment after the window shows: the new process
// loads GTK's libraries beside us, and on a busy machine would hold back
// the desktop showing the window (on two CPUs, a headless KWin took some
// 10 ms longer with the guardian started at once).  Its page follows the
// hold before it starts, so that a hold made before then, or while it
// starts, is there when it first looks; only a tarvok killed while holding
// within that moment leaves the button down.
const guint GUARDIAN_DELAY_MS = 250;

gboolean start_guardian(gpointer data)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    std::string why;
    tarvok->guardian = Guardian::make(why);
    if (tarvok->guardian) {
        Guardian* guardian = tarvok->guardian.get();
        tarvok->way->follow_hold([guardian](bool held) { guardian->tell(held); });
        if (guardian->start(tarvok->way->guard_target(), why))
            return G_SOURCE_REMOVE;
    }
    g_printerr("tarvok: %s; if tarvok is killed while holding, the button stays down\n",
               why.c_str());
    return G_SOURCE_REMOVE;
}

}  // namespace

GDBusConnection* session_bus(bool own_connection)
{
    // Where GIO itself would look, but never further: with neither there it
    // would autolaunch a bus (dbus-launch, tied to the X display) that
    // outlives tarvok, only for tarvok to find no other copy on it.
    std::string address;
    const char* variable = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    if (variable && *variable) {
        address = variable;
    } else if (g_file_test(socket, G_FILE_TEST_EXISTS)) {
        gchar* escaped = g_dbus_address_escape_value(socket);
        address = std::string("unix:path=") + escaped;
        g_free(escaped);
    }
    g_free(socket);
    if (address.empty())
        return nullptr;
    if (!own_connection)
        return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

int main(int argc, char** argv)
{
    g_set_prgname("tarvok");            // WM_CLASS "tarvok", "Tarvok"
    Options options;
    if (!parse_options(argc, argv, options))
        return 2;
    if (options.guard_fd >= 0)
        return Guardian::watch(options.guard_fd, options.guard_way);
    if (options.toggle)
        return toggle_running_copy();

    Tarvok tarvok;
    // In the main loop, not in a signal handler: releasing talks to the
    // display.
    for (int signum : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signum, on_end_signal, &tarvok);

    // GTK takes longest to start: for the portal way, the portal, the bus
    // name and the portal's sessions are had meanwhile.  (The X11 way
    // needs GTK's display, and is quick; its bus name waits until the
    // window shows.)
    tarvok.portal_wanted = wants_portal_way(options);
    if (tarvok.portal_wanted)
        g_signal_connect(gdk_display_manager_get(), "display-opened", G_CALLBACK(on_display_opened), &tarvok);

    if (!open_gtk(tarvok.portal_wanted, argc, argv))
        return 1;   // with no display, no start-up thread was begun
    tarvok.window = create_window(&tarvok);
    finish_start_up(&tarvok);
    if (!tarvok.way && options.portal) {
        fprintf(stderr, "tarvok: %s\n", tarvok.no_portal_why.c_str());
        return 1;
    }
    if (!tarvok.way) {
        // The X11 way: asked for, or the portal offers no remote desktop
        // (wlroots desktops) and XWayland's games are what can be had.
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
            if (!move_gtk_to_x11())
                return 1;
            gtk_widget_destroy(tarvok.window);
            tarvok.window = create_window(&tarvok);
        }
        std::string why;
        tarvok.way = open_x11_way(why);
        if (!tarvok.way) {
            fprintf(stderr, "tarvok: %s\n", why.c_str());
            return 1;
        }
    }
    tarvok.way->on_lost = [&tarvok](const std::string& why) { on_way_lost(&tarvok, why); };
    // Where the start-up thread took the bus name, the copy with it keeps
    // Alt+V; else the X11 grab tells.
    bool grabbed = (!tarvok.portal_wanted || tarvok.owns_bus_name) && tarvok.way->grab_alt_v();
    tarvok.alt_v_ready = true;
    if (!grabbed && !tarvok.ending)
        show_message(&tarvok, "提示", "注册Alt+V失败");
    if (!tarvok.ending) {
        gtk_widget_show(tarvok.window);
        g_idle_add(after_shown, &tarvok);
        g_timeout_add(GUARDIAN_DELAY_MS, start_guardian, &tarvok);
        gtk_main();
    }
    tarvok.way->release();
    if (tarvok.actions_id)
        g_dbus_connection_unexport_action_group(tarvok.bus, tarvok.actions_id);
    g_clear_object(&tarvok.bus);
    tarvok.way.reset();
    tarvok.guardian.reset();    // after the release: it goes quietly
    return tarvok.exit_status;
}
