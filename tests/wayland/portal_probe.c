/* portal_probe.c - asks a desktop's portals what the portal way relies on,
 * one step at a time, and prints each answer as "key value" lines:
 *
 *   remote_desktop_version N     global_shortcuts_version N
 *   start RESPONSE | asking      restore_token TOKEN (when one came back)
 *   bind RESPONSE                shortcut ID TRIGGER_DESCRIPTION
 *   activated ID                 (after --alt-v, from the desktop)
 *   clicked                      (after --click)
 *
 * Options, in the order they act:
 *   --approve | --revoke   pre-approve remote control for programs without an
 *                          app ID in the permission store (KDE), or take it back
 *   --persist MODE         SelectDevices' persist_mode (0, 1, 2)
 *   --token TOKEN          SelectDevices' restore_token
 *   --bind                 a GlobalShortcuts session binding "toggle" to ALT+V
 *   --alt-v                presses Alt+V through the session's keyboard and
 *                          waits up to 5 s for Activated (needs --bind)
 *   --click                moves the pointer to the output's top-left part,
 *                          then presses and releases the left button
 *   --ask-ms MS            if Start has no answer after MS ms, the desktop
 *                          is asking the user: withdraws the question
 *                          (Request.Close) and prints "start asking"
 * A refused step ends it with status 1 after its line. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PORTAL "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define REMOTE "org.freedesktop.portal.RemoteDesktop"
#define SHORTCUTS "org.freedesktop.portal.GlobalShortcuts"

static GDBusConnection *bus;
static guint32 response;
static GVariant *results;
static gboolean answered;
static char *activated;
static int ask_ms = -1;     /* --ask-ms: how long Start may wait for the user */
#define ASKING 99u          /* request()'s answer when that time ran out */

static void on_signal(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                      const char *name, GVariant *params, gpointer data)
{
    (void)c, (void)sender, (void)path, (void)iface, (void)data;
    if (strcmp(name, "Response") == 0) {
        g_variant_get(params, "(u@a{sv})", &response, &results);
        answered = TRUE;
    } else if (strcmp(name, "Activated") == 0 && !activated) {
        g_variant_get_child(params, 1, "s", &activated);
    }
}

static GVariant *call(const char *dest, const char *path, const char *iface, const char *method,
                      GVariant *params)
{
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, params, NULL,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, NULL, &error);
    if (!reply) {
        printf("error %s %s\n", method, error->message);
        exit(1);
    }
    return reply;
}

static gboolean on_waited_out(gpointer data)
{
    *(gboolean *)data = TRUE;
    return G_SOURCE_REMOVE;
}

/* A portal method whose answer is its Request's Response signal: waits for
 * it (subscribed before calling, as the path is known) and returns the
 * response code; the results are left in `results`. */
static guint32 request(const char *iface, const char *method, GVariant *params, const char *token)
{
    char *sender = g_strdup(g_dbus_connection_get_unique_name(bus) + 1);
    for (char *p = sender; *p; p++)
        if (*p == '.')
            *p = '_';
    char *path = g_strdup_printf(PORTAL_PATH "/request/%s/%s", sender, token);
    guint id = g_dbus_connection_signal_subscribe(bus, PORTAL, "org.freedesktop.portal.Request", "Response",
                                                  path, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, NULL, NULL);
    answered = FALSE;
    g_variant_unref(call(PORTAL, PORTAL_PATH, iface, method, params));
    gboolean waited_out = FALSE;
    guint timer = ask_ms >= 0 && strcmp(method, "Start") == 0 ? g_timeout_add(ask_ms, on_waited_out, &waited_out) : 0;
    while (!answered && !waited_out)
        g_main_context_iteration(NULL, TRUE);
    if (waited_out) {
        g_variant_unref(call(PORTAL, path, "org.freedesktop.portal.Request", "Close", NULL));
        response = ASKING;
    } else if (timer) {
        g_source_remove(timer);
    }
    g_dbus_connection_signal_unsubscribe(bus, id);
    g_free(path);
    g_free(sender);
    return response;
}

