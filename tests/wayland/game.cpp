// game.cpp - starting the game-like clients and reading their reports.

#include "game.h"

#include <sstream>

namespace wl {

// Native Wayland clients (SDL, GTK) covering the screen (so they are under
// the pointer wherever KWin put that), and an X client covering it under
// Xwayland.
const ClientKind kWaylandClient = {"wayland", "game_sdl", {"--fullscreen"}, {"SDL_VIDEODRIVER=wayland"},
                                   "sdl_event", "sdl_motion"};
const ClientKind kGtkClient = {"gtk", "game_gtk", {}, {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"}, "gtk",
                               "gtk_motion"};
const ClientKind kX11Client = {"x11", "game_x11", {"--geometry", "1024x768+0+0"}, {"-WAYLAND_DISPLAY"},
                               "core", "motion"};

void Game::Pump()
{
    std::string line;
    while (m_process.ReadLine(line, 0)) {
    }
}

bool Game::Start(const ClientKind& kind)
{
    m_pKind = &kind;
    std::vector<std::string> argv = {lx::BuildDir() + "/" + kind.pszProgram};
    argv.insert(argv.end(), kind.args.begin(), kind.args.end());
    return m_process.Start(argv, kind.env) && m_process.WaitForLine("ready", nullptr, 10000);
}

std::string Game::StartUnderPointer(const ClientKind& kind, const std::function<void()>& nudge)
{
    if (!Start(kind))
        return std::string(kind.pszProgram) + " did not show: " + m_process.Stderr();
    // A window that reports "ready" may not be on screen yet, and some
    // desktops tell a window of the pointer only once it moves.
    for (long long deadline = lx::NowMs() + 5000; Motions(false) == 0; lx::SleepMs(50)) {
        if (lx::NowMs() > deadline)
            return std::string(kind.pszProgram) + " never saw the pointer:" + Log();
        nudge();
    }
    return "";
}

std::string Game::Pattern()
{
    Pump();
    std::string s, prefix = std::string(m_pKind->pszButtonWay) + " ";
    for (const std::string& line : m_process.Lines()) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        s += line.compare(prefix.size(), 5, "press") == 0 ? 'D' : 'U';
    }
    return s;
}

bool Game::WaitForButtons(size_t n, int nTimeoutMs)
{
    long long deadline = lx::NowMs() + nTimeoutMs;
    std::string line;
    while (Pattern().size() < n) {
        if (lx::NowMs() > deadline)
            return false;
        m_process.ReadLine(line, 20);
    }
    return true;
}

int Game::Motions(bool bHeld)
{
    Pump();
    std::string want = std::string(m_pKind->pszMotionWay) + (bHeld ? " held " : " free ");
    int n = 0;
    for (const std::string& line : m_process.Lines())
        n += line.compare(0, want.size(), want) == 0;
    return n;
}

std::string Game::Log()
{
    Pump();
    std::ostringstream out;
    for (const std::string& line : m_process.Lines())
        out << "\n  " << line;
    return out.str();
}

}  // namespace wl
