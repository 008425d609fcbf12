// The credit link opens http://weibo.com/dovrin in the user's browser on a
// click, or on an Enter pressed and released on it; nothing else opens it,
// and only web addresses ever open.  The browser is a stand-in that records
// its argument, made the default handler (of http and of the other kinds
// of address tried) through the XDG files GIO reads.

#include "fixture.h"


#include <ftw.h>
#include <stdio.h>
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

class BrowserTest : public TarvokTest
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
                      "/recorder %u\nMimeType=" + Join(kHandled, ";") + ";\n");
        WriteFile(m_dir + "/config/mimeapps.list",
                  "[Default Applications]\n" + Join(kHandled, "=recorder.desktop\n") + "=recorder.desktop\n");
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            nftw(m_dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 8,
                 FTW_DEPTH | FTW_PHYS);
        TarvokTest::TearDown();
    }

    // This folder's handlers first; the system's MIME data (GIO needs it
    // to type a file) but none of its default applications.
    std::vector<std::string> BrowserEnv() const
    {
        return {"XDG_DATA_HOME=" + m_dir + "/data", "XDG_CONFIG_HOME=" + m_dir + "/config",
                "XDG_DATA_DIRS=" + m_dir + "/data:/usr/share", "XDG_CONFIG_DIRS=" + m_dir + "/config"};
    }

    // Clicks the link of tarvok's window WIN.
    static void ClickLink(Window win)
    {
        Rect r = X().Geometry(win);
        Rect link = FindLink(X().Capture(win));
        ASSERT_GT(link.w, 0) << "no link drawn";
        X().Click(r.x + link.x + link.w / 2, r.y + link.y + link.h / 2);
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
    // The recorder stands in for whatever would open these.
    static const std::vector<std::string> kHandled;

    static std::string Join(const std::vector<std::string>& items, const std::string& sep)
    {
        std::string s;
        for (const std::string& item : items)
            s += (s.empty() ? "" : sep) + item;
        return s;
    }
};

const std::vector<std::string> BrowserTest::kHandled = {
    "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/ftp", "x-scheme-handler/javascript",
    "text/plain"};  // what file:///etc/hostname is

class LinkTest : public BrowserTest, public ::testing::WithParamInterface<LinkCase>
{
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
    EXPECT_EQ(Opened(), expected);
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

struct AddressCase
{
    const char* pszName;  // tarvok_link_<name>, built with that address
    const char* pszUrl;
    bool bOpens;
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) { return os << c.pszName; }

class AddressTest : public BrowserTest, public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P(AddressTest, OnlyWebAddressesOpen)
{
    const AddressCase& c = GetParam();
    Process tarvok;
    Window win = Start(tarvok, BrowserEnv(), BuildDir() + "/tarvok_link_" + c.pszName);
    ASSERT_NE(win, kNoWindow);
    SleepMs(300);
    ClickLink(win);
    SleepMs(1500);
    std::vector<std::string> expected;
    if (c.bOpens)
        expected.push_back(c.pszUrl);
    EXPECT_EQ(Opened(), expected);
}

// The address tarvok has built in (http) is the link tests' above.
const AddressCase kAddresses[] = {
    {"https_upper", "HTTPS://weibo.com/dovrin", true},
    {"ftp", "ftp://weibo.com/dovrin", false},
    {"file", "file:///etc/hostname", false},
    {"javascript", "javascript:alert(1)", false},
};

INSTANTIATE_TEST_SUITE_P(Link, AddressTest, ::testing::ValuesIn(kAddresses),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.pszName); });

}  // namespace
