// HoldToggle.cpp - the Alt+V hold's two states.

#include "HoldToggle.h"

void HoldToggle(int& nState, PFN_INJECT_BUTTON pfnInject)
{
    if (nState == HOLD_RELEASED) {
        nState = HOLD_HELD;
        pfnInject(HOLD_EVENT_LEFTDOWN);
    } else if (nState == HOLD_HELD) {
        nState = HOLD_RELEASED;
        pfnInject(HOLD_EVENT_LEFTUP);
    }
}

void HoldRelease(int& nState, PFN_INJECT_BUTTON pfnInject)
{
    if (nState == HOLD_HELD)
        HoldToggle(nState, pfnInject);
}
