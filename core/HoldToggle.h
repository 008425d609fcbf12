// HoldToggle.h - the Alt+V hold, shared by the Windows and Linux editions.
// It needs no window system: each edition hands it the function that
// presses or releases the button.
#pragma once

// The hold toggle: released (0) or held (1).  Each hotkey press flips the
// state and injects the matching left-button event.
enum { HOLD_RELEASED = 0, HOLD_HELD = 1 };

// The left-button events injected.  The values are Windows'
// MOUSEEVENTF_LEFTDOWN and MOUSEEVENTF_LEFTUP, checked where windows.h is
// seen; the Linux edition maps them to an XTEST press and release.
enum { HOLD_EVENT_LEFTDOWN = 0x0002, HOLD_EVENT_LEFTUP = 0x0004 };

typedef void (*PFN_INJECT_BUTTON)(unsigned int nEvent);

// Stores the new state first, then injects the press or the release.
void HoldToggle(int& nState, PFN_INJECT_BUTTON pfnInject);

// Injects the release if the button is held; used when Tarvok ends so
// that the button is not left down.
void HoldRelease(int& nState, PFN_INJECT_BUTTON pfnInject);
