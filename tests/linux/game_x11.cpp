// game_x11.cpp - a game-like X11 window that reads the first pointer button
// every way Linux games do, and reports each way on its own line:
//
//   ready <window id>
//   core press|release <t_us>      ButtonPress / ButtonRelease of button 1
//   motion press|release <t_us>    first MotionNotify with / without Button1Mask
//   motion held|free <t_us>        every MotionNotify, with / without it
//   xi2 press|release <t_us>       XI_ButtonPress / XI_ButtonRelease
//   xi2raw press|release <t_us>    XI_RawButtonPress / XI_RawButtonRelease (root)
//   poll press|release <t_us>      XQueryPointer's Button1Mask, once a frame
//   xi2motion held|free <t_us>     every XI_Motion, with / without button 1
//                                  (with --xi2 only)
//
// t_us is CLOCK_MONOTONIC in microseconds.  Usage:
//   game_x11 [--geometry WxH+X+Y] [--xi2]
// It ends on SIGTERM or when its window is closed.
//
// A window reads its buttons either as core events or as XInput 2 events,
// as a game does: where a client selects XI_ButtonPress on a window, the
// server delivers the press there and no core ButtonPress (nor, under the
// button's implicit grab, core MotionNotify) to anyone.  So by default the
// window reads core, motion, xi2raw and poll; with --xi2 it reads xi2,
// xi2motion, xi2raw and poll.  The XInput 2 ways use a connection of their own, as a
// game's input library would beside its windowing code.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "game_report.h"

