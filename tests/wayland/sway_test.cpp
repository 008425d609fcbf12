// tarvok on Sway, in the headless Sway session of tools/sessions/sway.sh:
// the wlroots way.  Sway gives programs no global keys and its portal no
// remote desktop, so Alt+V is the player's binding of `tarvok --toggle`
// (the session binds it as tarvok says to), and the button goes through
// tarvok's virtual pointer.  The driver types Alt+V on a virtual keyboard
// of its own, which reaches Sway's binding as a real key would, and moves
// the pointer with a virtual pointer of its own.

#include "game.h"
#include "sway_desktop.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

namespace {

using namespace sw;
using wl::ClientKind;
using wl::Game;

SwayInput& Input()
{
    static SwayInput input;
    return input;
}

// What tarvok tells a Sway user to put in the config, and the session did.
const char kBinding[] = "bindsym --no-repeat Mod1+v exec tarvok --toggle";

class SwayTest : public ::testing::Test
{
protected:
    // A tarvok that a test killed may have left the button down: any
    // virtual pointer's release clears the seat's.
    void SetUp() override
    {
        Input().Button(kBtnLeft, false);
        ASSERT_TRUE(WaitForNoWindow("Tarvok", 5000)) << "a tarvok from an earlier test is still there";
    }
    void TearDown() override { Input().Button(kBtnLeft, false); }

    // Starts tarvok (ARGS after its path) and waits until its window shows
    // and it has said how to bind Alt+V, which the wlroots way says once it
    // can press.
    bool StartTarvok(lx::Process& holder, const std::vector<std::string>& args = {}, int nTimeoutMs = 10000)
    {
        m_pHolder = &holder;
        std::vector<std::string> argv = {lx::TarvokBin()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!holder.Start(argv, {"NO_AT_BRIDGE=1"}))
            return false;
        long long deadline = lx::NowMs() + nTimeoutMs;
        while (holder.Stderr().find(kBinding) == std::string::npos) {
            if (lx::NowMs() > deadline || !holder.Running()) {
                ADD_FAILURE() << "tarvok did not take the wlroots way:" << HolderLog();
                return false;
            }
            lx::SleepMs(50);
        }
        if (!WaitForWindow("Tarvok", nTimeoutMs)) {
            ADD_FAILURE() << "tarvok's window did not show:" << HolderLog();
            return false;
        }
        return true;
    }

    // A game of KIND, full screen in front (the session's rule), under
    // the pointer: Sway tells a window of the pointer only once it moves.
    bool StartGame(Game& game, const ClientKind& kind)
    {
        std::string error = game.StartUnderPointer(kind, [] {
            Input().Move(1, 0);
            Input().Move(-1, 0);
        });
        if (!error.empty())
            ADD_FAILURE() << error;
        return error.empty();
    }

    bool StartTarvokAndGame(lx::Process& holder, Game& game, const ClientKind& kind)
    {
        return StartTarvok(holder) && StartGame(game, kind);
    }

    // Alt+V, then waits for the game's N-th button letter.
    bool AltVAndWait(Game& game, size_t n)
    {
        Input().AltV();
        bool bSeen = game.WaitForButtons(n, 5000);
        if (!bSeen)
            ADD_FAILURE() << "Alt+V gave no button event " << n << "; the game saw:" << game.Log() << HolderLog();
        return bSeen;
    }

    // Waits until nothing new reaches GAME for QUIET_MS.
    static void WaitForQuiet(Game& game, int nQuietMs)
    {
        std::string line;
        while (game.Process().ReadLine(line, nQuietMs)) {
        }
    }

    // The drag: the driver's pointer moves while the button is held, apart
    // by more than a frame, as GTK merges motion within one.
    static void Drag()
    {
        for (int i = 0; i < 10; ++i) {
            Input().Move(i % 2 ? -7 : 7, 3);
            lx::SleepMs(30);
        }
    }

    std::string HolderLog() { return m_pHolder ? "\ntarvok said on stderr:\n" + m_pHolder->Stderr() : ""; }

    static std::string Alternating(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i % 2 ? 'U' : 'D';
        return s;
    }

    lx::Process* m_pHolder = nullptr;
};

// --- Alt+V through Sway's binding, for each kind of game --------------------

class HoldTest : public SwayTest, public ::testing::WithParamInterface<const ClientKind*>
{
};

TEST_P(HoldTest, AltVHoldsThroughADragAndTheNextReleases)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, *GetParam()));
    ASSERT_TRUE(AltVAndWait(game, 1));
    EXPECT_EQ(game.Pattern(), "D");
    Drag();
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_GE(game.Motions(true), 5) << "motion while held:" << game.Log();
}

TEST_P(HoldTest, TenTapsAlternate)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, *GetParam()));
    const size_t kTaps = 10;
    for (size_t i = 0; i < kTaps; ++i)
        Input().AltV();
    EXPECT_TRUE(game.WaitForButtons(kTaps, 10000)) << "seen " << game.Pattern() << HolderLog();
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), Alternating(kTaps)) << game.Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, HoldTest, ::testing::Values(&wl::kGtkClient, &wl::kWaylandClient, &wl::kX11Client),
                         [](const ::testing::TestParamInfo<const ClientKind*>& info) { return info.param->pszName; });

