// game_sdl.cpp - a game-like SDL2 window that reads the left button the two
// ways SDL games do, and reports each on its own line:
//
//   ready <X window id>
//   sdl_event press|release <t_us>   SDL_MOUSEBUTTONDOWN / UP of the left button
//   sdl_state press|release <t_us>   SDL_GetMouseState's left bit, once a frame
//   sdl_motion held|free <t_us>      every SDL_MOUSEMOTION, with / without it
//
// t_us is CLOCK_MONOTONIC in microseconds.  Usage:
//   game_sdl [--geometry WxH+X+Y]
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
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--geometry") == 0 && i + 1 < argc &&
            sscanf(argv[i + 1], "%dx%d%d%d", &w, &h, &x, &y) == 4) {
            ++i;
        } else {
            fprintf(stderr, "usage: game_sdl [--geometry WxH+X+Y]\n");
            return 2;
        }
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "game_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* pWindow = SDL_CreateWindow("game_sdl", x, y, w, h, SDL_WINDOW_SHOWN);
    SDL_Renderer* pRenderer = pWindow ? SDL_CreateRenderer(pWindow, -1, SDL_RENDERER_SOFTWARE) : NULL;
    if (pRenderer == NULL) {
        fprintf(stderr, "game_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(pWindow, &info) || info.subsystem != SDL_SYSWM_X11) {
        fprintf(stderr, "game_sdl: not an X11 window\n");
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
                printf("ready %lu\n", (unsigned long)info.info.x11.window);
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