static guint32 version(const char *iface)
{
    GVariant *v, *reply = call(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", iface, "version"));
    g_variant_get(reply, "(v)", &v);
    guint32 n = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(reply);
    return n;
}

static char *create_session(const char *iface, const char *token)
{
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
    g_variant_builder_add(&o, "{sv}", "session_handle_token", g_variant_new_string(token));
    if (request(iface, "CreateSession", g_variant_new("(a{sv})", &o), token) != 0) {
        printf("create_session %u\n", response);
        exit(1);
    }
    char *handle = NULL;
    g_variant_lookup(results, "session_handle", "s", &handle);
    return handle;
}

static void notify(const char *session, const char *method, GVariant *args)
{
    /* args is a tuple of the values after the session and its options. */
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_add(&b, "o", session);
    g_variant_builder_add(&b, "@a{sv}", g_variant_new("a{sv}", NULL));
    for (gsize i = 0; i < g_variant_n_children(args); i++)
        g_variant_builder_add_value(&b, g_variant_get_child_value(args, i));
    g_variant_unref(call(PORTAL, PORTAL_PATH, REMOTE, method, g_variant_builder_end(&b)));
    g_variant_unref(args);
}

int main(int argc, char **argv)
{
    const char *token = NULL, *permission = NULL;
    int persist = -1;
    gboolean bind = FALSE, alt_v = FALSE, click = FALSE;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--approve") == 0 || strcmp(argv[i], "--revoke") == 0)
            permission = argv[i] + 2;
        else if (strcmp(argv[i], "--persist") == 0 && i + 1 < argc)
            persist = atoi(argv[++i]);
        else if (strcmp(argv[i], "--token") == 0 && i + 1 < argc)
            token = argv[++i];
        else if (strcmp(argv[i], "--bind") == 0)
            bind = TRUE;
        else if (strcmp(argv[i], "--alt-v") == 0)
            alt_v = bind = TRUE;
        else if (strcmp(argv[i], "--click") == 0)
            click = TRUE;
        else if (strcmp(argv[i], "--ask-ms") == 0 && i + 1 < argc)
            ask_ms = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: portal_probe [--approve|--revoke] [--persist MODE] [--token TOKEN] "
                            "[--bind] [--alt-v] [--click] [--ask-ms MS]\n");
            return 2;
        }
    }
    GError *error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        printf("error bus %s\n", error->message);
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("remote_desktop_version %u\nglobal_shortcuts_version %u\n", version(REMOTE), version(SHORTCUTS));

    /* KDE's backend keeps its answer for programs without an app ID ('')
     * under "remote-desktop" in the table "kde-authorized". */
    if (permission && strcmp(permission, "approve") == 0) {
        const char *yes[] = {"yes", NULL};
        g_variant_unref(call("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                             "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                             g_variant_new("(sbss^as)", "kde-authorized", TRUE, "remote-desktop", "", yes)));
    } else if (permission) {
        g_variant_unref(call("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                             "org.freedesktop.impl.portal.PermissionStore", "DeletePermission",
                             g_variant_new("(sss)", "kde-authorized", "remote-desktop", "")));
    }

    char *remote = create_session(REMOTE, "probe_remote");
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string("probe_select"));
    /* Devices: 1 keyboard, 2 pointer. */
    g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(alt_v ? 3 : 2));
    if (persist >= 0)
        g_variant_builder_add(&o, "{sv}", "persist_mode", g_variant_new_uint32(persist));
    if (token)
        g_variant_builder_add(&o, "{sv}", "restore_token", g_variant_new_string(token));
    if (request(REMOTE, "SelectDevices", g_variant_new("(oa{sv})", remote, &o), "probe_select") != 0) {
        printf("select %u\n", response);
        return 1;
    }
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string("probe_start"));
    if (request(REMOTE, "Start", g_variant_new("(osa{sv})", remote, "", &o), "probe_start") == ASKING)
        printf("start asking\n");
    else
        printf("start %u\n", response);
    const char *restored = NULL;
    if (response == 0 && g_variant_lookup(results, "restore_token", "&s", &restored))
        printf("restore_token %s\n", restored);
    if (response != 0)
        return 1;

    if (bind) {
        char *shortcuts = create_session(SHORTCUTS, "probe_shortcuts");
        g_dbus_connection_signal_subscribe(bus, PORTAL, SHORTCUTS, "Activated", PORTAL_PATH, NULL,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, NULL, NULL);
        GVariantBuilder list, props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Hold the left button"));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string("ALT+V"));
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&list, "(sa{sv})", "toggle", &props);
        g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string("probe_bind"));
        printf("bind %u\n", request(SHORTCUTS, "BindShortcuts",
                                    g_variant_new("(oa(sa{sv})sa{sv})", shortcuts, &list, "", &o), "probe_bind"));
        GVariantIter *bound;
        const char *id;
        GVariant *p;
        if (response == 0 && g_variant_lookup(results, "shortcuts", "a(sa{sv})", &bound)) {
            while (g_variant_iter_loop(bound, "(&s@a{sv})", &id, &p)) {
                const char *trigger = "-";
                g_variant_lookup(p, "trigger_description", "&s", &trigger);
                printf("shortcut %s %s\n", id, trigger);
            }
            g_variant_iter_free(bound);
        }
        if (response != 0)
            return 1;
    }
    if (alt_v) {
        /* evdev codes: Alt 56, V 47. */
        const guint32 keys[][2] = {{56, 1}, {47, 1}, {47, 0}, {56, 0}};
        for (gsize i = 0; i < G_N_ELEMENTS(keys); i++)
            notify(remote, "NotifyKeyboardKeycode", g_variant_new("(iu)", keys[i][0], keys[i][1]));
        gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!activated && g_get_monotonic_time() < end)
            if (!g_main_context_iteration(NULL, FALSE))
                g_usleep(10000);
        printf("activated %s\n", activated ? activated : "-");
    }
    if (click) {
        /* Far past the top-left corner, then a little way in. */
        notify(remote, "NotifyPointerMotion", g_variant_new("(dd)", -5000.0, -5000.0));
        notify(remote, "NotifyPointerMotion", g_variant_new("(dd)", 200.0, 200.0));
        g_usleep(200000);
        notify(remote, "NotifyPointerButton", g_variant_new("(iu)", 272, 1));
        g_usleep(200000);
        notify(remote, "NotifyPointerButton", g_variant_new("(iu)", 272, 0));
        g_usleep(200000);
        printf("clicked\n");
    }
    return 0;
}