// Sway repeats a held binding (after its repeat delay, at its rate) unless
// it is bound with --no-repeat, as tarvok says to: a held Alt+V presses
// once, and its repeats toggle nothing.
TEST_F(SwayTest, HeldAltVPressesOnce)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, wl::kWaylandClient));
    int nDelay = atoi(lx::Env("WAYLAND_REPEAT_DELAY").c_str());
    ASSERT_GT(nDelay, 0) << "WAYLAND_REPEAT_DELAY is not set";
    Input().Key(kKeyAlt, true);
    Input().Key(kKeyV, true);
    lx::SleepMs(nDelay + 1000);
    Input().Key(kKeyV, false);
    Input().Key(kKeyAlt, false);
    WaitForQuiet(game, 800);
    EXPECT_EQ(game.Pattern(), "D") << game.Log();
}

// What tarvok says on Sway: that the portal cannot serve and it takes the
// wlroots way, and the one line to bind Alt+V with.
TEST_F(SwayTest, SaysHowToBindAltV)
{
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder));
    std::string err = holder.Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("; tarvok takes the wlroots way instead\n"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("`") + kBinding + "`"), std::string::npos) << err;
}

// --- Endings while held ------------------------------------------------------

struct EndCase
{
    const char* pszName;
    int nSignal;
};

void PrintTo(const EndCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class EndTest : public SwayTest, public ::testing::WithParamInterface<EndCase>
{
};

// SIGTERM: tarvok lets go itself.  SIGKILL: Sway keeps the dead pointer's
// button down for the seat, so the guardian lets go.  Either way once, and
// later motion carries no button.
TEST_P(EndTest, WhileHeldReleasesOnce)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    lx::SleepMs(400);   // past the guardian's start
    ASSERT_TRUE(holder.Signal(GetParam().nSignal));
    ASSERT_TRUE(holder.WaitExit(5000)) << "still running" << HolderLog();
    EXPECT_TRUE(game.WaitForButtons(2, 5000)) << "nothing let go:" << game.Log() << HolderLog();
    WaitForQuiet(game, 500);
    int nHeldBefore = game.Motions(true);
    for (int i = 0; i < 6; ++i)
        Input().Move(i % 2 ? -5 : 5, 0);
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_EQ(game.Motions(true), nHeldBefore) << "later motion still carries the button:" << game.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndTest,
                         ::testing::Values(EndCase{"SIGTERM", SIGTERM}, EndCase{"SIGKILL", SIGKILL}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.pszName; });

// --- Choosing the way --------------------------------------------------------

// With KDE's portal backend installed beside Sway (as on a Debian 12 with
// both desktops; later portals need it preferred too), the portal offers
// KDE's remote desktop here, which cannot start: tarvok hands over to the
// wlroots way and holds for a native game.
TEST_F(SwayTest, KdePortalBackendThatFailsHandsOverToTheWlrootsWay)
{
    struct PortalsRestored
    {
        ~PortalsRestored() { UsePortalBackends({}); }
    } restored;
    ASSERT_EQ(UsePortalBackends({"kde.portal"}), "");
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvok(holder, {}, 20000));
    ASSERT_TRUE(StartGame(game, wl::kGtkClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    // The portal offered KDE's remote desktop, and tarvok tried it.
    std::string err = holder.Stderr();
    EXPECT_EQ(err.find("offers no remote desktop"), std::string::npos) << err;
    EXPECT_NE(err.find("tarvok takes the wlroots way instead"), std::string::npos) << err;
}

// --wlr insists: without a Wayland display it says why and ends.
TEST_F(SwayTest, WlrOptionWithoutWaylandSaysWhy)
{
    lx::Process holder;
    ASSERT_TRUE(holder.Start({lx::TarvokBin(), "--wlr"}, {"NO_AT_BRIDGE=1", "-WAYLAND_DISPLAY"}));
    ASSERT_TRUE(holder.WaitExit(10000)) << "tarvok --wlr went on without a Wayland display";
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status " << holder.Status();
    EXPECT_EQ(holder.Stderr(), "tarvok: no Wayland display: WAYLAND_DISPLAY is not set\n");
}

// --wlr goes to the wlroots way at once, without asking the portal.
TEST_F(SwayTest, WlrOptionHolds)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvok(holder, {"--wlr"}));
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    std::string err = holder.Stderr();
    EXPECT_EQ(err.find("instead"), std::string::npos) << "it tried another way first:\n" << err;
}

class InputEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(lx::TarvokBin().empty()) << "TARVOK_BIN is not set";
        ASSERT_FALSE(lx::Env("SWAYSOCK").empty()) << "not in a Sway session";
        ASSERT_EQ(Input().Open(), "") << "the driver's virtual keyboard and pointer";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new InputEnvironment);
    return RUN_ALL_TESTS();
}
