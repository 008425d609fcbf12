// TarvokCore.cpp - the hold toggle and the minimised-icon arithmetic.

#include "TarvokCore.h"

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

int CenteredIconOffset(int nExtent, int nIcon)
{
    return (nExtent - nIcon + 1) / 2;
}
