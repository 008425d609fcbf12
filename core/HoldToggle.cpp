// HoldToggle.cpp - the Alt+V hold's two states.

#include "HoldToggle.h"

// Flips a hold state owned by the caller, storing it before the callback presses or releases;
// HoldRelease reuses the flip only when held, so repeated releases send nothing.
void HoldToggle(int& nState, PFN_SET_BUTTON pfnSetButton, void* pContext)
{
    if (nState == HOLD_RELEASED) {
        nState = HOLD_HELD;
        pfnSetButton(pContext, HOLD_BUTTON_DOWN);
    } else if (nState == HOLD_HELD) {
        nState = HOLD_RELEASED;
        pfnSetButton(pContext, HOLD_BUTTON_UP);
    }
}

void HoldRelease(int& nState, PFN_SET_BUTTON pfnSetButton, void* pContext)
{
    if (nState == HOLD_HELD)
        HoldToggle(nState, pfnSetButton, pContext);
}
