/* reference_portal.c - what tarvok's portal way is measured against: the
 * same job through xdg-desktop-portal in bare GIO and nothing else.  Its
 * app ID (tarvok's) told first; a RemoteDesktop session with a pointer
 * only, then a GlobalShortcuts session
 * (shortcut "toggle", preferred trigger ALT+V, the same session token every
 * run so that the desktop keeps one binding); each Activated toggles the
 * left button (evdev 272).  No window.
 *
 * Prints "ready" once both sessions stand, and "toggle press|release" after
 * each call.  SIGTERM, SIGINT and SIGHUP release a held button and end it
 * (status 0); the portal closing a session ends it with status 1, the hold
 * forgotten.  Errors: one line "reference_portal: ..." and status 1. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

#define PORTAL_NAME "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define REMOTE_DESKTOP "org.freedesktop.portal.RemoteDesktop"
#define GLOBAL_SHORTCUTS "org.freedesktop.portal.GlobalShortcuts"
#define BTN_LEFT 272
#define POINTER_DEVICE 2
#define SESSION_TOKEN "tarvok_reference"
#define APP_ID "org.tarvok.Tarvok"

typedef struct {
    GDBusConnection *bus;
    GMainLoop *loop;
    char *remote;    /* RemoteDesktop session handle */
    char *shortcuts; /* GlobalShortcuts session handle */
    gboolean held;
    int status;
    /* The answer a request is waiting for. */
    gboolean answered;
    guint32 response;
    GVariant *results;
} Reference;

static void on_response(GDBusConnection *bus, const char *sender, const char *path, const char *iface,
                        const char *signal, GVariant *params, gpointer data)
{
    Reference *r = data;
    (void)bus, (void)sender, (void)path, (void)iface, (void)signal;
    g_variant_get(params, "(u@a{sv})", &r->response, &r->results);
    r->answered = TRUE;
}

/* Calls a portal method that answers with a Request's Response signal and
 * waits for it; the results (to unref), or NULL after an error printed.
 * A response other than 0 is an error unless the results carry LISTED
 * (GNOME answers an approved BindShortcuts with 2 and the shortcuts). */
static GVariant *request(Reference *r, const char *iface, const char *method, GVariant *params,
                         const char *token, const char *listed)
{
    /* The request's path is known before the call: subscribe first, so
     * that a quick answer is not missed. */
    char *sender = g_strdup(g_dbus_connection_get_unique_name(r->bus) + 1);
    for (char *p = sender; *p; p++)
        if (*p == '.')
            *p = '_';
    char *path = g_strdup_printf(PORTAL_PATH "/request/%s/%s", sender, token);
    guint id = g_dbus_connection_signal_subscribe(r->bus, PORTAL_NAME, "org.freedesktop.portal.Request",
                                                  "Response", path, NULL, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_response, r, NULL);
    r->answered = FALSE;
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_sync(r->bus, PORTAL_NAME, PORTAL_PATH, iface, method, params,
                                                  NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    while (reply && !r->answered)
        g_main_context_iteration(NULL, TRUE);
    g_dbus_connection_signal_unsubscribe(r->bus, id);
    g_free(path);
    g_free(sender);
    if (!reply) {
        fprintf(stderr, "reference_portal: %s: %s\n", method, error->message);
        g_error_free(error);
        return NULL;
    }
    g_variant_unref(reply);
    GVariant *list = listed && r->response != 0 ? g_variant_lookup_value(r->results, listed, NULL) : NULL;
    if (list)
        g_variant_unref(list);
    else if (r->response != 0) {
        fprintf(stderr, "reference_portal: %s answered %u\n", method, r->response);
        g_variant_unref(r->results);
        return NULL;
    }
    return r->results;
}

static GVariant *session_options(const char *token, const char *session_token)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token));
    g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(session_token));
    return g_variant_builder_end(&b);
}

static char *session_handle(GVariant *results)
{
    char *handle = NULL;
    if (!g_variant_lookup(results, "session_handle", "s", &handle))
        g_variant_lookup(results, "session_handle", "o", &handle);
    g_variant_unref(results);
    return handle;
}

static void press(Reference *r, gboolean down)
{
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_sync(
        r->bus, PORTAL_NAME, PORTAL_PATH, REMOTE_DESKTOP, "NotifyPointerButton",
        g_variant_new("(oa{sv}iu)", r->remote, NULL, BTN_LEFT, down ? 1u : 0u), NULL,
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    if (!reply) {
        fprintf(stderr, "reference_portal: NotifyPointerButton: %s\n", error->message);
        g_error_free(error);
        return;
    }
    g_variant_unref(reply);
    printf("toggle %s\n", down ? "press" : "release");
    fflush(stdout);
}

static void on_activated(GDBusConnection *bus, const char *sender, const char *path, const char *iface,
                         const char *signal, GVariant *params, gpointer data)
{
    Reference *r = data;
    const char *session, *id;
    (void)bus, (void)sender, (void)path, (void)iface, (void)signal;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, NULL, NULL);
    if (strcmp(session, r->shortcuts) != 0 || strcmp(id, "toggle") != 0)
        return;
    r->held = !r->held;
    press(r, r->held);
}

