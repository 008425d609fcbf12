// tarvok_portal.h - the portal way (tarvok_portal.cpp): Alt+V from the
// GlobalShortcuts portal, the button through the RemoteDesktop portal.
#pragma once

#include "tarvok_way.h"

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// How telling the portal our app ID (the name of tarvok's .desktop file)
// went, over every portal instance met so far.
struct AppId
{
    bool registered = false;    // some instance took it
    bool refused = false;       // a portal with a registry did not take it
    std::string why;            // what that portal said
};

// The portal way's first steps, begun on a thread of its own while GTK
// starts (GTK's start-up is the longest part of tarvok's, and these are
// some five round trips through the portal): the session bus, tarvok's
// name on it, and, for the copy that gets the name, the button's session,
// for which the desktop may ask the user (Alt+V comes after, on the main
// loop).  Where the desktop keeps its yes from an earlier start, it asks
// nobody: the session is left to the way, to open once the window shows.
// The thread keeps a main context of its own and touches nothing of the
// main loop's; DONE runs on the main loop once it is through.
// Destroying it cuts the thread short (withdrawing a question still
// asked) and waits for it.
class PortalStart
{
public:
    explicit PortalStart(std::function<void()> done);
    ~PortalStart();

    PortalStart(const PortalStart&) = delete;
    PortalStart& operator=(const PortalStart&) = delete;

    // Once DONE ran: the session bus (nullptr if there is none), and
    // whether tarvok's name on it is ours (else another copy runs).
    GDBusConnection* bus() const { return bus_; }
    bool owns_name() const { return owns_name_; }
    // Whether the desktop keeps its yes (the session is then the way's).
    bool permission_kept() const { return permission_kept_; }

    // The portal way, carrying on from what the thread did; it says
    // failed (handing over) if the portal offers no remote desktop.
    std::unique_ptr<HoldWay> open_way();

private:
    void run();
    static gboolean on_done(gpointer data);

    std::function<void()> done_;
    std::string address_;       // the session bus's, "" if none
    GMainContext* context_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    // Written by the thread, read once done.
    GDBusConnection* bus_ = nullptr;
    bool owns_name_ = false;
    bool permission_kept_ = false;
    bool asked_ = false;        // it asked the desktop for a session
    guint32 response_ = 0;
    std::string session_;       // granted: the session's handle, until adopted
    std::string why_;
    AppId app_id_;
};

// Lets the left button go through a RemoteDesktop session of its own, on a
// connection of its own, for when the process that pressed it is gone (the
// desktop shares one virtual pointer between sessions).  Waits for the
// portal up to TIMEOUT_MS (it may be starting again); may ask the user
// where the desktop asks for every session.  Returns false, with why, if
// it could not.
bool release_portal_button_from_new_session(int timeout_ms, std::string& why);
