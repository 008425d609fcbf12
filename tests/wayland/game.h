// game.h - the game-like test clients (SDL, GTK, X11) that report every
// button and motion event they see, for the Wayland tests on any desktop.
#pragma once

#include "../linux/harness.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace wl {

// A game-like client and the lines it reports.
struct ClientKind
{
    const char* pszName;     // for test names: "wayland", "x11"
    const char* pszProgram;  // in the build directory
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* pszButtonWay;  // the report lines that carry the button
    const char* pszMotionWay;  // and those that carry motion
};
inline void PrintTo(const ClientKind* p, std::ostream* pOut) { *pOut << p->pszName; }
extern const ClientKind kWaylandClient;
extern const ClientKind kGtkClient;
extern const ClientKind kX11Client;

class Game
{
public:
    // Starts it and waits until it shows; false if it did not.
    bool Start(const ClientKind& kind);
    // Starts it, then runs NUDGE (a small move of the pointer there and
    // back) until it reports the pointer over it, so that a button goes
    // to it; "" or what went wrong.
    std::string StartUnderPointer(const ClientKind& kind, const std::function<void()>& nudge);
    // Its button lines so far as "D" (press) and "U" (release).
    std::string Pattern();
    // Waits until Pattern() has N letters; false after TIMEOUT_MS.
    bool WaitForButtons(size_t n, int nTimeoutMs);
    // How many motion reports with the button held / not held.
    int Motions(bool bHeld);
    // Every line so far, for failure messages.
    std::string Log();
    lx::Process& Process() { return m_process; }

private:
    void Pump();  // reads whatever lines have come

    const ClientKind* m_pKind = nullptr;
    lx::Process m_process;
};

}  // namespace wl
