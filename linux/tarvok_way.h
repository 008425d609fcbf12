// tarvok_way.h - a way of hearing Alt+V and pressing the left button.
//
// tarvok has one per kind of desktop session, each in a file of its own:
// X11 (tarvok_x11.cpp: a key grab on the X root, XTEST for the button).
// The window uses only what is here and never learns which way it has.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "HoldToggle.h"

class HoldWay
{
public:
    virtual ~HoldWay() = default;

    // Takes Alt+V, so that each press calls toggle().  Returns false if
    // another program holds it; toggle() still works then.
    virtual bool grab_alt_v() = 0;

    // Alt+V: presses the left button if it is up, releases it if held.
    void toggle() { HoldToggle(state_, set_button_of, this); }

    // Releases the button if Alt+V left it held, and waits until the
    // release has gone out: tarvok ends next.
    void release()
    {
        HoldRelease(state_, set_button_of, this);
        finish();
    }

    // Told, from the main loop, when the way stops working for good (the
    // desktop ended its session, say).  The hold is forgotten first.
    std::function<void(const std::string& why)> on_lost;

protected:
    // Presses (HOLD_BUTTON_DOWN) or releases (HOLD_BUTTON_UP) the button.
    virtual void set_button(int button) = 0;

    // Returns once everything sent so far has reached the desktop.
    virtual void finish() {}

    // The button is up whatever we sent (the desktop let it go).
    void forget_hold() { state_ = HOLD_RELEASED; }

private:
    static void set_button_of(void* way, int button)
    {
        static_cast<HoldWay*>(way)->set_button(button);
    }

    int state_ = HOLD_RELEASED;
};

// The X11 way, on the X display that GTK has opened.  Returns nullptr, with
// one line in why, if it cannot press the button there.
std::unique_ptr<HoldWay> open_x11_way(std::string& why);
