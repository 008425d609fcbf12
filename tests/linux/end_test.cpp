// However tarvok ends, a held button is released exactly once, and a button
// that is not held is left alone.  And what a SIGKILL leaves behind.

#include "fixture.h"


namespace {

using namespace lx;

enum EndWay { END_DELETE, END_ESCAPE, END_SIGTERM, END_SIGINT, END_SIGHUP, END_KILL_CLIENT };

struct EndCase
{
    const char* pszName;
    EndWay way;
    bool bHeld;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.pszName; }

class EndTest : public TarvokTest, public ::testing::WithParamInterface<EndCase>
{
protected:
    static void End(EndWay way, Process& tarvok, Window win)
    {
        switch (way) {
        case END_DELETE:
            X().SendDelete(win);  // the window manager's close button
            break;
        case END_ESCAPE:
            X().Focus(win);
            SleepMs(100);
            X().Tap(XK_Escape);
            break;
        case END_SIGTERM:
            tarvok.Signal(SIGTERM);
            break;
        case END_SIGINT:
            tarvok.Signal(SIGINT);
            break;
        case END_SIGHUP:
            tarvok.Signal(SIGHUP);
            break;
        case END_KILL_CLIENT:
            // The server closes the connection that made the window.
            XKillClient(X().Dpy(), win);
            XSync(X().Dpy(), False);
            break;
        }
    }
};

TEST_P(EndTest, ReleasesOnceOnlyIfHeld)
{
    const EndCase& c = GetParam();
    Process tarvok;
    Window win = StartHolding(tarvok, c.bHeld);
    ASSERT_NE(win, kNoWindow);
    End(c.way, tarvok, win);
    EXPECT_TRUE(tarvok.WaitExit(5000)) << "tarvok did not end";
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), c.bHeld ? "DU" : "");
    EXPECT_FALSE(X().PointerMask() & Button1Mask) << "the button is still down";
}

const EndCase kEnds[] = {
    {"CloseHeld", END_DELETE, true},           {"CloseNotHeld", END_DELETE, false},
    {"EscapeHeld", END_ESCAPE, true},          {"EscapeNotHeld", END_ESCAPE, false},
    {"SigtermHeld", END_SIGTERM, true},        {"SigtermNotHeld", END_SIGTERM, false},
    {"SigintHeld", END_SIGINT, true},          {"SigintNotHeld", END_SIGINT, false},
    {"SighupHeld", END_SIGHUP, true},          {"SighupNotHeld", END_SIGHUP, false},
    {"XKillClientHeld", END_KILL_CLIENT, true}, {"XKillClientNotHeld", END_KILL_CLIENT, false},
};

INSTANTIATE_TEST_SUITE_P(Ways, EndTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.pszName); });

// Nothing can release after SIGKILL.  What the X server does then: the
// button that XTEST pressed stays down (the server releases nothing when
// the client goes), for every client.  A click on a real mouse would not
// lift it either: the server keeps a button of the core pointer down while
// any of its devices (here XTEST's) holds it (Xi/exevents.c; the virtual X server has no
// real mouse to show it).  Only another XTEST release lifts it: a new
// tarvok and Alt+V twice (its press is dropped, the button being down
// already), or xdotool mouseup 1.
TEST_F(TarvokTest, SigkillLeavesTheButtonDownUntilAnotherXtestRelease)
{
    {
        Process tarvok;
        ASSERT_NE(StartHolding(tarvok, true), kNoWindow);
        tarvok.Signal(SIGKILL);
        ASSERT_TRUE(tarvok.WaitExit(5000));
    }
    SleepMs(500);
    X().MoveTo(500, 20);
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "D") << "the server released the button";
    EXPECT_TRUE(X().PointerMask() & Button1Mask) << "the button is no longer down";

    // The new tarvok's press finds the button down already: the server
    // drops it.  Its release lifts the button.
    Process again;
    ASSERT_NE(Start(again), kNoWindow);
    X().AltV();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "D");
    EXPECT_TRUE(X().PointerMask() & Button1Mask);
    ASSERT_TRUE(AltVAndWait(2));
    EXPECT_EQ(Watch().Pattern(), "DU");
    EXPECT_FALSE(X().PointerMask() & Button1Mask) << "a new tarvok's Alt+V twice did not lift it";
    if (!HasFailure())
        printf("[ limit    ] SIGKILL while held: the X server keeps the button down for every client until an XTEST "
               "release (start tarvok and press Alt+V twice, or xdotool mouseup 1)\n");
}

}  // namespace
