// The credit link opens http://weibo.com/dovrin in the user's browser on a
// click, or on an Enter pressed and released on it; nothing else opens it,
// and an address that is not a web page never opens.  The browser is the
// harness's stand-in, which records what it is given.

#include "fixture.h"

namespace {

using namespace lx;

enum LinkAction { LINK_CLICK, LINK_ENTER, STRAY_ENTER_RELEASE, CLICK_ELSEWHERE };

struct LinkCase
{
    const char* pszName;
    LinkAction action;
    int nOpens;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.pszName; }

class BrowserTest : public TarvokTest
{
protected:
    // Clicks the link of tarvok's window WIN.
    static void ClickLink(Window win)
    {
        Rect r = X().Geometry(win);
        Rect link = FindLink(X().Capture(win));
        ASSERT_GT(link.w, 0) << "no link drawn";
        X().Click(r.x + link.x + link.w / 2, r.y + link.y + link.h / 2);
    }

    StandInBrowser m_browser;
};

class LinkTest : public BrowserTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkTest, OpensOnlyWhenTheLinkIsUsed)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(m_browser.Create());
    Process tarvok;
    Window win = Start(tarvok, m_browser.Env());
    ASSERT_NE(win, kNoWindow);
    SleepMs(300);
    Rect r = X().Geometry(win);
    Rect link = FindLink(X().Capture(win));
    ASSERT_GT(link.w, 0) << "no link drawn";

    switch (c.action) {
    case LINK_CLICK:
        ClickLink(win);
        break;
    case LINK_ENTER:
        // The link has the focus in a fresh window.
        X().Focus(win);
        SleepMs(200);
        X().Tap(XK_Return);
        break;
    case STRAY_ENTER_RELEASE:
        // Pressed while the pointer's window (the root) had the keys,
        // released once tarvok has them.  No repeats in between.
        XAutoRepeatOff(X().Dpy());
        X().Key(XK_Return, true);
        X().Focus(win);
        SleepMs(200);
        X().Key(XK_Return, false);
        XAutoRepeatOn(X().Dpy());
        break;
    case CLICK_ELSEWHERE:
        // On the label above the link.
        X().Click(r.x + link.x + link.w / 4, r.y + link.y / 2);
        break;
    }
    SleepMs(1500);
    std::vector<std::string> expected(c.nOpens, "http://weibo.com/dovrin");
    EXPECT_EQ(m_browser.Opened(), expected);
    EXPECT_TRUE(tarvok.Running());
}

const LinkCase kLinkCases[] = {
    {"ClickOpensOnce", LINK_CLICK, 1},
    {"EnterOnTheLinkOpensOnce", LINK_ENTER, 1},
    {"StrayEnterReleaseOpensNothing", STRAY_ENTER_RELEASE, 0},
    {"ClickOnTheLabelOpensNothing", CLICK_ELSEWHERE, 0},
};

INSTANTIATE_TEST_SUITE_P(Link, LinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.pszName); });

// tarvok_link_file: tarvok built with a link to a file, which the stand-in
// would be given (as a text file's handler) if tarvok let it through.
// Which addresses are web pages is unit-tested (tests/unit); this is the
// window's path to that check.
TEST_F(BrowserTest, AddressThatIsNotAWebPageNeverOpens)
{
    ASSERT_TRUE(m_browser.Create({"text/plain"}));
    Process tarvok;
    Window win = Start(tarvok, m_browser.Env(), BuildDir() + "/tarvok_link_file");
    ASSERT_NE(win, kNoWindow);
    SleepMs(300);
    ClickLink(win);
    SleepMs(1500);
    EXPECT_EQ(m_browser.Opened(), std::vector<std::string>());
    EXPECT_TRUE(tarvok.Running());
}

}  // namespace
