// tarvok_way.h - a way of hearing Alt+V and pressing the left button.
//
// tarvok has one per kind of desktop session, each in a file of its own:
// X11 (tarvok_x11.cpp: a key grab on the X root, XTEST for the button) and
// the desktop portals (tarvok_portal.cpp: GlobalShortcuts for Alt+V,
// RemoteDesktop for the button).
// The window uses only what is here and never learns which way it has.
// Whichever it is, a guardian (tarvok_guardian.h) follows the hold, to let
// go in tarvok's stead if tarvok dies holding.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "HoldToggle.h"

// How another process can let go of the button that a way pressed: what
// tarvok's guardian is started with.
struct GuardTarget
{
    enum Kind { X11, PORTAL } kind;
    std::string display;    // X11: the X display the way presses on
};

class HoldWay
{
public:
    virtual ~HoldWay() = default;

    // Takes Alt+V, so that each press calls toggle().  Returns false if
    // another program holds it; toggle() still works then.  The portal
    // way's is called only by the copy of tarvok with the bus name (it
    // answers `tarvok --toggle`); the X11 grab itself tells copies apart.
    virtual bool grab_alt_v() = 0;

    // Does the slow part of grab_alt_v(), before it (the portal way asks
    // the desktop for its sessions), so that it overlaps GTK's start-up:
    // tarvok calls it on a start-up thread with a main context of that
    // thread's own, and nothing else of the way meanwhile; grab_alt_v()
    // then finishes on the main thread.  Gives up once STOP is cancelled.
    virtual void prepare_alt_v(GCancellable* stop) { (void)stop; }

    // Alt+V: presses the left button if it is up, releases it if held.
    // The hold may be changed from more than one thread (the X11 way reads
    // its keys on a thread of its own), one change at a time.
    void toggle()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ending_)
            HoldToggle(state_, set_button_of, this);
    }

    // Releases the button if Alt+V left it held, and waits until the
    // release has gone out: tarvok ends next, and an Alt+V that comes
    // meanwhile (to the X11 way's own thread) presses nothing.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            HoldRelease(state_, set_button_of, this);
        }
        finish();
    }

    // Told, from the main loop, when the way stops working for good (the
    // desktop ended its session, say).  If the button went with it, the
    // hold is forgotten first.
    std::function<void(const std::string& why)> on_lost;

    // Tells on_hold the hold as it is now, then each change of it: true
    // before a press goes out, false once a release has gone (or the hold
    // is forgotten), so that it never takes the button for up while it may
    // be down.  on_hold is called on whichever thread changed the hold.
    void follow_hold(std::function<void(bool held)> on_hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        on_hold_ = std::move(on_hold);
        on_hold_(state_ == HOLD_HELD);
    }

    // How the guardian lets go for this way.
    virtual GuardTarget guard_target() const = 0;

protected:
    // Presses (HOLD_BUTTON_DOWN) or releases (HOLD_BUTTON_UP) the button;
    // called with the hold locked.
    virtual void set_button(int button) = 0;

    // Returns once everything sent so far has reached the desktop.
    virtual void finish() {}

    // The button is up whatever we sent (the desktop let it go).
    void forget_hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = HOLD_RELEASED;
        tell_hold(false);
    }

private:
    static void set_button_of(void* data, int button)
    {
        auto* way = static_cast<HoldWay*>(data);
        if (button == HOLD_BUTTON_DOWN)
            way->tell_hold(true);
        way->set_button(button);
        if (button == HOLD_BUTTON_UP)
            way->tell_hold(false);
    }

    void tell_hold(bool held)
    {
        if (on_hold_)
            on_hold_(held);
    }

    std::mutex mutex_;              // the hold: state_, ending_ and on_hold_
    int state_ = HOLD_RELEASED;
    bool ending_ = false;           // released for good
    std::function<void(bool held)> on_hold_;
};

// The X11 way, on the X display that GTK has opened.  Returns nullptr, with
// one line in why, if it cannot press the button there.
std::unique_ptr<HoldWay> open_x11_way(std::string& why);

// The portal way, which needs no GTK.  Returns nullptr, with one line in
// why, if the portal cannot press the button.  It asks the desktop for
// nothing until prepare_alt_v().
std::unique_ptr<HoldWay> open_portal_way(std::string& why);

// Lets the left button go through a RemoteDesktop session of its own, on a
// connection of its own, for when the process that pressed it is gone (the
// desktop shares one virtual pointer between sessions).  May ask the user
// where the desktop asks for every session.  Returns false, with why, if
// it could not.
bool release_portal_button_from_new_session(std::string& why);

// Lets the left button go on the X display DISPLAY through a connection of
// its own (XTEST), for when the process that pressed it is gone: the server
// keeps a button that a dead client pressed down for every client.  Returns
// false, with why, if it could not.
bool release_x11_button(const std::string& display, std::string& why);

// The session bus (shared, or a connection of one's own), or nullptr where
// there is none; never one started just to look.
GDBusConnection* session_bus(bool own_connection);
