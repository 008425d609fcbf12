// tarvok_desktop.h - tarvok's desktop part, a library of its own: all of
// tarvok but the quick `tarvok --toggle` (tarvok_main.cpp says why).
#pragma once

// The library's file name: beside the tarvok program in the build folder,
// in tarvok's private library folder once installed (TARVOK_DESKTOP_DIR,
// relative to the program's folder, comes from the build).
#define TARVOK_DESKTOP_LIBRARY "tarvok-desktop.so"

// tarvok's main, the library's one exported function: the whole command
// line, as main got it.
extern "C" int tarvok_desktop_main(int argc, char** argv);
