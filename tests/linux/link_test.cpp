// The credit link opens http://weibo.com/dovrin in the user's browser on a
// click, or on an Enter pressed and released on it; nothing else opens it.
// The browser is a stand-in that records its argument, made the default
// http handler through the XDG files GIO reads.

#include "fixture.h"


#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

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

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

class LinkTest : public TarvokTest, public ::testing::WithParamInterface<LinkCase>
{
protected:
    void SetUp() override
    {
        TarvokTest::SetUp();
        char dir[] = "/tmp/tarvok-link-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        mkdir((m_dir + "/data").c_str(), 0755);
        mkdir((m_dir + "/data/applications").c_str(), 0755);
        mkdir((m_dir + "/config").c_str(), 0755);
        WriteFile(m_dir + "/recorder", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_dir + "/opened'\n", 0755);
        WriteFile(m_dir + "/data/applications/recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + m_dir +
                      "/recorder %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        WriteFile(m_dir + "/config/mimeapps.list", "[Default Applications]\n"
                                                   "x-scheme-handler/http=recorder.desktop\n"
                                                   "x-scheme-handler/https=recorder.desktop\n");
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            system(("rm -rf '" + m_dir + "'").c_str());
        TarvokTest::TearDown();
    }

    // Only this folder's handlers, none of the system's.
    std::vector<std::string> BrowserEnv() const
    {
        return {"XDG_DATA_HOME=" + m_dir + "/data", "XDG_CONFIG_HOME=" + m_dir + "/config",
                "XDG_DATA_DIRS=" + m_dir + "/data", "XDG_CONFIG_DIRS=" + m_dir + "/config"};
    }

    std::vector<std::string> Opened() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_dir + "/opened");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string m_dir;
};

TEST_P(LinkTest, OpensOnlyWhenTheLinkIsUsed)
{
    const LinkCase& c = GetParam();
    Process tarvok;
    Window win = Start(tarvok, BrowserEnv());
    ASSERT_NE(win, kNoWindow);
    SleepMs(300);
    Rect r = X().Geometry(win);
    Rect link = FindLink(X().Capture(win));
    ASSERT_GT(link.w, 0) << "no link drawn";

    switch (c.action) {
    case LINK_CLICK:
        X().Click(r.x + link.x + link.w / 2, r.y + link.y + link.h / 2);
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
        // Inside the window, beside the link.
        X().Click(r.x + link.x + link.w + 10, r.y + link.y + link.h / 2);
        break;
    }
    SleepMs(1500);
    std::vector<std::string> expected(c.nOpens, "http://weibo.com/dovrin");
    EXPECT_EQ(Opened(), expected);
    EXPECT_TRUE(tarvok.Running());
}

const LinkCase kLinkCases[] = {
    {"ClickOpensOnce", LINK_CLICK, 1},
    {"EnterOnTheLinkOpensOnce", LINK_ENTER, 1},
    {"StrayEnterReleaseOpensNothing", STRAY_ENTER_RELEASE, 0},
    {"ClickBesideTheLinkOpensNothing", CLICK_ELSEWHERE, 0},
};

INSTANTIATE_TEST_SUITE_P(Link, LinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.pszName); });

}  // namespace
