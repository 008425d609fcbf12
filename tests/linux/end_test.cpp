// However tarvok ends, a held button is released exactly once, and a button
// that is not held is left alone.  (Deaths tarvok cannot see coming are
// its guardian's: guardian_test.cpp.)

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

}  // namespace
