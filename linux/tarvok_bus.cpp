// tarvok_bus.cpp - tarvok on the session bus (see tarvok_bus.h).

#include "tarvok_bus.h"

#include <string>

// Looks up the session bus, connects to it at once or through the main loop, and keeps a name
// there together with a toggle action. Both ways of connecting check the address first and give
// nullptr when there is none. A BusName either claims the name itself or adopts one that
// request_name has already won on the same connection. GLib's callbacks get the BusName as a raw
// pointer, so it must stay alive while they are registered.
std::string session_bus_address()
{
    gchar* found = find_session_bus_address();
    std::string address = found ? found : "";
    g_free(found);
    return address;
}

GDBusConnection* session_bus(bool own_connection)
{
    std::string address = session_bus_address();
    if (address.empty())
        return nullptr;
    if (!own_connection)
        return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message-bus flag makes GIO send the opening Hello, without which the bus gives the
    // connection no unique name and accepts no other calls.
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

void session_bus_async(std::function<void(GDBusConnection* bus)> done)
{
    // This heap copy outlives the call; whichever callback below runs frees it after using it
    // once.
    auto* pending = new std::function<void(GDBusConnection*)>(std::move(done));
    if (session_bus_address().empty()) {
        // Without a bus the answer is still queued for the main loop, so done is not called from
        // inside this function.
        g_idle_add([](gpointer data) -> gboolean {
            auto* done = static_cast<std::function<void(GDBusConnection*)>*>(data);
            (*done)(nullptr);
            delete done;
            return G_SOURCE_REMOVE;
        }, pending);
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<std::function<void(GDBusConnection*)>*>(data);
        // The reference returned here passes to done; nothing in this function drops it.
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        (*done)(bus);
        delete done;
    }, pending);
}

BusName::BusName(GDBusConnection* bus, std::function<void()> on_toggle)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), on_toggle_(std::move(on_toggle))
{
}

BusName::~BusName()
{
    // The name goes before the action, so nobody finds the name with nothing behind it.
    if (owner_id_)
        g_bus_unown_name(owner_id_);
    if (actions_id_)
        g_dbus_connection_unexport_action_group(bus_, actions_id_);
    g_object_unref(bus_);
}

void BusName::claim(std::function<void(bool owned)> done)
{
    claimed_ = std::move(done);
    export_actions();
    owner_id_ = g_bus_own_name_on_connection(bus_, APP_ID, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                                             on_lost, this, nullptr);
}

void BusName::adopt()
{
    export_actions();
}

// The toggle action, answered on the main loop.
void BusName::export_actions()
{
    GSimpleActionGroup* actions = g_simple_action_group_new();
    GSimpleAction* toggle = g_simple_action_new("toggle", nullptr);
    g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle_action), this);
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(toggle));
    // The group holds its own reference to the action, so the local one can go.
    g_object_unref(toggle);
    // The action first, so that whoever finds the name finds it too.
    actions_id_ = g_dbus_connection_export_action_group(bus_, OBJECT_PATH, G_ACTION_GROUP(actions), nullptr);
    g_object_unref(actions);
}

bool request_name(GDBusConnection* bus)
{
    // With DO_NOT_QUEUE, a name held by another connection gives reply 3, not 1, so the result is
    // false and no place in the queue is kept.
    const guint32 DO_NOT_QUEUE = 4, PRIMARY_OWNER = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", APP_ID, DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        TOGGLE_TIMEOUT_MS, nullptr, nullptr);
    if (!reply)
        return true;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == PRIMARY_OWNER;
}

void BusName::on_acquired(GDBusConnection*, const char*, gpointer data)
{
    auto* name = static_cast<BusName*>(data);
    if (auto done = std::move(name->claimed_))
        done(true);
}

void BusName::on_lost(GDBusConnection*, const char*, gpointer data)
{
    auto* name = static_cast<BusName*>(data);
    // Another copy has it: this one answers nothing.
    if (name->actions_id_)
        g_dbus_connection_unexport_action_group(name->bus_, name->actions_id_);
    // Zero tells the destructor that the export is already withdrawn.
    name->actions_id_ = 0;
    if (auto done = std::move(name->claimed_))
        done(false);
}

void BusName::on_toggle_action(GSimpleAction*, GVariant*, gpointer data)
{
    static_cast<BusName*>(data)->on_toggle_();
}