static void release_and_quit(Reference *r, int status)
{
    if (r->held) {
        r->held = FALSE;
        press(r, FALSE);
    }
    r->status = status;
    g_main_loop_quit(r->loop);
}

static void on_closed(GDBusConnection *bus, const char *sender, const char *path, const char *iface,
                      const char *signal, GVariant *params, gpointer data)
{
    Reference *r = data;
    (void)bus, (void)sender, (void)iface, (void)signal, (void)params;
    /* The session is gone with whatever it held: nothing to release. */
    fprintf(stderr, "reference_portal: the portal closed %s\n", path);
    r->held = FALSE;
    release_and_quit(r, 1);
}

static gboolean on_signal(gpointer data)
{
    release_and_quit(data, 0);
    return G_SOURCE_REMOVE;
}

int main(void)
{
    Reference r = {0};
    GError *error = NULL;
    r.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!r.bus) {
        fprintf(stderr, "reference_portal: %s\n", error->message);
        return 1;
    }
    r.loop = g_main_loop_new(NULL, FALSE);

    /* The app ID first, as tarvok tells it (GNOME binds no shortcut for a
     * program without one); portals before 1.19 have no registry, and a
     * portal that finds no desktop file of that name refuses: either way
     * it goes on without. */
    GVariant *registered = g_dbus_connection_call_sync(
        r.bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(sa{sv})", APP_ID, NULL), NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
    if (registered)
        g_variant_unref(registered);

    GVariant *results = request(&r, REMOTE_DESKTOP, "CreateSession",
                                g_variant_new("(@a{sv})", session_options("ref_rd1", "ref_rd")), "ref_rd1", NULL);
    if (!results || !(r.remote = session_handle(results)))
        return 1;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string("ref_rd2"));
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(POINTER_DEVICE));
    if (!(results = request(&r, REMOTE_DESKTOP, "SelectDevices", g_variant_new("(oa{sv})", r.remote, &b),
                            "ref_rd2", NULL)))
        return 1;
    g_variant_unref(results);
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string("ref_rd3"));
    if (!(results = request(&r, REMOTE_DESKTOP, "Start", g_variant_new("(osa{sv})", r.remote, "", &b),
                            "ref_rd3", NULL)))
        return 1;
    g_variant_unref(results);

    /* The shortcut goes in CreateSession's "shortcuts" as well as through
     * BindShortcuts: KDE 5.27 registers it only from the former. */
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_open(&list, G_VARIANT_TYPE("(sa{sv})"));
    g_variant_builder_add(&list, "s", "toggle");
    g_variant_builder_open(&list, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&list, "{sv}", "description", g_variant_new_string("Hold or release the left button"));
    g_variant_builder_add(&list, "{sv}", "preferred_trigger", g_variant_new_string("ALT+V"));
    g_variant_builder_close(&list);
    g_variant_builder_close(&list);
    GVariant *shortcuts = g_variant_ref_sink(g_variant_builder_end(&list));
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string("ref_gs1"));
    g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(SESSION_TOKEN));
    g_variant_builder_add(&b, "{sv}", "shortcuts", shortcuts);
    if (!(results = request(&r, GLOBAL_SHORTCUTS, "CreateSession", g_variant_new("(a{sv})", &b), "ref_gs1", NULL)) ||
        !(r.shortcuts = session_handle(results)))
        return 1;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string("ref_gs2"));
    if (!(results = request(&r, GLOBAL_SHORTCUTS, "BindShortcuts",
                            g_variant_new("(o@a(sa{sv})sa{sv})", r.shortcuts, shortcuts, "", &b), "ref_gs2", "shortcuts")))
        return 1;
    g_variant_unref(results);
    g_variant_unref(shortcuts);

    g_dbus_connection_signal_subscribe(r.bus, PORTAL_NAME, GLOBAL_SHORTCUTS, "Activated", PORTAL_PATH, NULL,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_activated, &r, NULL);
    g_dbus_connection_signal_subscribe(r.bus, PORTAL_NAME, "org.freedesktop.portal.Session", "Closed",
                                       r.remote, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &r, NULL);
    g_dbus_connection_signal_subscribe(r.bus, PORTAL_NAME, "org.freedesktop.portal.Session", "Closed",
                                       r.shortcuts, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &r, NULL);
    g_unix_signal_add(SIGTERM, on_signal, &r);
    g_unix_signal_add(SIGINT, on_signal, &r);
    g_unix_signal_add(SIGHUP, on_signal, &r);
    printf("ready\n");
    fflush(stdout);
    g_main_loop_run(r.loop);
    return r.status;
}