namespace {

volatile sig_atomic_t g_bQuit = 0;

void OnSignal(int) { g_bQuit = 1; }

// A way that reports only changes of the button's state.
struct Edge
{
    const char* pszWay;
    bool bDown;
    void Set(bool bNow)
    {
        if (bNow != bDown)
            Report(pszWay, bNow ? "press" : "release");
        bDown = bNow;
    }
};

struct Geometry
{
    int x = 100, y = 100;
    unsigned w = 200, h = 200;
};

bool ParseArgs(int argc, char** argv, Geometry& geo, bool& bXi2)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--xi2") == 0) {
            bXi2 = true;
        } else if (strcmp(argv[i], "--geometry") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%ux%u%d%d", &geo.w, &geo.h, &geo.x, &geo.y) != 4)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void SelectXi2(Display* pDisplay, Window win, bool bRaw)
{
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask em;
    em.deviceid = XIAllMasterDevices;
    em.mask_len = sizeof(mask);
    em.mask = mask;
    if (bRaw) {
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawButtonRelease);
    } else {
        XISetMask(mask, XI_ButtonPress);
        XISetMask(mask, XI_ButtonRelease);
        XISetMask(mask, XI_Motion);
    }
    XISelectEvents(pDisplay, win, &em, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    Geometry geo;
    bool bXi2 = false;
    if (!ParseArgs(argc, argv, geo, bXi2)) {
        fprintf(stderr, "usage: game_x11 [--geometry WxH+X+Y] [--xi2]\n");
        return 2;
    }
    Display* pCore = XOpenDisplay(NULL);
    Display* pXi = XOpenDisplay(NULL);
    if (pCore == NULL || pXi == NULL) {
        fprintf(stderr, "game_x11: cannot open the display\n");
        return 1;
    }
    int nOpcode, nEvent, nError, nMajor = 2, nMinor = 2;
    if (!XQueryExtension(pXi, "XInputExtension", &nOpcode, &nEvent, &nError) ||
        XIQueryVersion(pXi, &nMajor, &nMinor) != Success) {
        fprintf(stderr, "game_x11: no XInput 2\n");
        return 1;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    Window root = DefaultRootWindow(pCore);
    XSetWindowAttributes attrs = {};
    attrs.background_pixel = 0x206020;
    attrs.event_mask = StructureNotifyMask;
    if (!bXi2)
        attrs.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    Window win = XCreateWindow(pCore, root, geo.x, geo.y, geo.w, geo.h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XStoreName(pCore, win, "game_x11");
    XClassHint hint = {const_cast<char*>("game_x11"), const_cast<char*>("Game_x11")};
    XSetClassHint(pCore, win, &hint);
    // Without a window manager the position is ours; with one, ask for it.
    XSizeHints size = {};
    size.flags = USPosition | USSize;
    size.x = geo.x, size.y = geo.y, size.width = geo.w, size.height = geo.h;
    XSetWMNormalHints(pCore, win, &size);
    Atom wmDelete = XInternAtom(pCore, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(pCore, win, &wmDelete, 1);
    XMapWindow(pCore, win);
    XSync(pCore, False);

    if (bXi2)
        SelectXi2(pXi, win, false);
    SelectXi2(pXi, DefaultRootWindow(pXi), true);
    XSync(pXi, False);

    // Wait for the map, so that "ready" means the window takes events.
    for (XEvent ev;;) {
        XNextEvent(pCore, &ev);
        if (ev.type == MapNotify)
            break;
    }
    printf("ready %lu\n", win);
    fflush(stdout);

    // Events are reported one by one (a doubled press would show); the
    // ways that read a state report its changes.
    Edge motion = {"motion", false}, poll_way = {"poll", false};
    const long long kFrameUs = 1000000 / 60;
    long long nextFrame = NowUs();
    while (!g_bQuit) {
        while (XPending(pCore) > 0) {
            XEvent ev;
            XNextEvent(pCore, &ev);
            if ((ev.type == ButtonPress || ev.type == ButtonRelease) && ev.xbutton.button == Button1) {
                Report("core", ev.type == ButtonPress ? "press" : "release");
            } else if (ev.type == MotionNotify) {
                bool bHeld = (ev.xmotion.state & Button1Mask) != 0;
                Report("motion", bHeld ? "held" : "free");
                motion.Set(bHeld);
            } else if (ev.type == ClientMessage && (Atom)ev.xclient.data.l[0] == wmDelete) {
                g_bQuit = 1;
            }
        }
        while (XPending(pXi) > 0) {
            XEvent ev;
            XNextEvent(pXi, &ev);
            if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != nOpcode ||
                !XGetEventData(pXi, &ev.xcookie))
                continue;
            int type = ev.xcookie.evtype;
            if (type == XI_ButtonPress || type == XI_ButtonRelease) {
                auto* p = static_cast<XIDeviceEvent*>(ev.xcookie.data);
                if (p->detail == 1)
                    Report("xi2", type == XI_ButtonPress ? "press" : "release");
            } else if (type == XI_Motion) {
                auto* p = static_cast<XIDeviceEvent*>(ev.xcookie.data);
                bool bHeld = p->buttons.mask_len > 0 && XIMaskIsSet(p->buttons.mask, 1);
                Report("xi2motion", bHeld ? "held" : "free");
            } else if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
                auto* p = static_cast<XIRawEvent*>(ev.xcookie.data);
                if (p->detail == 1)
                    Report("xi2raw", type == XI_RawButtonPress ? "press" : "release");
            }
            XFreeEventData(pXi, &ev.xcookie);
        }

        long long now = NowUs();
        if (now >= nextFrame) {
            Window r, c;
            int rx, ry, wx, wy;
            unsigned mask = 0;
            XQueryPointer(pCore, win, &r, &c, &rx, &ry, &wx, &wy, &mask);
            poll_way.Set((mask & Button1Mask) != 0);
            nextFrame += kFrameUs;
            if (nextFrame < now)
                nextFrame = now + kFrameUs;
        }
        // Sleep until the next frame or the next event, whichever comes first.
        pollfd fds[2] = {{ConnectionNumber(pCore), POLLIN, 0}, {ConnectionNumber(pXi), POLLIN, 0}};
        long long waitUs = nextFrame - NowUs();
        if (XPending(pCore) == 0 && XPending(pXi) == 0 && waitUs > 0)
            ::poll(fds, 2, (int)((waitUs + 999) / 1000));
    }
    XCloseDisplay(pXi);
    XCloseDisplay(pCore);
    return 0;
}
