// tarvok_bus.h - tarvok on the session bus: the name that tells copies
// apart, the "toggle" action behind `tarvok --toggle`, and the bus itself.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

// tarvok's reverse-DNS name: its name on the session bus, and towards the
// desktop its app ID, the name of its .desktop file.
const char APP_ID[] = "org.tarvok.Tarvok";

// Where the running copy answers `tarvok --toggle` on the session bus.
const char OBJECT_PATH[] = "/org/tarvok/Tarvok";

// A --toggle to a copy that cannot answer in this time will not be
// answered: say so rather than hang the desktop's key binding.
const int TOGGLE_TIMEOUT_MS = 2000;

// The session bus's address, where GIO itself would look but never
// further; "" if there is none.
std::string session_bus_address();
// The same for tarvok_toggle.cpp, which leaves out the C++ library:
// nullptr if there is none, else g_free it.
gchar* find_session_bus_address();

// The session bus (shared, or a connection of one's own), or nullptr where
// there is none; never one started just to look.  Connects at once.
GDBusConnection* session_bus(bool own_connection);

// The same, asynchronously: DONE gets the shared bus (nullptr if none) on
// the main loop.  Its connecting overlaps whatever runs meanwhile.
void session_bus_async(std::function<void(GDBusConnection* bus)> done);

// tarvok's name on a bus, with the "toggle" action that `tarvok --toggle`
// calls; ON_TOGGLE runs on the main loop for each call.
class BusName
{
public:
    BusName(GDBusConnection* bus, std::function<void()> on_toggle);
    ~BusName();     // gives the name and the action back

    BusName(const BusName&) = delete;
    BusName& operator=(const BusName&) = delete;

    // Asks for the name.  DONE(true) once we have it, DONE(false) if
    // another tarvok has it (that copy answers --toggle); on the main loop.
    void claim(std::function<void(bool owned)> done);
    // The name is ours already (request_name): answers --toggle.
    void adopt();

private:
    void export_actions();
    static void on_acquired(GDBusConnection*, const char*, gpointer data);
    static void on_lost(GDBusConnection*, const char*, gpointer data);
    static void on_toggle_action(GSimpleAction*, GVariant*, gpointer data);

    GDBusConnection* bus_;
    std::function<void()> on_toggle_;
    std::function<void(bool)> claimed_;
    guint actions_id_ = 0;
    guint owner_id_ = 0;
};

// Asks for tarvok's name on BUS, waiting (briefly) for the answer; true if
// it is ours, or if the bus could not say (then nothing tells copies
// apart anyway).  For a thread that has no main loop to wait on.
bool request_name(GDBusConnection* bus);

// `tarvok --toggle` (tarvok_toggle.cpp): asks the running copy to toggle.
// Returns the exit status, having said why on failure.
int toggle_running_copy();
