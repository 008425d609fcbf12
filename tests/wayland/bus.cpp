// bus.cpp - the session bus for the Wayland drivers, over GIO.

#include "bus.h"

#include <time.h>

namespace wl {

GDBusConnection* SessionBus()
{
    // Connects on the first call only; a failed connect leaves nullptr here, which later calls
    // return without trying again.
    static GDBusConnection* pBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return pBus;
}

// The caller owns the returned reply and must unref it. A floating pParams is consumed by the
// call, and *pError is written only on failure.
GVariant* Call(const char* pszName, const std::string& path, const char* pszInterface, const char* pszMethod,
               GVariant* pParams, std::string* pError)
{
    GError* pGError = nullptr;
    GVariant* pReply = g_dbus_connection_call_sync(SessionBus(), pszName, path.c_str(), pszInterface, pszMethod,
                                                   pParams, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                   &pGError);
    if (!pReply) {
        if (pError)
            *pError = pGError->message;
        g_error_free(pGError);
    }
    return pReply;
}

// Asks the bus daemon itself; a name without an owner makes it answer with an error, which ends as
// 0.
pid_t NameOwnerPid(const char* pszName)
{
    GVariant* pReply = g_dbus_connection_call_sync(SessionBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                   g_variant_new("(s)", pszName), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!pReply)
        return 0;
    guint32 pid = 0;
    g_variant_get(pReply, "(u)", &pid);
    g_variant_unref(pReply);
    return pid_t(pid);
}

long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace wl
