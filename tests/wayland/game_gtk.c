/* game_gtk.c - a game-like GTK 3 window (a native Wayland client with
 * GDK_BACKEND=wayland) that reports the left button as GDK sees it, one
 * line a sighting, in the format of tests/linux/game_report.h:
 *
 *   ready wayland|x11
 *   gtk press|release <t_us>      GDK_BUTTON_PRESS / RELEASE of button 1
 *   gtk_motion held|free <t_us>   every motion, with / without button 1
 *
 * t_us is CLOCK_MONOTONIC in microseconds.  It covers the screen, so that
 * it is under the pointer wherever that is, and ends on SIGTERM or when
 * its window is closed. */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <stdio.h>
#include <time.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

static void report(const char *way, const char *what)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    printf("%s %s %lld\n", way, what, ts.tv_sec * 1000000LL + ts.tv_nsec / 1000);
    fflush(stdout);
}

static gboolean on_button(GtkWidget *widget, GdkEventButton *event, gpointer data)
{
    (void)widget, (void)data;
    if (event->button == 1 && (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE))
        report("gtk", event->type == GDK_BUTTON_PRESS ? "press" : "release");
    return TRUE;
}

static gboolean on_motion(GtkWidget *widget, GdkEventMotion *event, gpointer data)
{
    (void)widget, (void)data;
    report("gtk_motion", event->state & GDK_BUTTON1_MASK ? "held" : "free");
    return TRUE;
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data)
{
    (void)event, (void)data;
    gboolean wayland = FALSE;
#ifdef GDK_WINDOWING_WAYLAND
    wayland = GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#endif
    printf("ready %s\n", wayland ? "wayland" : "x11");
    fflush(stdout);
    return FALSE;
}

static gboolean on_term(gpointer data)
{
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "game_gtk");
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), NULL);
    g_signal_connect(window, "button-release-event", G_CALLBACK(on_button), NULL);
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
