/* reference_gtk.c - the floor for tarvok's start-up and memory: a bare GTK 3
 * window titled "TarvokReference" showing tarvok's two lines of text as
 * plain labels, and nothing else (no hotkey, no icon, no link, no bus).
 * The same texts, so that both pay for the same fonts (the Chinese line
 * brings in a fallback font) and the ratio says what tarvok adds.  It runs on whichever GDK backend GDK_BACKEND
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
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("热键 Alt+V 激活/关闭"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Designed by：Dovrin [Orvanne]"), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
