// tarvok_way.h - a way of hearing Alt+V and pressing the left button.
//
// tarvok has one per kind of desktop session, each in a file of its own:
// the desktop portals (tarvok_portal.cpp: GlobalShortcuts for Alt+V,
// RemoteDesktop for the button), wlroots (tarvok_wlr.cpp: the desktop's
// binding of `tarvok --toggle`, a virtual pointer for the button) and X11
// (tarvok_x11.cpp: a key grab on the X root, XTEST for the button).
// Start-up (tarvok_startup.cpp) tries them in that order and never learns
// more of a way than is here.  Whichever it is, a guardian
// (tarvok_guardian.h) follows the hold, to let go in tarvok's stead if
// tarvok dies holding.
//
// A way tells start-up what happens through WayEvents, always from the
// main loop and never while it holds its lock: a failure found on another
// thread, or under the lock, is posted to the main loop first.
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
    enum Kind { X11, PORTAL, WLR } kind;
    std::string display;    // X11, WLR: the X or Wayland display it presses on
};

// What Alt+V does for a way that has started.
enum class AltV {
    BOUND,      // reaches toggle()
    TAKEN,      // another program holds it (or another tarvok)
    UNBOUND,    // the desktop did not bind it (the user said no, say); the
                // way has said why on stderr, and what to do instead
    UNOFFERED,  // the desktop gives programs no shortcuts; the way has said
                // on stderr how to bind `tarvok --toggle` instead
};

// What a way tells start-up, on the main loop.
struct WayEvents
{
    // It can press the button now (the desktop has said yes where it
    // asks): the window can show.  Once only.
    std::function<void()> started;
    // Runs WORK once the desktop has drawn tarvok's window (or a second
    // after started, at the latest), unless the way has gone by then: for
    // what a way asks of the desktop that can wait, so that the desktop's
    // work on it does not hold the window back.
    std::function<void(std::function<void()> work)> after_drawn;
    // What Alt+V does, once known (after started, or just before it).
    std::function<void(AltV)> alt_v;
    // It could not start.  HAND_OVER: the next way may serve (the desktop
    // does not offer what it needs); else the user said no, and tarvok
    // ends with a message.  At most once, and then nothing more.
    std::function<void(const std::string& why, bool hand_over)> failed;
    // It lost the desktop and is getting it back, or (BACK) has it back:
    // WHAT is one line for stderr.
    std::function<void(const std::string& what, bool back)> recovering;
    // It stopped working for good after it started, the button let go
    // where it could; tarvok says why and ends with status 1.
    std::function<void(const std::string& why)> lost;
};

class HoldWay
{
public:
    virtual ~HoldWay() = default;

    // Starts the way: asks the desktop for what it needs, telling EVENTS
    // how it goes.  With TAKE_ALT_V false (another tarvok runs and keeps
    // Alt+V) it asks for nothing and says AltV::TAKEN.
    virtual void start(WayEvents events, bool take_alt_v) = 0;

    // Alt+V: presses the left button if it is up, releases it if held.
    // The hold may be changed from more than one thread (the X11 way reads
    // its keys on a thread of its own), one change at a time.
    void toggle()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ending_)
            HoldToggle(state_, set_button_of, this);
    }

    // Releases the button if Alt+V left it held, and waits (briefly) until
    // the release has gone out: tarvok ends next, and an Alt+V that comes
    // meanwhile (to the X11 way's own thread) presses nothing.  Where the
    // way cannot release now, the hold stays "held" for the guardian.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            HoldRelease(state_, set_button_of, this);
        }
        finish();
    }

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
    // called with the hold locked.  It must not call back into tarvok.
    // Returns false if it is known not to have gone out: a release that
    // did not is not told as one (the guardian may still let go).
    virtual bool set_button(int button) = 0;

    // Returns once everything sent so far has reached the desktop.
    virtual void finish() {}

    // True once release() began: tarvok is ending.  For set_button(),
    // which runs with the hold locked already.
    bool ending_locked() const { return ending_; }

    // Releases the button as Alt+V would, if the hold says held; returns
    // whether it did.
    bool let_go()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != HOLD_HELD || ending_)
            return false;
        HoldRelease(state_, set_button_of, this);
        return true;
    }

    // The button is up whatever we sent (the desktop let it go, or we did
    // through another session).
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
        bool sent = way->set_button(button);
        if (button == HOLD_BUTTON_UP && sent)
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

// Runs WORK on the default main context's next turn: how a way tells
// start-up of something it found on another thread or under its lock.
void post_to_main_loop(std::function<void()> work);

// The X11 way, on the X display that GTK has opened.  Returns nullptr, with
// one line in why, if it cannot press the button there.
std::unique_ptr<HoldWay> open_x11_way(std::string& why);

// Lets the left button go on the X display DISPLAY through a connection of
// its own (XTEST), for when the process that pressed it is gone: the server
// keeps a button that a dead client pressed down for every client.  Returns
// false, with why, if it could not.
bool release_x11_button(const std::string& display, std::string& why);

// The wlroots way, on the Wayland display tarvok runs on.  Returns
// nullptr, with one line in why, if the compositor offers no virtual
// pointer (it is no wlroots desktop) or cannot be reached.
std::unique_ptr<HoldWay> open_wlr_way(std::string& why);

// Lets the left button go on the Wayland display DISPLAY through a virtual
// pointer of its own, for when the process that pressed it is gone:
// wlroots keeps the seat's button down, and a release from any virtual
// pointer clears it.  Returns false, with why, if it could not.
bool release_wlr_button(const std::string& display, std::string& why);
