/* reference_toggle.c - what `tarvok --toggle` is measured against: the same
 * D-Bus call in bare GIO and nothing else.
 *
 *   reference_toggle [NAME]
 *
 * Activates the "toggle" action that the owner of NAME (default
 * org.tarvok.Tarvok, the running tarvok) exports at tarvok's path on the
 * session bus, with the flags and time limit tarvok uses.  Status 0 once
 * the call is answered; else one line "reference_toggle: ..." and status 1. */
#include <gio/gio.h>
#include <stdio.h>

#define DEFAULT_NAME "org.tarvok.Tarvok"
#define OBJECT_PATH "/org/tarvok/Tarvok"
#define TIMEOUT_MS 2000

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : DEFAULT_NAME;
    GError *error = NULL;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "reference_toggle: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    GVariant *reply = g_dbus_connection_call_sync(bus, name, OBJECT_PATH, "org.gtk.Actions", "Activate",
                                                  g_variant_new_parsed("('toggle', @av [], @a{sv} {})"), NULL,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, TIMEOUT_MS, NULL, &error);
    g_object_unref(bus);
    if (!reply) {
        fprintf(stderr, "reference_toggle: %s: %s\n", name, error->message);
        g_error_free(error);
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}
