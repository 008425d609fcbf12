// HoldToggle.h - the Alt+V hold, shared by the Windows and Linux editions.
// It needs no window system: each edition hands it the function that
// presses or releases the button, and maps a press and a release to its
// own call (mouse_event, XTEST, the RemoteDesktop portal).
#pragma once

// The hold toggle: released (0) or held (1).  Each hotkey press flips the
// state and presses or releases the left button to match.
enum { HOLD_RELEASED = 0, HOLD_HELD = 1 };

// What the toggle asks of the left button.
enum { HOLD_BUTTON_UP = 0, HOLD_BUTTON_DOWN = 1 };

// Presses (HOLD_BUTTON_DOWN) or releases (HOLD_BUTTON_UP) the left button;
// pContext is what the caller handed to HoldToggle or HoldRelease.
typedef void (*PFN_SET_BUTTON)(void* pContext, int nButton);

// Stores the new state first, then presses or releases the button.
void HoldToggle(int& nState, PFN_SET_BUTTON pfnSetButton, void* pContext);

// Releases the button if it is held; used when Tarvok ends so that the
// button is not left down.
void HoldRelease(int& nState, PFN_SET_BUTTON pfnSetButton, void* pContext);
