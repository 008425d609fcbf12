/* reference_wlr.c - what tarvok's wlroots way is measured against: the
 * same job in bare C, nothing else.
 *
 *   reference_wlr [NAME]
 *
 * Owns NAME on the session bus (default org.tarvok.Reference: not tarvok's,
 * so that the two never meet) and exports a "toggle" action at tarvok's
 * path, which the bare caller (bench/linux/reference_toggle NAME), bound
 * to Alt+V, activates; each toggle presses or releases the left button
 * (evdev 272) through a zwlr_virtual_pointer_v1 on a Wayland connection of
 * its own (button, frame, flushed at once, as tarvok does).  No window.
 *
 * Prints "ready" once it has the pointer and the name.  SIGTERM, SIGINT
 * and SIGHUP release a held button and end it (status 0).  Errors: one
 * line "reference_wlr: ..." and status 1. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#define DEFAULT_NAME "org.tarvok.Reference"
#define OBJECT_PATH "/org/tarvok/Tarvok"
#define BTN_LEFT 272

typedef struct {
    struct wl_display *display;
    struct zwlr_virtual_pointer_manager_v1 *manager;
    struct zwlr_virtual_pointer_v1 *pointer;
    GMainLoop *loop;
    gboolean held;
    int status;
} Reference;

static void on_global(void *data, struct wl_registry *registry, uint32_t id, const char *interface,
                      uint32_t version)
{
    Reference *r = data;
    (void)version;
    if (!r->manager && strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        r->manager = wl_registry_bind(registry, id, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t id)
{
    (void)data, (void)registry, (void)id;
}

static void button(Reference *r, gboolean down)
{
    zwlr_virtual_pointer_v1_button(r->pointer, (uint32_t)(g_get_monotonic_time() / 1000), BTN_LEFT,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(r->pointer);
    wl_display_flush(r->display);
}

static void on_toggle(GSimpleAction *action, GVariant *parameter, gpointer data)
{
    Reference *r = data;
    (void)action, (void)parameter;
    r->held = !r->held;
    button(r, r->held);
}

static void quit(Reference *r, int status)
{
    r->status = status;
    g_main_loop_quit(r->loop);
}

/* Whatever the compositor sends is read, so that it never piles up. */
static gboolean on_wayland(gint fd, GIOCondition condition, gpointer data)
{
    Reference *r = data;
    (void)fd, (void)condition;
    if (wl_display_dispatch(r->display) >= 0)
        return G_SOURCE_CONTINUE;
    fprintf(stderr, "reference_wlr: the compositor closed the connection\n");
    quit(r, 1);
    return G_SOURCE_REMOVE;
}

static gboolean on_end(gpointer data)
{
    Reference *r = data;
    if (r->held) {
        r->held = FALSE;
        button(r, FALSE);
        /* Sent and handled before the connection goes. */
        wl_display_roundtrip(r->display);
    }
    quit(r, 0);
    return G_SOURCE_CONTINUE;
}

static void on_acquired(GDBusConnection *bus, const char *name, gpointer data)
{
    (void)bus, (void)name, (void)data;
    printf("ready\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const char *name, gpointer data)
{
    (void)bus;
    fprintf(stderr, "reference_wlr: cannot own %s on the session bus\n", name);
    quit(data, 1);
}

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : DEFAULT_NAME;
    Reference r = {0};

    r.display = wl_display_connect(NULL);
    if (!r.display) {
        fprintf(stderr, "reference_wlr: cannot connect to the Wayland display\n");
        return 1;
    }
    static const struct wl_registry_listener listener = {on_global, on_global_remove};
    struct wl_registry *registry = wl_display_get_registry(r.display);
    wl_registry_add_listener(registry, &listener, &r);
    wl_display_roundtrip(r.display);
    if (!r.manager) {
        fprintf(stderr, "reference_wlr: the compositor offers no zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    /* The default seat, where the player's keys and mouse are. */
    r.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(r.manager, NULL);
    if (wl_display_roundtrip(r.display) < 0) {
        fprintf(stderr, "reference_wlr: the compositor closed the connection\n");
        return 1;
    }

    GError *error = NULL;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "reference_wlr: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    GSimpleActionGroup *actions = g_simple_action_group_new();
    GSimpleAction *toggle = g_simple_action_new("toggle", NULL);
    g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle), &r);
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(toggle));
    /* The action before the name: whoever finds the name finds it. */
    if (!g_dbus_connection_export_action_group(bus, OBJECT_PATH, G_ACTION_GROUP(actions), &error)) {
        fprintf(stderr, "reference_wlr: cannot export the action: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired, on_lost, &r, NULL);

    r.loop = g_main_loop_new(NULL, FALSE);
    g_unix_fd_add(wl_display_get_fd(r.display), G_IO_IN | G_IO_HUP | G_IO_ERR, on_wayland, &r);
    g_unix_signal_add(SIGTERM, on_end, &r);
    g_unix_signal_add(SIGINT, on_end, &r);
    g_unix_signal_add(SIGHUP, on_end, &r);
    g_main_loop_run(r.loop);
    return r.status;
}
