// tarvok_toggle.cpp - `tarvok --toggle`, and where the session bus is.
//
// Part of the tarvok program itself (tarvok_main.cpp), which must start
// quickly: plain GIO, nothing from the C++ library.

#include "tarvok_bus.h"

#include <stdio.h>

// Never further than GIO's own places: with neither there it would
// autolaunch a bus (dbus-launch, tied to the X display) that outlives
// tarvok, only for tarvok to find no other copy on it.
gchar* find_session_bus_address()
{
    const char* variable = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (variable && *variable)
        return g_strdup(variable);
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    gchar* address = nullptr;
    if (g_file_test(socket, G_FILE_TEST_EXISTS)) {
        gchar* escaped = g_dbus_address_escape_value(socket);
        address = g_strconcat("unix:path=", escaped, nullptr);
        g_free(escaped);
    }
    g_free(socket);
    return address;
}

int toggle_running_copy()
{
    gchar* address = find_session_bus_address();
    GDBusConnection* bus = address ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    g_free(address);
    if (!bus) {
        fprintf(stderr, "tarvok: no session bus, so no running tarvok to toggle\n");
        return 1;
    }
    // org.gtk.Actions.Activate("toggle", no parameter, no platform data)
    GVariant* no_parameter = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    GVariant* no_platform_data = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, APP_ID, OBJECT_PATH, "org.gtk.Actions", "Activate",
        g_variant_new("(s@av@a{sv})", "toggle", no_parameter, no_platform_data), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, TOGGLE_TIMEOUT_MS, nullptr, &error);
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
