// press_altv.cpp - presses Alt+V once on DISPLAY through XTEST, the way the
// Linux tests do, for scripts that drive a tarvok they did not start here
// (tools/check-package.sh, whose tarvok runs inside a chroot).  Usage:
//   press_altv [X Y]     moves the pointer to X,Y first
// Status 1 if the display cannot be opened or has no XTEST.

#include <X11/extensions/XTest.h>

#include "harness.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: press_altv [X Y]\n");
        return 2;
    }
    lx::XSession x;
    int nEvent, nError, nMajor, nMinor;
    if (x.Dpy() == nullptr || !XTestQueryExtension(x.Dpy(), &nEvent, &nError, &nMajor, &nMinor)) {
        fprintf(stderr, "press_altv: no display with XTEST\n");
        return 1;
    }
    if (argc == 3)
        x.MoveTo(atoi(argv[1]), atoi(argv[2]));
    x.AltV();
    return 0;
}
