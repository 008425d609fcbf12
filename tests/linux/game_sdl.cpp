// game_sdl.cpp - a game-like SDL2 window that reads the left button the two
// ways SDL games do, and reports each on its own line:
//
//   ready <X window id>|wayland
//   sdl_event press|release <t_us>   SDL_MOUSEBUTTONDOWN / UP of the left button
//   sdl_state press|release <t_us>   SDL_GetMouseState's left bit, once a frame
//   sdl_motion held|free <t_us>      every SDL_MOUSEMOTION, with / without it
//
// t_us is CLOCK_MONOTONIC in microseconds.  Usage:
//   game_sdl [--geometry WxH+X+Y] [--fullscreen]
// It is an X11 client unless SDL_VIDEODRIVER=wayland makes it a native
// Wayland one (where a window cannot place itself: --fullscreen puts it
// under the pointer wherever that is).
// It ends on SIGTERM (SDL turns it into SDL_QUIT) or when its window is
// closed.  It draws with SDL's software renderer, so it needs no GL.

#include <SDL.h>
#include <SDL_syswm.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "game_report.h"

int main(int argc, char** argv)
{
    int x = 100, y = 100, w = 200, h = 200;
    Uint32 flags = SDL_WINDOW_SHOWN;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--geometry") == 0 && i + 1 < argc &&
            sscanf(argv[i + 1], "%dx%d%d%d", &w, &h, &x, &y) == 4) {
            ++i;
        } else if (strcmp(argv[i], "--fullscreen") == 0) {
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        } else {
            fprintf(stderr, "usage: game_sdl [--geometry WxH+X+Y] [--fullscreen]\n");
            return 2;
        }
    }
    // X11 even in a Wayland session, unless SDL_VIDEODRIVER (which wins
    // over a hint of normal priority) says otherwise.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "game_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* pWindow = SDL_CreateWindow("game_sdl", x, y, w, h, flags);
    SDL_Renderer* pRenderer = pWindow ? SDL_CreateRenderer(pWindow, -1, SDL_RENDERER_SOFTWARE) : NULL;
    if (pRenderer == NULL) {
        fprintf(stderr, "game_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(pWindow, &info) ||
        (info.subsystem != SDL_SYSWM_X11 && info.subsystem != SDL_SYSWM_WAYLAND)) {
        fprintf(stderr, "game_sdl: neither an X11 nor a Wayland window\n");
        return 1;
    }

    bool bReady = false, bStateDown = false, bQuit = false;
    while (!bQuit) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                bQuit = true;
            } else if (ev.type == SDL_WINDOWEVENT && !bReady &&
                       (ev.window.event == SDL_WINDOWEVENT_SHOWN || ev.window.event == SDL_WINDOWEVENT_EXPOSED)) {
                if (info.subsystem == SDL_SYSWM_X11)
                    printf("ready %lu\n", (unsigned long)info.info.x11.window);
                else
                    printf("ready wayland\n");
                fflush(stdout);
                bReady = true;
            } else if ((ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) &&
                       ev.button.button == SDL_BUTTON_LEFT) {
                Report("sdl_event", ev.type == SDL_MOUSEBUTTONDOWN ? "press" : "release");
            } else if (ev.type == SDL_MOUSEMOTION) {
                Report("sdl_motion", (ev.motion.state & SDL_BUTTON_LMASK) ? "held" : "free");
            }
        }
        bool bDown = (SDL_GetMouseState(NULL, NULL) & SDL_BUTTON_LMASK) != 0;
        if (bDown != bStateDown)
            Report("sdl_state", bDown ? "press" : "release");
        bStateDown = bDown;

        SDL_SetRenderDrawColor(pRenderer, 32, 32, 96, 255);
        SDL_RenderClear(pRenderer);
        SDL_RenderPresent(pRenderer);
        SDL_Delay(1000 / 60);
    }
    SDL_DestroyRenderer(pRenderer);
    SDL_DestroyWindow(pWindow);
    SDL_Quit();
    return 0;
}
