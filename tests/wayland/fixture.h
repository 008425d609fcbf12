// fixture.h - what every Wayland test on KDE starts and ends with: the
// holder under test (tarvok, or the bare reference_portal while tarvok's
// portal way is not there), a game-like client in front (game.h), and the
// driver's own keyboard and pointer.
#pragma once

#include "../linux/harness.h"
#include "desktop.h"
#include "game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wl {

// The driver's RemoteDesktop session (opened once, before any test).
RemoteInput& Input();

// The program under test: TARVOK_HOLDER; reference_portal speaks no
// command line and has no window.
std::string HolderPath();
bool HolderIsTarvok();
// The X11 way in bare Xlib (reference_x11), for what --x11 must do when
// the holder is the reference.
std::string X11ReferencePath();

// Starts a session bus of the test's own and the stand-in portal on it
// (STANDIN_ARGS after its path); returns the environment entry that puts a
// program on that bus, or "" if either did not start.
std::string StartStandinPortal(lx::Process& bus, lx::Process& standin, const std::vector<std::string>& standinArgs = {});

}  // namespace wl

class WaylandTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the holder (HOLDER_ARGS after its path; PATH in place of
    // HolderPath()) and waits until it holds Alt+V (and, for tarvok, its
    // window shows); false if not.
    bool StartHolder(lx::Process& holder, const std::vector<std::string>& args = {}, const std::string& path = "");
    // Starts a game of KIND in front of everything, under the pointer.
    bool StartGame(wl::Game& game, const wl::ClientKind& kind);
    // Alt+V, then waits for the game's N-th button letter.
    bool AltVAndWait(wl::Game& game, size_t n);
    // Waits until nothing new reaches GAME for QUIET_MS.
    static void WaitForQuiet(wl::Game& game, int nQuietMs);

    lx::Process* m_pHolder = nullptr;

    // What the holder said so far, for failure messages.
    std::string HolderLog();

    static std::string Alternating(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i % 2 ? 'U' : 'D';
        return s;
    }
};

// Skips a test that needs tarvok itself (its window or its options).
#define SKIP_UNLESS_TARVOK()                                                                                   \
    do {                                                                                                       \
        if (!wl::HolderIsTarvok())                                                                             \
            GTEST_SKIP() << "needs tarvok's portal way (the holder here is " << wl::HolderPath() << ")";       \
    } while (0)
