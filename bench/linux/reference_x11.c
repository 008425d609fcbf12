/* reference_x11.c - what tarvok is measured against: the same job in bare
 * Xlib and nothing else.  It grabs Alt+V (Mod1+V, every lock combination)
 * on the root window, toggles button 1 with XTEST on each press, and shows
 * a tiny window titled "TarvokReference" so that its start-up can be timed
 * like tarvok's.  It ends on SIGTERM (without releasing: it is only
 * measured) or when the X connection closes. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>

/* The modifier bit a key sets (Mod1..Mod5), or 0. */
static unsigned int modifier_of(Display *display, XModifierKeymap *map, KeySym sym)
{
    KeyCode code = XKeysymToKeycode(display, sym);
    for (int mod = Mod1MapIndex; code && mod <= Mod5MapIndex; mod++)
        for (int i = 0; i < map->max_keypermod; i++)
            if (map->modifiermap[mod * map->max_keypermod + i] == code)
                return 1u << mod;
    return 0;
}

int main(void)
{
    Display *display = XOpenDisplay(NULL);
    int event_base, error_base, major, minor;
    if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "reference_x11: no X display with XTEST\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XModifierKeymap *map = XGetModifierMapping(display);
    unsigned int locks[3] = {LockMask, modifier_of(display, map, XK_Num_Lock),
                             modifier_of(display, map, XK_Scroll_Lock)};
    XFreeModifiermap(map);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    for (int n = 0; n < 8; n++) {
        unsigned int extra = (n & 1 ? locks[0] : 0) | (n & 2 ? locks[1] : 0) | (n & 4 ? locks[2] : 0);
        XGrabKey(display, v, Mod1Mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    }

    Window window = XCreateSimpleWindow(display, root, 600, 500, 200, 40, 0, 0,
                                        WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window, "TarvokReference");
    XMapWindow(display, window);
    XFlush(display);

    int held = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == v) {
            held = !held;
            XTestFakeButtonEvent(display, 1, held, CurrentTime);
            XFlush(display);
        }
    }
}
