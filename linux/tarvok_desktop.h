// tarvok_desktop.h - tarvok's desktop part, a library of its own: all of
// tarvok but the quick `tarvok --toggle` (tarvok_main.cpp says why).
#pragma once

// The library's file name.  The tarvok program finds it through its
// RUNPATH: beside it in the build folder, in tarvok's private library
// folder once installed.
#define TARVOK_DESKTOP_LIBRARY "tarvok-desktop.so"

// tarvok's main, the library's one exported function: the whole command
// line, as main got it.
extern "C" int tarvok_desktop_main(int argc, char** argv);
