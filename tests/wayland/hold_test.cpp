// Alt+V through KWin holds and releases the left button for a native
// Wayland client and for an X client under Xwayland: held across pointer
// motion, fast runs, KWin's repeat of a held shortcut, not with Shift or
// Ctrl also held.

#include "fixture.h"

namespace {

using namespace wl;

class HoldTest : public WaylandTest, public ::testing::WithParamInterface<const ClientKind*>
{
protected:
    // The holder, then this test's kind of game in front of it.
    bool StartHolderAndGame(lx::Process& holder, Game& game)
    {
        return StartHolder(holder) && StartGame(game, *GetParam());
    }
};

std::string ClientName(const ::testing::TestParamInfo<const ClientKind*>& info) { return info.param->pszName; }

TEST_P(HoldTest, AltVHoldsThroughMotionAndTheNextReleases)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolderAndGame(holder, game));
    ASSERT_TRUE(AltVAndWait(game, 1));
    EXPECT_EQ(game.Pattern(), "D");
    // The driver's own pointer moves while the holder holds the button:
    // the game sees a drag.  Apart by more than a frame, as GTK merges the
    // motion within one.
    for (int i = 0; i < 10; ++i) {
        Input().Move(i % 2 ? -7 : 7, 3);
        lx::SleepMs(30);
    }
    ASSERT_TRUE(AltVAndWait(game, 2));
    EXPECT_EQ(game.Pattern(), "DU");
    EXPECT_GE(game.Motions(true), 5) << "motion while held:" << game.Log();
}

TEST_P(HoldTest, FastRunAlternatesFromReleased)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolderAndGame(holder, game));
    const size_t kPresses = 100;
    for (size_t i = 0; i < kPresses; ++i)
        Input().AltV();
    EXPECT_TRUE(game.WaitForButtons(kPresses, 30000)) << "seen " << game.Pattern().size();
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), Alternating(kPresses));
}

// KWin repeats a held global shortcut itself (after the keyboard's repeat
// delay, at its rate, which run_wayland.sh sets), and the portal passes
// each repeat on as Activated: a holder that toggles on Activated toggles
// on every repeat, as the X11 way does on the server's auto-repeat.
TEST_P(HoldTest, HeldAltVTogglesOnEveryRepeat)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolderAndGame(holder, game));
    const int kHoldMs = 2000;
    int nDelay = atoi(lx::Env("WAYLAND_REPEAT_DELAY").c_str());
    int nRate = atoi(lx::Env("WAYLAND_REPEAT_RATE").c_str());
    ASSERT_GT(nRate, 0) << "WAYLAND_REPEAT_RATE is not set";
    Input().Key(kKeyAlt, true);
    Input().Key(kKeyV, true);
    lx::SleepMs(kHoldMs);
    Input().Key(kKeyV, false);
    Input().Key(kKeyAlt, false);
    WaitForQuiet(game, 500);
    std::string pattern = game.Pattern();
    // One press, then the repeats: about (hold - delay) * rate of them.
    size_t nExpected = 1 + (size_t)((kHoldMs - nDelay) * nRate / 1000);
    EXPECT_EQ(pattern, Alternating(pattern.size()));
    EXPECT_GE(pattern.size(), nExpected / 2) << "expected about " << nExpected << " toggles";
    EXPECT_LE(pattern.size(), nExpected * 3 / 2) << "expected about " << nExpected << " toggles";
    // And nothing after the keys went up.
    size_t nAfter = pattern.size();
    WaitForQuiet(game, 1000);
    EXPECT_EQ(game.Pattern().size(), nAfter);
    printf("[ note     ] Alt+V held %d ms (repeat delay %d ms, rate %d/s): %zu toggles for the %s client\n", kHoldMs,
           nDelay, nRate, nAfter, GetParam()->pszName);
}

struct ChordCase
{
    const char* pszName;
    int nModifier;
};

void PrintTo(const ChordCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class OtherChordTest : public WaylandTest, public ::testing::WithParamInterface<ChordCase>
{
};

TEST_P(OtherChordTest, DoesNotToggle)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    Input().Chord({GetParam().nModifier, kKeyAlt, kKeyV});
    WaitForQuiet(game, 800);
    EXPECT_EQ(game.Pattern(), "");
    // Alt+V itself still does, so the silence above was not a dead holder.
    ASSERT_TRUE(AltVAndWait(game, 1));
    EXPECT_EQ(game.Pattern(), "D");
}

INSTANTIATE_TEST_SUITE_P(Clients, HoldTest, ::testing::Values(&kWaylandClient, &kGtkClient, &kX11Client),
                         ClientName);
INSTANTIATE_TEST_SUITE_P(Modifiers, OtherChordTest,
                         ::testing::Values(ChordCase{"Shift", kKeyShift}, ChordCase{"Ctrl", kKeyCtrl}),
                         [](const ::testing::TestParamInfo<ChordCase>& info) { return info.param.pszName; });

}  // namespace
