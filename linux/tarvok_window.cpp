// tarvok_window.cpp - tarvok for X11 and XWayland: start-up, the window,
// the credit link, the "Alt+V taken" message and the ways it ends.
//
// Alt+V anywhere on the display presses the left button at the pointer,
// the next Alt+V releases it (tarvok_hold.cpp).  However tarvok ends -
// the close button, Escape, SIGTERM/SIGINT/SIGHUP, or the loss of its X
// connection - a held button is released first, once.
//
// The link opens through GIO's default http handler (tests: harness.h's stand-in).

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>

#include <initializer_list>

#include "WebAddress.h"
#include "tarvok_hold.h"

// Built in; another address can be given at build time for tests.
#ifndef TARVOK_LINK_URL
#define TARVOK_LINK_URL "http://weibo.com/dovrin"
#endif

namespace {

GtkWidget* message_dialog;          // while the "Alt+V taken" message shows
bool ending;                        // a signal asked us to end
bool enter_pressed_on_link;         // an Enter press reached the link

// Quits the main loop, or the message if it is still up.
void end_tarvok()
{
    ending = true;
    if (message_dialog)
        gtk_dialog_response(GTK_DIALOG(message_dialog), GTK_RESPONSE_CLOSE);
    else if (gtk_main_level() > 0)
        gtk_main_quit();
}

gboolean on_end_signal(gpointer)
{
    end_tarvok();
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
gboolean on_link_key_press(GtkWidget*, GdkEventKey* key, gpointer)
{
    if (!is_enter(key->keyval))
        return FALSE;
    enter_pressed_on_link = true;
    return TRUE;
}

gboolean on_link_key_release(GtkWidget* link, GdkEventKey* key, gpointer)
{
    if (!is_enter(key->keyval))
        return FALSE;
    if (enter_pressed_on_link) {
        enter_pressed_on_link = false;
        open_link(link);
    }
    return TRUE;
}

gboolean on_link_focus_out(GtkWidget*, GdkEvent*, gpointer)
{
    enter_pressed_on_link = false;
    return FALSE;
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* key, gpointer)
{
    if (key->keyval != GDK_KEY_Escape)
        return FALSE;
    end_tarvok();
    return TRUE;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer)
{
    end_tarvok();
    return TRUE;
}

GtkWidget* create_window()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tarvok");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(window), 8);

    // The pickaxe, built in (tarvok.gresource.xml), so the window has its
    // icon wherever tarvok is started from.  Title bars and window lists
    // draw it at 64 pixels or less; launchers take the larger sizes from
    // the icon theme, and leaving them out here saves some 350 KiB.
    GList* icons = nullptr;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        char path[64];
        snprintf(path, sizeof path, "/org/tarvok/tarvok-%d.png", size);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path, nullptr))
            icons = g_list_append(icons, icon);
    }
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);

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
    g_signal_connect(link, "key-press-event", G_CALLBACK(on_link_key_press), nullptr);
    g_signal_connect(link, "key-release-event", G_CALLBACK(on_link_key_release), nullptr);
    g_signal_connect(link, "focus-out-event", G_CALLBACK(on_link_focus_out), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), nullptr);

    gtk_widget_show_all(box);
    gtk_widget_grab_focus(link);    // Enter on a fresh window opens the link
    return window;
}

// Says once that Alt+V belongs to another program; returns when dismissed.
void show_alt_v_taken(GtkWidget* window)
{
    message_dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "注册Alt+V失败");
    gtk_window_set_title(GTK_WINDOW(message_dialog), "提示");
    gtk_window_set_position(GTK_WINDOW(message_dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(message_dialog));
    gtk_widget_destroy(message_dialog);
    message_dialog = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    g_set_prgname("tarvok");            // WM_CLASS "tarvok", "Tarvok"
    gdk_set_allowed_backends("x11");    // XWayland on a Wayland desktop
    if (!gtk_init_check(&argc, &argv)) {
        const char* name = g_getenv("DISPLAY");
        if (name && *name)
            fprintf(stderr, "tarvok: cannot open the X display %s\n", name);
        else
            fprintf(stderr, "tarvok: no X display: DISPLAY is not set\n");
        return 1;
    }
    const char* why = nullptr;
    if (!tarvok_hold_open(gdk_display_get_name(gdk_display_get_default()), &why)) {
        fprintf(stderr, "tarvok: %s\n", why);
        return 1;
    }
    // In the main loop, not in a signal handler: releasing talks to X.
    for (int signum : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signum, on_end_signal, nullptr);

    GtkWidget* window = create_window();
    if (!tarvok_hold_grab())
        show_alt_v_taken(window);
    if (!ending) {
        gtk_widget_show(window);
        gtk_main();
    }
    tarvok_hold_release();
    tarvok_hold_close();
    return 0;
}
