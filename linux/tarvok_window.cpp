// tarvok_window.cpp - tarvok's window: "热键 Alt+V 激活/关闭", the credit
// link, its icons, and the messages tarvok shows.  Nothing here waits: a
// message is an ordinary window whose answer comes back as a callback, so
// the main loop is never run from inside it.
//
// The link opens through GIO's default http handler (tests: harness.h's stand-in).

#include "tarvok_window.h"

#include <gdk/gdkx.h>
#include <gdk/gdkwayland.h>
#include <X11/Xatom.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "WebAddress.h"
#include "tarvok_bus.h"

// Built in; another address can be given at build time for tests.
#ifndef TARVOK_LINK_URL
#define TARVOK_LINK_URL "http://weibo.com/dovrin"
#endif

namespace {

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
    *static_cast<bool*>(data) = true;
    return TRUE;
}

gboolean on_link_key_release(GtkWidget* link, GdkEventKey* key, gpointer data)
{
    auto* pressed_on_link = static_cast<bool*>(data);
    if (!is_enter(key->keyval))
        return FALSE;
    if (*pressed_on_link) {
        *pressed_on_link = false;
        open_link(link);
    }
    return TRUE;
}

gboolean on_link_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    *static_cast<bool*>(data) = false;
    return FALSE;
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* key, gpointer data)
{
    if (key->keyval != GDK_KEY_Escape)
        return FALSE;
    (*static_cast<std::function<void()>*>(data))();
    return TRUE;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return TRUE;
}

// The pickaxe, built in (tarvok.gresource.xml, made from the sizes in
// CMakeLists.txt), so the window has its icon
// wherever tarvok is started from, as the X window property _NET_WM_ICON
// holds icons: width, height, then each pixel as 0xAARRGGBB, one to a long.
// Title bars and window lists draw it at 64 pixels or less; launchers take
// the larger sizes from the icon theme, and leaving them out here saves
// some 350 KiB.  Built in as bare RGBA rather than PNG, so that no image
// decoder is loaded (some 3 ms, and its memory for as long as tarvok runs).
std::vector<unsigned long> load_icons()
{
    std::vector<unsigned long> icons;
    gchar** names = g_resources_enumerate_children("/org/tarvok/", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (gchar** name = names; name && *name; ++name) {
        unsigned long size = 0;
        char end = 0;
        if (sscanf(*name, "tarvok-%lu.rgb%c", &size, &end) != 2 || end != 'a')
            continue;
        std::string path = std::string("/org/tarvok/") + *name;
        GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        gsize length = 0;
        const guchar* p = bytes ? static_cast<const guchar*>(g_bytes_get_data(bytes, &length)) : nullptr;
        if (length == size * size * 4) {
            icons.push_back(size);
            icons.push_back(size);
            for (const guchar* end_of = p + length; p < end_of; p += 4)
                icons.push_back((unsigned long)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2]);
        }
        if (bytes)
            g_bytes_unref(bytes);
    }
    g_strfreev(names);
    return icons;
}

// Gives the shown window its icons, where the desktop takes them from the
// window: on X11.  (On Wayland it takes them from org.tarvok.Tarvok.desktop.)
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

// On Wayland the desktop finds a window's name and icon through its app
// ID, which GTK takes from the program's name ("tarvok"); ours is the
// desktop file's.  Given once the window has its Wayland surface.
void give_app_id(GtkWidget* window)
{
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
        GdkWindow* surface = gtk_widget_get_window(widget);
        if (GDK_IS_WAYLAND_WINDOW(surface))
            gdk_wayland_window_set_application_id(surface, APP_ID);
    }), nullptr);
}

}  // namespace

// The window, without its icons (set_icons gives them once it shows).
void TarvokWindow::build()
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

    g_signal_connect(link, "activate-link", G_CALLBACK(on_link_activate), nullptr);
    g_signal_connect(link, "key-press-event", G_CALLBACK(on_link_key_press), &enter_pressed_on_link_);
    g_signal_connect(link, "key-release-event", G_CALLBACK(on_link_key_release), &enter_pressed_on_link_);
    g_signal_connect(link, "focus-out-event", G_CALLBACK(on_link_focus_out), &enter_pressed_on_link_);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), &on_close_);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), &on_close_);

    give_app_id(window);
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(link);    // Enter on a fresh window opens the link
    window_ = window;
}


