// TarvokCore.h - the parts of Tarvok's logic that need no Windows, so that
// they are tested on their own.
#pragma once

// The hold toggle: released (0) or held (1).  Each hotkey press flips the
// state and injects the matching left-button event.
enum { HOLD_RELEASED = 0, HOLD_HELD = 1 };

// The left-button events injected, with the values of MOUSEEVENTF_LEFTDOWN
// and MOUSEEVENTF_LEFTUP.
enum { HOLD_EVENT_LEFTDOWN = 0x0002, HOLD_EVENT_LEFTUP = 0x0004 };

typedef void (*PFN_INJECT_BUTTON)(unsigned int nEvent);

// Stores the new state first, then injects the press or the release.
void HoldToggle(int& nState, PFN_INJECT_BUTTON pfnInject);

// Injects the release if the button is held; used when Tarvok closes so
// that the button is not left down.
void HoldRelease(int& nState, PFN_INJECT_BUTTON pfnInject);

// Offset that centres an icon of nIcon pixels in nExtent pixels, rounding
// toward zero: (nExtent - nIcon + 1) / 2.
int CenteredIconOffset(int nExtent, int nIcon);
