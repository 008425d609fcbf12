/* reference_gtk.c - the floor for tarvok's start-up and memory: a bare GTK 3
 * window titled "TarvokReference" with one label, and nothing else (no
 * hotkey, no icon, no link).  It runs on whichever GDK backend GDK_BACKEND
 * picks, so the same program is the reference on X11 and on Wayland, and
 * ends on SIGTERM or when its window is closed. */
#include <glib-unix.h>
#include <gtk/gtk.h>

static gboolean on_term(gpointer data)
{
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("reference_gtk: no display\n");
        return 1;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "TarvokReference");
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Alt+V"));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