TarvokWindow::TarvokWindow(std::function<void()> on_close) : on_close_(std::move(on_close))
{
    build();
}

TarvokWindow::~TarvokWindow()
{
    destroy();
}

void TarvokWindow::destroy()
{
    stop_waiting_to_be_drawn();
    drawn_ = nullptr;
    if (icons_id_)
        g_source_remove(icons_id_);
    icons_id_ = 0;
    if (message_)
        gtk_widget_destroy(message_);
    message_ = nullptr;
    if (window_)
        gtk_widget_destroy(window_);
    window_ = nullptr;
}

void TarvokWindow::rebuild()
{
    bool was_shown = shown_;
    destroy();
    shown_ = false;
    build();
    if (was_shown)
        show();
}

void TarvokWindow::show()
{
    if (shown_)
        return;
    shown_ = true;
    gtk_widget_show(window_);
    icons_id_ = g_idle_add(after_shown, this);
}

void TarvokWindow::hide()
{
    shown_ = false;
    gtk_widget_hide(window_);
}

// What the window can do without until it shows: its icons.
gboolean TarvokWindow::after_shown(gpointer data)
{
    auto* window = static_cast<TarvokWindow*>(data);
    window->icons_id_ = 0;
    set_icons(window->window_);
    return G_SOURCE_REMOVE;
}

// GDK draws a Wayland window's next frame only once the desktop has drawn
// the last one: the second paint follows the desktop showing the first.
// (On X11 the frame clock does not wait for the desktop; there the second
// paint comes a frame later, which is all the wait needed.)
void TarvokWindow::when_drawn(std::function<void()> drawn)
{
    stop_waiting_to_be_drawn();
    drawn_ = std::move(drawn);
    if (!drawn_)
        return;
    paints_ = 0;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window_)) {
        frame_clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
        after_paint_id_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), this);
    }
    drawn_id_ = g_timeout_add(1000, on_drawn, this);
}

void TarvokWindow::on_after_paint(GdkFrameClock* clock, gpointer data)
{
    auto* window = static_cast<TarvokWindow*>(data);
    if (++window->paints_ == 1) {
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
        return;
    }
    // Out of the frame clock's signal: DRAWN may do anything.
    window->stop_waiting_to_be_drawn();
    window->drawn_id_ = g_idle_add(on_drawn, window);
}

gboolean TarvokWindow::on_drawn(gpointer data)
{
    auto* window = static_cast<TarvokWindow*>(data);
    window->drawn_id_ = 0;
    window->stop_waiting_to_be_drawn();
    if (auto drawn = std::move(window->drawn_))
        drawn();
    return G_SOURCE_REMOVE;
}

void TarvokWindow::stop_waiting_to_be_drawn()
{
    if (after_paint_id_)
        g_signal_handler_disconnect(frame_clock_, after_paint_id_);
    after_paint_id_ = 0;
    g_clear_object(&frame_clock_);
    if (drawn_id_)
        g_source_remove(drawn_id_);
    drawn_id_ = 0;
}

void TarvokWindow::show_message(const char* title, const char* text, std::function<void()> on_dismissed)
{
    if (message_)
        return;
    GtkWindow* parent = shown_ ? GTK_WINDOW(window_) : nullptr;
    message_ = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(message_), title);
    gtk_window_set_position(GTK_WINDOW(message_), GTK_WIN_POS_CENTER);
    give_app_id(message_);
    on_dismissed_ = std::move(on_dismissed);
    g_signal_connect(message_, "response", G_CALLBACK(on_message_response), this);
    gtk_widget_show(message_);
}

// OK, Enter, Escape and the close box all end up here.
void TarvokWindow::on_message_response(GtkDialog*, int, gpointer data)
{
    auto* window = static_cast<TarvokWindow*>(data);
    gtk_widget_destroy(window->message_);
    window->message_ = nullptr;
    if (auto dismissed = std::move(window->on_dismissed_))
        dismissed();
}
