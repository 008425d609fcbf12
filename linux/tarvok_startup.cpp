// tarvok_startup.cpp - tarvok's start-up and end: options, choosing a way,
// waiting for the desktop, running, recovering, ending.
//
// Alt+V anywhere on the desktop presses the left button at the pointer,
// the next Alt+V releases it; how Alt+V is heard and the button pressed is
// a HoldWay's business (tarvok_way.h).  The ways are tried in order - where
// the session is Wayland the portals, then wlroots' virtual pointer, then
// X11 (XWayland there) - each handing over to the next when it cannot
// start.  However tarvok ends - the close box, Escape, SIGTERM/SIGINT/
// SIGHUP, a way lost for good, or the loss of its display - a held button
// is released first, once.  Should it die any other way while holding, its
// guardian (tarvok_guardian.h) releases the button.
//
// Everything happens on one main loop (GTK's), which nothing here runs
// from inside a callback: each stage below waits for the event that ends
// it, as a callback.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tarvok_bus.h"
#include "tarvok_desktop.h"
#include "tarvok_guardian.h"
#include "tarvok_portal.h"
#include "tarvok_way.h"
#include "tarvok_window.h"

namespace {

struct Options
{
    gboolean x11 = FALSE;
    gboolean portal = FALSE;
    gboolean wlr = FALSE;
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
        {"wlr", 0, 0, G_OPTION_ARG_NONE, &options.wlr,
         "Press the button through a wlroots virtual pointer (Sway, labwc and other wlroots "
         "desktops), Alt+V bound to tarvok --toggle in the desktop's settings", nullptr},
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
    } else if (options.x11 + options.portal + options.wlr > 1) {
        fprintf(stderr, "tarvok: --x11, --portal and --wlr exclude each other (see tarvok --help)\n");
        parsed = false;
    }
    g_option_context_free(context);
    return parsed;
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

// Makes an X display (XWayland, where GTK opened on Wayland) GTK's
// default, for the X11 way and the window.  Says why not.
bool move_gtk_to_x11()
{
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return true;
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

// Starts the guardian a moment after the way has settled and the window
// shows: the new process loads GTK's libraries beside us, and on a busy
// machine would hold back the desktop showing the window (on two CPUs, a
// headless KWin took some 10 ms longer with the guardian started at once).
// Its page follows the hold before it starts, so that a hold made before
// then, or while it starts, is there when it first looks; only a tarvok
// killed while holding within that moment leaves the button down.
const guint GUARDIAN_DELAY_MS = 250;

// One running tarvok.
class Tarvok
{
public:
    explicit Tarvok(const Options& options)
    {
        if (options.portal)
            ways_ = {PORTAL};
        else if (options.wlr)
            ways_ = {WLR};
        else if (options.x11)
            ways_ = {X11};
        else if (g_getenv("WAYLAND_DISPLAY") && *g_getenv("WAYLAND_DISPLAY"))
            ways_ = {PORTAL, WLR, X11};
        else
            ways_ = {X11};
        forced_ = ways_.size() == 1;
    }

    int run(int& argc, char**& argv);

private:
    enum Way { PORTAL, WLR, X11 };
    // CHOOSING: a way is being tried (the portal way's desktop may be
    // asking the user; where it keeps its yes, the window shows already).
    // WAITING: it can press and the window shows, Alt+V not settled yet.
    // RUNNING: Alt+V toggles.  RECOVERING: the way lost the desktop and is
    // getting it back.  ENDING: the main loop is done.
    enum Stage { CHOOSING, WAITING, RUNNING, RECOVERING, ENDING };

    bool open_gtk(int& argc, char**& argv);
    void try_way();
    void start_wlr_way(std::unique_ptr<HoldWay> way);
    void on_toggle();
    void on_started();
    void on_alt_v(AltV alt_v);
    void on_failed(std::string why, bool hand_over);
    void end_with_message(std::string why);
    void end(int status);
    WayEvents way_events();
    static gboolean start_guardian(gpointer data);
    static gboolean on_end_signal(gpointer data);

    std::vector<Way> ways_;         // to try, in order; the first is tried now
    bool forced_ = false;           // --portal, --wlr or --x11
    Stage stage_ = CHOOSING;
    bool toggle_owed_ = false;      // asked for while CHOOSING
    int exit_status_ = 0;
    std::unique_ptr<TarvokWindow> window_;
    GDBusConnection* bus_ = nullptr;        // the session bus, once had
    std::unique_ptr<BusName> name_;
    std::unique_ptr<PortalStart> portal_start_;    // the portal way's first steps
    std::unique_ptr<HoldWay> way_;
    std::unique_ptr<Guardian> guardian_;    // follows the way's hold
    guint guardian_id_ = 0;
};

WayEvents Tarvok::way_events()
{
    WayEvents events;
    events.started = [this] { on_started(); };
    events.after_drawn = [this](std::function<void()> work) { window_->when_drawn(std::move(work)); };
    events.alt_v = [this](AltV alt_v) { on_alt_v(alt_v); };
    events.failed = [this](const std::string& why, bool hand_over) { on_failed(why, hand_over); };
    events.recovering = [this](const std::string& what, bool back) {
        g_printerr("tarvok: %s\n", what.c_str());
        if (stage_ == RUNNING || stage_ == RECOVERING)
            stage_ = back ? RUNNING : RECOVERING;
    };
    events.lost = [this](const std::string& why) { end_with_message(why); };
    return events;
}

// Tries ways_.front(): the portal way once tarvok has the bus (and knows
// whether another copy runs), the X11 way at once.
void Tarvok::try_way()
{
    stage_ = CHOOSING;
    if (ways_.front() == X11) {
        std::string why;
        // Where GTK opened on Wayland for a Wayland way that handed over,
        // the window moves to XWayland with it.
        bool was_wayland = !GDK_IS_X11_DISPLAY(gdk_display_get_default());
        if (!move_gtk_to_x11())
            return end(1);
        if (was_wayland)
            window_->rebuild();
        way_ = open_x11_way(why);
        if (!way_)
            return on_failed(why, true);    // the last way: says why and ends
        way_->start(way_events(), true);
        return;
    }
    if (ways_.front() == WLR) {
        std::string why;
        std::unique_ptr<HoldWay> way = open_wlr_way(why);
        if (!way)
            return on_failed(why, true);
        return start_wlr_way(std::move(way));
    }
    // The bus, the name and the button's session are had on a thread of
    // their own meanwhile (PortalStart); the rest here once it is through.
    portal_start_.reset(new PortalStart([this] {
        if (stage_ == ENDING)
            return;
        if (!portal_start_->bus())
            return on_failed("no session bus, so no desktop portal", true);
        bus_ = G_DBUS_CONNECTION(g_object_ref(portal_start_->bus()));
        bool owned = portal_start_->owns_name();
        if (owned) {
            name_.reset(new BusName(bus_, [this] { on_toggle(); }));
            name_->adopt();
        }
        // Where the desktop keeps its yes, the window need not wait for
        // it: it shows now, and the way opens the button's session once it
        // is drawn.
        if (portal_start_->permission_kept())
            window_->show();
        way_ = portal_start_->open_way();
        way_->start(way_events(), owned);
    }));
}

// Alt+V reaches the wlroots way only as `tarvok --toggle`, through
// tarvok's name on the session bus: asked for already where the portal
// way came first, else claimed now.  Without the name (another copy has
// it) the way says Alt+V is taken.
void Tarvok::start_wlr_way(std::unique_ptr<HoldWay> way)
{
    way_ = std::move(way);
    if (portal_start_ && bus_) {
        bool owned = portal_start_->owns_name();
        if (owned) {
            name_.reset(new BusName(bus_, [this] { on_toggle(); }));
            name_->adopt();
        }
        way_->start(way_events(), owned);
        return;
    }
    session_bus_async([this](GDBusConnection* bus) {
        if (stage_ == ENDING) {
            g_clear_object(&bus);
            return;
        }
        if (!bus)
            return on_failed("no session bus, so `tarvok --toggle` cannot reach tarvok", true);
        g_clear_object(&bus_);
        bus_ = bus;
        name_.reset(new BusName(bus_, [this] { on_toggle(); }));
        name_->claim([this](bool owned) {
            if (stage_ != ENDING)
                way_->start(way_events(), owned);
        });
    });
}

// From the moment the button can be pressed: Alt+V may still be waiting
// on the desktop's question about it.  One that comes while the way still
// opens (its window may show already) is kept until it can press.
void Tarvok::on_toggle()
{
    if (stage_ == WAITING || stage_ == RUNNING || stage_ == RECOVERING)
        way_->toggle();
    else if (stage_ == CHOOSING)
        toggle_owed_ = !toggle_owed_;
}

void Tarvok::on_started()
{
    if (stage_ == CHOOSING)
        stage_ = WAITING;
    if (!window_->message_shown())
        window_->show();
    if (toggle_owed_) {
        toggle_owed_ = false;
        way_->toggle();
    }
}

void Tarvok::on_alt_v(AltV alt_v)
{
    stage_ = RUNNING;
    guardian_id_ = g_timeout_add(GUARDIAN_DELAY_MS, start_guardian, this);
    // For the X11 way the bus name is only for --toggle (the grab tells
    // copies apart): taken with the guardian, once the window has shown.
    if (alt_v != AltV::TAKEN)
        return;
    // The window waits for the message where it has not shown yet.
    window_->show_message("提示", "注册Alt+V失败", [this] {
        if (stage_ != ENDING)
            window_->show();
    });
}

// WHY is a copy: the way that told it goes first.
void Tarvok::on_failed(std::string why, bool hand_over)
{
    window_->when_drawn(nullptr);   // the way's, which goes now
    toggle_owed_ = false;
    way_.reset();
    name_.reset();
    if (!hand_over)
        return end_with_message(why);   // the user said no
    if (forced_ || ways_.size() == 1) {
        g_printerr("tarvok: %s\n", why.c_str());
        return end(1);
    }
    ways_.erase(ways_.begin());
    // Where the compositor offers no virtual pointer (KDE, GNOME) the
    // wlroots way was never in question: it is passed over without a word.
    std::unique_ptr<HoldWay> wlr_way;
    if (ways_.front() == WLR) {
        std::string not_wlroots;
        wlr_way = open_wlr_way(not_wlroots);
        if (!wlr_way)
            ways_.erase(ways_.begin());
    }
    g_printerr("tarvok: %s; tarvok takes the %s way instead\n", why.c_str(),
               ways_.front() == WLR ? "wlroots" : "X11");
    if (wlr_way)
        return start_wlr_way(std::move(wlr_way));
    try_way();
}

// The way stopped working, or the desktop said no: say so rather than
// leave a window that looks ready and does nothing, then end.
void Tarvok::end_with_message(std::string why)
{
    g_printerr("tarvok: %s\n", why.c_str());
    exit_status_ = 1;
    if (stage_ == ENDING)
        return;
    window_->hide();
    window_->show_message("Tarvok", why.c_str(), [this] { end(1); });
}

void Tarvok::end(int status)
{
    if (stage_ == ENDING)
        return;
    stage_ = ENDING;
    if (status)
        exit_status_ = status;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

gboolean Tarvok::on_end_signal(gpointer data)
{
    static_cast<Tarvok*>(data)->end(0);
    return G_SOURCE_CONTINUE;
}

gboolean Tarvok::start_guardian(gpointer data)
{
    auto* tarvok = static_cast<Tarvok*>(data);
    tarvok->guardian_id_ = 0;
    if (tarvok->ways_.front() == X11 && !tarvok->name_)
        session_bus_async([tarvok](GDBusConnection* bus) {
            if (!bus || tarvok->stage_ == ENDING)
                return;
            g_clear_object(&tarvok->bus_);
            tarvok->bus_ = bus;
            tarvok->name_.reset(new BusName(bus, [tarvok] { tarvok->way_->toggle(); }));
            tarvok->name_->claim([](bool) {});
        });
    std::string why;
    tarvok->guardian_ = Guardian::make(why);
    if (tarvok->guardian_) {
        Guardian* guardian = tarvok->guardian_.get();
        tarvok->way_->follow_hold([guardian](bool held) { guardian->tell(held); });
        if (guardian->start(tarvok->way_->guard_target(), why))
            return G_SOURCE_REMOVE;
    }
    g_printerr("tarvok: %s; if tarvok is killed while holding, the button stays down\n", why.c_str());
    return G_SOURCE_REMOVE;
}

// Opens GTK, on Wayland where a Wayland way comes first, else on X11.
// Says why not.
bool Tarvok::open_gtk(int& argc, char**& argv)
{
    bool wayland = ways_.front() != X11;
    gdk_set_allowed_backends(wayland ? "wayland,x11" : "x11");
    bool opened;
    if (wayland) {
        opened = gtk_init_check(&argc, &argv);
    } else {
        WithoutGdkBackend x11_only;
        opened = gtk_init_check(&argc, &argv);
    }
    if (opened)
        return true;
    if (wayland)
        fprintf(stderr, "tarvok: cannot open the display\n");
    else
        say_no_x_display();
    return false;
}

int Tarvok::run(int& argc, char**& argv)
{
    // In the main loop, not in a signal handler: releasing talks to the
    // desktop.
    for (int signum : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signum, on_end_signal, this);

    // GTK takes longest to start: for the portal way, the bus and the
    // button's session are had meanwhile, from the start (on GNOME the
    // desktop's part is longer than GTK's, and the window waits for it;
    // where the desktop keeps its yes, the session comes after the
    // window instead: beside GTK's start, the desktop's part of it held
    // the window back by some 10% on GNOME).
    if (ways_.front() == PORTAL)
        try_way();
    if (!open_gtk(argc, argv))
        return 1;
    window_.reset(new TarvokWindow([this] { end(0); }));
    if (ways_.front() != PORTAL)
        try_way();
    if (stage_ != ENDING)
        gtk_main();

    if (guardian_id_)
        g_source_remove(guardian_id_);
    if (way_)
        way_->release();
    way_.reset();
    portal_start_.reset();  // cut short if still asking
    name_.reset();
    g_clear_object(&bus_);
    guardian_.reset();      // after the release: it goes quietly
    window_.reset();
    return exit_status_;
}

}  // namespace

void post_to_main_loop(std::function<void()> work)
{
    g_idle_add_full(G_PRIORITY_HIGH,
                    [](gpointer data) -> gboolean {
                        (*static_cast<std::function<void()>*>(data))();
                        return G_SOURCE_REMOVE;
                    },
                    new std::function<void()>(std::move(work)),
                    [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

__attribute__((visibility("default"))) int tarvok_desktop_main(int argc, char** argv)
{
    g_set_prgname("tarvok");            // WM_CLASS "tarvok", "Tarvok"
    Options options;
    if (!parse_options(argc, argv, options))
        return 2;
    if (options.guard_fd >= 0)
        return Guardian::watch(options.guard_fd, options.guard_way);
    if (options.toggle)
        return toggle_running_copy();
    Tarvok tarvok(options);
    return tarvok.run(argc, argv);
}
