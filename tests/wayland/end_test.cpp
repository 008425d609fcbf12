// Every way the holder ends lets go of a held button exactly once and of
// Alt+V; a holder killed outright, and a session the portal closes.

#include "fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <tuple>

namespace {

using namespace wl;

enum class Way
{
    Signal,
    CloseWindow,
    Escape,
};

struct EndCase
{
    const char* pszName;
    Way way;
    int nSignal;
};

void PrintTo(const EndCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class EndTest : public WaylandTest, public ::testing::WithParamInterface<std::tuple<EndCase, bool>>
{
};

TEST_P(EndTest, ReleasesOnceAndFreesAltV)
{
    const EndCase& c = std::get<0>(GetParam());
    bool bHeld = std::get<1>(GetParam());
    if (c.way != Way::Signal)
        SKIP_UNLESS_TARVOK();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    if (bHeld)
        ASSERT_TRUE(AltVAndWait(game, 1));
    switch (c.way) {
    case Way::Signal:
        ASSERT_TRUE(holder.Signal(c.nSignal));
        break;
    case Way::CloseWindow:
        ASSERT_TRUE(CloseWindow("Tarvok"));
        break;
    case Way::Escape:
        // The press was on the game, so its release still goes there
        // while tarvok's window has the keyboard.
        ASSERT_TRUE(ActivateWindow("Tarvok"));
        Input().Chord({kKeyEsc});
        break;
    }
    ASSERT_TRUE(holder.WaitExit(5000)) << "still running" << HolderLog();
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), bHeld ? "DU" : "") << game.Log();
    EXPECT_TRUE(WaitForNoToggleShortcut(5000)) << "Alt+V still held for it";
}

const EndCase kEndCases[] = {
    {"SIGTERM", Way::Signal, SIGTERM},
    {"SIGINT", Way::Signal, SIGINT},
    {"SIGHUP", Way::Signal, SIGHUP},
    {"WindowClosed", Way::CloseWindow, 0},
    {"Escape", Way::Escape, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, EndTest, ::testing::Combine(::testing::ValuesIn(kEndCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<EndCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).pszName) +
                                    (std::get<1>(info.param) ? "_Held" : "_NotHeld");
                         });

// A holder killed outright while holding: the portal closes its sessions
// but the press stays on KWin's one virtual device (wayland-notes), so
// tarvok's guardian lets go in its stead, once.
TEST_F(WaylandTest, KilledWhileHoldingTheGuardianLetsGo)
{
    SKIP_UNLESS_TARVOK();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    lx::SleepMs(400);   // past the guardian's start
    ASSERT_TRUE(holder.Signal(SIGKILL));
    ASSERT_TRUE(holder.WaitExit(5000));
    EXPECT_TRUE(WaitForNoToggleShortcut(5000)) << "the portal kept Alt+V for a dead holder";
    EXPECT_TRUE(game.WaitForButtons(2, 5000)) << "the guardian did not release it:" << game.Log();
    WaitForQuiet(game, 1000);
    int nHeldBefore = game.Motions(true);
    for (int i = 0; i < 6; ++i)
        Input().Move(i % 2 ? -5 : 5, 0);
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_EQ(game.Motions(true), nHeldBefore) << "later motion still carries the button:" << game.Log();
}

// The desktop ends one of the holder's sessions (here from the portal
// backend's side, as when the user stops a remote control).  tarvok lets
// go of the button (the desktop would keep it down), says so on one line,
// opens its sessions again and carries on: Alt+V holds again.  The bare
// reference says so on one line and ends with an error.
class ClosedTest : public WaylandTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ClosedTest, WhileHeld)
{
    bool bShortcuts = GetParam();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    // The shortcut session is the one named like the holder's component in
    // KWin's shortcut service; the other is the remote desktop one.
    std::vector<ShortcutOwner> owners = ToggleOwners();
    ASSERT_EQ(owners.size(), 1u);
    std::string token = owners[0].component.substr(owners[0].component.rfind('/') + 1);
    if (token.rfind("token_", 0) == 0)     // KWin 6 names it token_TOKEN
        token = token.substr(6);
    std::string target;
    std::vector<std::string> sessions = BackendSessions();
    for (const std::string& handle : sessions) {
        bool bIsShortcuts = handle.substr(handle.rfind('/') + 1) == token;
        if (bIsShortcuts == bShortcuts)
            target = handle;
    }
    ASSERT_NE(target, "") << sessions.size() << " sessions; component " << owners[0].component;
    ASSERT_EQ(CloseFromBackend(target), "");
    std::string name = HolderPath().substr(HolderPath().rfind('/') + 1);
    if (HolderIsTarvok()) {
        // A button left down after its session closed fails here.
        EXPECT_TRUE(game.WaitForButtons(2, 5000)) << "the button stayed down:" << game.Log() << HolderLog();
        long long deadline = lx::NowMs() + 10000;
        while (holder.Stderr().find("is back") == std::string::npos && lx::NowMs() < deadline)
            lx::SleepMs(50);
        ASSERT_TRUE(holder.Running()) << HolderLog();
        std::string err = holder.Stderr();
        EXPECT_NE(err.find("is back"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        ASSERT_TRUE(AltVAndWait(game, 3));
        WaitForQuiet(game, 500);
        EXPECT_EQ(game.Pattern(), "DUD") << game.Log();
        return;
    }
    ASSERT_TRUE(holder.WaitExit(5000)) << "still running after " << target << " closed" << HolderLog();
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) != 0) << "status " << holder.Status();
    std::string err = holder.Stderr();
    EXPECT_EQ(err.compare(0, name.size() + 2, name + ": "), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    WaitForQuiet(game, 500);
    printf("[ note     ] %s session closed while held: the bare holder's game saw \"%s\"\n",
           bShortcuts ? "shortcut" : "remote desktop", game.Pattern().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sessions, ClosedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "GlobalShortcuts" : "RemoteDesktop";
                         });

}  // namespace
