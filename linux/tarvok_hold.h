// tarvok_hold.h - the Alt+V grab and the held button (XTEST), for tarvok.
//
// GTK must be initialised on its X display first.  The button is pressed
// and released through an X connection of our own, so that a release can
// still be made when GDK's connection is gone (see tarvok_hold.cpp).
#pragma once

// Opens the connection for XTEST on the named display and checks the
// extension is there.  On failure returns false and sets *why to one line.
bool tarvok_hold_open(const char* display_name, const char** why);

// Grabs Alt+V on the root window, every lock combination.  Returns false
// if another client holds it already.
bool tarvok_hold_grab();

// Releases the button if Alt+V left it held; does nothing otherwise.
void tarvok_hold_release();

// Closes the connection opened by tarvok_hold_open.
void tarvok_hold_close();
