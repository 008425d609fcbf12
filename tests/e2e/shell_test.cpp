// The main dialog and the credit link as a user meets them, start-up's
// satellite resources and restart registration, and what Tarvok leaves
// behind.

#include "fixture.h"

#include <algorithm>

namespace {

using namespace e2e;

const char kAuthorUrl[] = "http://weibo.com/dovrin";

class ShellTest : public TarvokTest
{
protected:
    void SetUp() override
    {
        TarvokTest::SetUp();
        DeleteFileW(UrlLog().c_str());
    }

    static std::wstring UrlLog() { return BrowserPath(L"opened-urls.txt"); }

    // Waits until the browser stand-in has recorded something (or the time
    // is up), then a little longer, and counts the addresses it recorded.
    static size_t CountOpenedUrlsSettled(DWORD dwTimeoutMs)
    {
        WaitForOpenedUrls(dwTimeoutMs);
        Sleep(1000);                    // a second opening would come by now
        std::string text = ReadFileText(UrlLog());
        return size_t(std::count(text.begin(), text.end(), '\n'));
    }

    // Waits until the browser stand-in has recorded something.
    static std::string WaitForOpenedUrls(DWORD dwTimeoutMs)
    {
        return WaitForOpenedUrlsPast(0, dwTimeoutMs);
    }

    // Waits until the browser stand-in's record is longer than cb bytes.
    static std::string WaitForOpenedUrlsPast(size_t cb, DWORD dwTimeoutMs)
    {
        DWORD dwStart = GetTickCount();
        std::string text;
        while ((text = ReadFileText(UrlLog())).size() <= cb && GetTickCount() - dwStart < dwTimeoutMs)
            Sleep(20);
        return text;
    }
};

TEST_F(ShellTest, DialogLooksAsDesigned)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);

    const LONG style = GetWindowLongW(hDlg, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(hDlg, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW) << "own taskbar button";
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_POPUP),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_POPUP);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "cannot be maximised";
    EXPECT_FALSE(style & WS_THICKFRAME) << "cannot be resized";

    HWND hLabel = GetWindow(hDlg, GW_CHILD);
    ASSERT_NE(hLabel, (HWND)NULL);
    EXPECT_EQ(ClassName(hLabel), L"Static");
    EXPECT_EQ(LOWORD(GetWindowLongPtrW(hLabel, GWLP_ID)), 0xFFFF);
    EXPECT_EQ(WindowText(hLabel), L"热键 Alt+V 激活/关闭");

    HWND hLink = GetWindow(hLabel, GW_HWNDNEXT);
    ASSERT_NE(hLink, (HWND)NULL);
    EXPECT_EQ(hLink, GetDlgItem(hDlg, 1002));
    EXPECT_EQ(ClassName(hLink), L"MFCLink");
    EXPECT_EQ(WindowText(hLink), L"Designed by：Dovrin [Orvanne]");
    EXPECT_TRUE(GetWindowLongW(hLink, GWL_STYLE) & WS_TABSTOP);
    EXPECT_EQ(GetWindow(hLink, GW_HWNDNEXT), (HWND)NULL) << "two controls only";
}

TEST_F(ShellTest, OpensCentredInTheWorkArea)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hDlg, MONITOR_DEFAULTTOPRIMARY), &mi));
    // The runner reserves part of the screen, so the two centres differ.
    ASSERT_NE(mi.rcWork.top + mi.rcWork.bottom, mi.rcMonitor.top + mi.rcMonitor.bottom)
        << "the work area is the whole screen: this test could not tell the difference";
    RECT rc;
    ASSERT_TRUE(GetWindowRect(hDlg, &rc));
    EXPECT_NEAR(rc.left + rc.right, mi.rcWork.left + mi.rcWork.right, 2);
    EXPECT_NEAR(rc.top + rc.bottom, mi.rcWork.top + mi.rcWork.bottom, 2);
}

TEST_F(ShellTest, LinkHasTheFocusAtStart)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof(gti);
    ASSERT_TRUE(GetGUIThreadInfo(tarvok.ThreadId(), &gti));
    EXPECT_EQ(gti.hwndFocus, GetDlgItem(hDlg, 1002));
}

enum LinkAction { ACTION_ENTER, ACTION_CLICK };

class LinkOpenTest : public ShellTest, public ::testing::WithParamInterface<LinkAction>
{
};

TEST_P(LinkOpenTest, OpensTheAuthorsPageAndKeepsTheDialogOpen)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    ASSERT_TRUE(BringToFront(hDlg));
    if (GetParam() == ACTION_ENTER)
        SendKey(VK_RETURN);
    else
        ClickAt(CenterOf(GetDlgItem(hDlg, 1002)));

    EXPECT_EQ(WaitForOpenedUrls(10000), std::string(kAuthorUrl) + "\n");
    Sleep(300);
    EXPECT_TRUE(tarvok.IsRunning()) << "Enter closed the dialog";
    EXPECT_TRUE(IsWindowVisible(hDlg));
}

INSTANTIATE_TEST_SUITE_P(EnterOrClick, LinkOpenTest, ::testing::Values(ACTION_ENTER, ACTION_CLICK));

TEST_F(ShellTest, EnterOpensTheLinkOnceForEachPressThatReachedIt)
{
    struct Case
    {
        const char* pszWhat;
        bool bPressedBeforeStart;       // as when Enter starts Tarvok from a prompt
        int nKeyDowns;                  // while Tarvok is in front; >1 is auto-repeat
        size_t nOpened;
    } const cases[] = {
        {"the release of an Enter pressed before Tarvok started", true, 0, 0},
        {"a full press", false, 1, 1},
        {"Enter held with auto-repeat, then released", false, 5, 1},
    };
    for (const Case& c : cases) {
        DeleteFileW(UrlLog().c_str());
        if (c.bPressedBeforeStart)
            SendKeyDown(VK_RETURN);
        TarvokProcess tarvok;
        HWND hDlg = Start(tarvok);
        ASSERT_NE(hDlg, (HWND)NULL) << c.pszWhat;
        ASSERT_TRUE(BringToFront(hDlg)) << c.pszWhat;
        for (int i = 0; i < c.nKeyDowns; ++i)
            SendKeyDown(VK_RETURN);
        SendKeyUp(VK_RETURN);
        EXPECT_EQ(CountOpenedUrlsSettled(c.nOpened != 0 ? 10000 : 2000), c.nOpened) << c.pszWhat;
        EXPECT_TRUE(tarvok.IsRunning()) << c.pszWhat << ": Enter closed the dialog";
    }
}

TEST_F(ShellTest, SpaceOnTheLinkDoesNothing)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_SPACE);
    EXPECT_EQ(WaitForOpenedUrls(1500), "");
    EXPECT_TRUE(tarvok.IsRunning());
}

// The link's pixels on screen, counted by colour.
struct LinkColours
{
    int nBlue = 0;      // an unvisited link
    int nPurple = 0;    // a visited one
};

LinkColours ReadLinkColours(HWND hLink)
{
    RECT rc;
    GetWindowRect(hLink, &rc);
    LinkColours colours;
    HDC hdc = GetDC(NULL);
    for (int y = rc.top; y < rc.bottom; ++y) {
        for (int x = rc.left; x < rc.right; ++x) {
            COLORREF c = GetPixel(hdc, x, y);
            int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
            if (b > 150 && r < 80 && g < 160)
                ++colours.nBlue;
            else if (r > 90 && b > 90 && g < 60)
                ++colours.nPurple;
        }
    }
    ReleaseDC(NULL, hdc);
    return colours;
}

TEST_F(ShellTest, LinkIsDrawnInLinkColourThenVisitedColour)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    ASSERT_TRUE(BringToFront(hDlg));
    HWND hLink = GetDlgItem(hDlg, 1002);
    Sleep(200);
    LinkColours before = ReadLinkColours(hLink);
    EXPECT_GT(before.nBlue, 20);
    EXPECT_EQ(before.nPurple, 0);

    SendKey(VK_RETURN);
    ASSERT_FALSE(WaitForOpenedUrls(10000).empty());
    BringToFront(hDlg);
    Sleep(300);
    LinkColours after = ReadLinkColours(hLink);
    EXPECT_GT(after.nPurple, 20);
    EXPECT_EQ(after.nBlue, 0);

    ProbeResults probe = {};
    ASSERT_TRUE(ProbeFromInside(tarvok.ThreadId(), hDlg, &probe));
    EXPECT_TRUE(probe.bLinkHasHandCursor);
}

// The help box: a second dialog of Tarvok's, captioned with its name.
HWND FindHelpFailureBox(TarvokProcess& tarvok, HWND hDlg, DWORD dwTimeoutMs)
{
    DWORD dwStart = GetTickCount();
    do {
        for (HWND hWnd : tarvok.TopLevelWindows()) {
            if (hWnd != hDlg && IsWindowVisible(hWnd) && ClassName(hWnd) == L"#32770")
                return hWnd;
        }
        Sleep(20);
    } while (GetTickCount() - dwStart < dwTimeoutMs);
    return NULL;
}

// Waits for the help failure box, checks what it shows, and dismisses it.
void ExpectHelpFailureBox(TarvokProcess& tarvok, HWND hDlg)
{
    HWND hBox = FindHelpFailureBox(tarvok, hDlg, 10000);
    ASSERT_NE(hBox, (HWND)NULL) << "F1 showed nothing";
    EXPECT_EQ(WindowText(hBox), L"Tarvok") << "captioned with the application name";
    BoxContents box = ReadMessageBox(hBox);
    ASSERT_EQ(box.statics.size(), 1u);
    EXPECT_EQ(box.statics[0], L"启动帮助失败。");
    EXPECT_EQ(box.buttons.size(), 1u);
    EXPECT_TRUE(box.bIcon);
    EXPECT_EQ(GetWindow(hBox, GW_OWNER), hDlg);

    ASSERT_TRUE(BringToFront(hBox));
    SendKey(VK_RETURN);
    for (int i = 0; i < 500 && IsWindow(hBox); ++i)
        Sleep(10);
    EXPECT_FALSE(IsWindow(hBox));
    EXPECT_TRUE(tarvok.IsRunning()) << "dismissing the help message closed Tarvok";
}

TEST_F(ShellTest, F1AsksForHelpAndReportsThatNoneStarted)
{
    // Tarvok ships no help file, so F1 reports at once that help could
    // not be started.
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);

    // With Shift or Ctrl held, F1 is not the help key.
    for (WORD vkModifier : {WORD(VK_SHIFT), WORD(VK_CONTROL)}) {
        ASSERT_TRUE(BringToFront(hDlg));
        SendKeyDown(vkModifier);
        SendKey(VK_F1);
        SendKeyUp(vkModifier);
        EXPECT_EQ(FindHelpFailureBox(tarvok, hDlg, 1000), (HWND)NULL) << "help with modifier " << vkModifier;
    }

    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_F1);
    ExpectHelpFailureBox(tarvok, hDlg);
}

TEST_F(ShellTest, HelpViewerBesideTarvokRunsOnlyWhenTheHelpFileIsThere)
{
    // Asking the help engine starts winhlp32.exe through the program search
    // path, Tarvok's folder first.  The stand-in viewer (the browser
    // stand-in under that name) records that it ran; it shows no help
    // window, so the request fails and the failure box follows either way.
    struct Case
    {
        const char* pszWhat;
        bool bHelpFile;                 // Tarvok.HLP beside Tarvok.exe
        bool bViewerRuns;
    } const cases[] = {
        {"with Tarvok.HLP beside it (the engine is asked: the control)", true, true},
        {"with no help file (the engine is never asked)", false, false},
    };
    for (const Case& c : cases) {
        std::wstring dir = MakeScratchDir(L"help");
        CopyInto(TarvokExe(), dir, L"Tarvok.exe");
        CopyInto(BrowserPath(L"url_recorder.exe"), dir, L"winhlp32.exe");
        if (c.bHelpFile) {
            HANDLE hFile = CreateFileW((dir + L"\\Tarvok.HLP").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
            ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
            CloseHandle(hFile);
        }
        TarvokProcess tarvok;
        HWND hDlg = Start(tarvok, dir + L"\\Tarvok.exe");
        ASSERT_NE(hDlg, (HWND)NULL) << c.pszWhat;
        ASSERT_TRUE(BringToFront(hDlg));
        SendKey(VK_F1);
        ExpectHelpFailureBox(tarvok, hDlg);
        const std::wstring marker = dir + L"\\opened-urls.txt";
        for (int i = 0; i < 100 && c.bViewerRuns && !FileExists(marker); ++i)
            Sleep(20);
        EXPECT_EQ(FileExists(marker), c.bViewerRuns) << c.pszWhat;
        tarvok.Kill();
    }
}

// A copy of Tarvok.exe in a folder of its own, with the given satellite
// library as its English resources.
std::wstring TarvokWithSatellite(const wchar_t* pszTest, const wchar_t* pszSatellite)
{
    std::wstring dir = MakeScratchDir(pszTest);
    CopyInto(TarvokExe(), dir, L"Tarvok.exe");
    CopyInto(FixturePath(pszSatellite), dir, L"TarvokENU.dll");
    return dir;
}

TEST_F(ShellTest, SatelliteLibrarySuppliesTheResourcesButNoneOfItsCodeRuns)
{
    std::wstring dir = TarvokWithSatellite(L"satellite", L"satellite1.dll");
    TarvokProcess tarvok;
    ASSERT_TRUE(tarvok.Launch(dir + L"\\Tarvok.exe"));
    HWND hDlg = tarvok.WaitForWindow(L"#32770", L"Tarvok satellite", 20000);
    ASSERT_NE(hDlg, (HWND)NULL) << "the satellite's dialog did not open";
    EXPECT_FALSE(FileExists(dir + L"\\TarvokENU.dll.ran")) << "the satellite's code ran";

    // The satellite has no icon: the dialog opens without one.
    ProbeResults probe = {};
    ASSERT_TRUE(ProbeFromInside(tarvok.ThreadId(), hDlg, &probe));
    EXPECT_TRUE(probe.bBigIsNull);
    // The satellite's link record was applied.
    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_RETURN);
    EXPECT_EQ(WaitForOpenedUrls(10000), "http://a.test/\n");
}

TEST_F(ShellTest, LinkOpensWebAddressesOnly)
{
    struct Case
    {
        const wchar_t* pszDir;
        const wchar_t* pszSatellite;
        const char* pszWhat;
        const char* pszOpened;          // what the browser stand-in records per action
    } const cases[] = {
        // Control: the same steps on a link to a web address open it, once
        // for the Enter and once for the click, so both reach the link.
        {L"web-link", L"satellite1.dll", "a web address", "http://a.test/\n"},
        // The link names the recorder in Tarvok's folder, which would leave
        // a file behind if it were started.
        {L"not-web", L"satellite4.dll", "a program's name", ""},
    };
    for (const Case& c : cases) {
        DeleteFileW(UrlLog().c_str());
        std::wstring dir = TarvokWithSatellite(c.pszDir, c.pszSatellite);
        CopyInto(BrowserPath(L"url_recorder.exe"), dir, L"url_recorder.exe");
        TarvokProcess tarvok;
        ASSERT_TRUE(tarvok.Launch(dir + L"\\Tarvok.exe")) << c.pszWhat;
        HWND hDlg = tarvok.WaitForWindow(L"#32770", L"Tarvok satellite", 20000);
        ASSERT_NE(hDlg, (HWND)NULL) << c.pszWhat;
        ASSERT_TRUE(BringToFront(hDlg)) << c.pszWhat;
        std::string once = c.pszOpened;
        SendKey(VK_RETURN);
        EXPECT_EQ(WaitForOpenedUrls(once.empty() ? 2000 : 10000), once) << c.pszWhat << ", Enter";
        ClickAt(CenterOf(GetDlgItem(hDlg, 1002)));
        WaitForOpenedUrlsPast(once.size(), once.empty() ? 2000 : 10000);
        EXPECT_EQ(ReadFileText(UrlLog()), once + once) << c.pszWhat << ", then a click";
        EXPECT_FALSE(FileExists(dir + L"\\opened-urls.txt")) << c.pszWhat << ": the program named by the link was started";
        EXPECT_TRUE(tarvok.IsRunning()) << c.pszWhat;
    }
}

// What windows a process shows before it ends.
std::vector<std::wstring> WindowsUntilExit(TarvokProcess& process, DWORD dwTimeoutMs)
{
    std::vector<std::wstring> titles;
    DWORD dwStart = GetTickCount();
    while (process.IsRunning() && GetTickCount() - dwStart < dwTimeoutMs) {
        for (HWND hWnd : process.TopLevelWindows()) {
            if (IsWindowVisible(hWnd) && ClassName(hWnd) == L"#32770") {
                std::wstring title = WindowText(hWnd);
                if (std::find(titles.begin(), titles.end(), title) == titles.end())
                    titles.push_back(title);
            }
        }
        Sleep(5);
    }
    return titles;
}

TEST_F(ShellTest, DialogThatCannotStartEndsTheProgramQuietly)
{
    struct Case
    {
        const wchar_t* pszSatellite;
        const char* pszWhat;
        bool bDialogMayShow;    // created, then ended by its initialisation
    } const cases[] = {
        {L"satellite2.dll", "malformed initialisation record", true},
        {L"satellite3.dll", "no dialog template", false},
        {L"satellite5.dll", "template claiming more controls than it holds", false},
        {L"satellite6.dll", "creation data running past the template's end", false},
    };
    for (const Case& c : cases) {
        std::wstring dir = TarvokWithSatellite(L"quiet-end", c.pszSatellite);
        TarvokProcess tarvok;
        ASSERT_TRUE(tarvok.Launch(dir + L"\\Tarvok.exe"));
        std::vector<std::wstring> titles = WindowsUntilExit(tarvok, 15000);
        DWORD dwExitCode = 1;
        ASSERT_TRUE(tarvok.WaitForExit(0, &dwExitCode)) << c.pszWhat << ": still running (hung, or stopped in a crash)";
        EXPECT_EQ(dwExitCode, 0u) << c.pszWhat << ": exit code 0x" << std::hex << dwExitCode;
        if (!c.bDialogMayShow) {
            EXPECT_TRUE(titles.empty()) << c.pszWhat << ": showed a window";
        }
        for (const std::wstring& title : titles)
            EXPECT_EQ(title, L"Tarvok satellite") << c.pszWhat << ": showed a message";
        EXPECT_FALSE(FileExists(dir + L"\\TarvokENU.dll.ran")) << c.pszWhat;
    }
}

TEST_F(ShellTest, LibrariesPlantedBesideTarvokAreNeverLoaded)
{
    const wchar_t* const planted[] = {L"comctl32.dll", L"rpcrt4.dll", L"shell32.dll", L"uxtheme.dll"};
    // The runner has Wine look for these in a program's folder first, as
    // Windows does for libraries that are not known DLLs.
    std::wstring dir = MakeScratchDir(L"planted");
    CopyInto(TarvokExe(), dir, L"Tarvok.exe");
    CopyInto(FixturePath(L"bare_loader.exe"), dir, L"bare_loader.exe");
    std::wstring names;
    for (const wchar_t* pszName : planted) {
        CopyInto(FixturePath(L"marker.dll"), dir, pszName);
        names += std::wstring(L" ") + pszName;
    }

    // Control: a program that loads them by bare name does pick them up here.
    {
        TarvokProcess loader;
        ASSERT_TRUE(loader.Launch(dir + L"\\bare_loader.exe", names));
        ASSERT_TRUE(loader.WaitForExit(20000));
        for (const wchar_t* pszName : planted) {
            std::wstring marker = dir + L"\\" + pszName + L".ran";
            EXPECT_TRUE(FileExists(marker)) << Narrow(pszName) << " would not be picked up: the control failed";
            DeleteFileW(marker.c_str());
        }
    }

    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok, dir + L"\\Tarvok.exe");
    ASSERT_NE(hDlg, (HWND)NULL);
    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_RETURN);                     // the shell is loaded to open the page
    EXPECT_EQ(WaitForOpenedUrls(10000), std::string(kAuthorUrl) + "\n");
    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_ESCAPE);
    ASSERT_TRUE(tarvok.WaitForExit(10000));
    for (const wchar_t* pszName : planted)
        EXPECT_FALSE(FileExists(dir + L"\\" + pszName + L".ran")) << Narrow(pszName) << " was loaded";
}

TEST_F(ShellTest, NothingIsWrittenUnderThePerUserSettingsRoot)
{
    DeleteSettingsRoot();
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    ASSERT_TRUE(AltVAndWait(1));
    ASSERT_TRUE(BringToFront(hDlg));
    SendKey(VK_ESCAPE);
    ASSERT_TRUE(tarvok.WaitForExit(10000));

    EXPECT_EQ(OpenSettingsRoot(), ERROR_FILE_NOT_FOUND);
}

// The line Wine's restart-manager stub wrote for the run with this token.
std::string FindRestartLine(const std::string& token)
{
    std::string log = ReadFileText(WineLogPath());
    for (size_t pos = log.find("RegisterApplicationRestart"); pos != std::string::npos;
         pos = log.find("RegisterApplicationRestart", pos + 1)) {
        std::string line = log.substr(pos, log.find('\n', pos) - pos);
        if (line.find(token) != std::string::npos)
            return line;
    }
    return "";
}

TEST_F(ShellTest, RegistersForRestartWithItsArgumentsAndAFreshGuid)
{
    // Wine notes each call of its restart-manager stub; two runs must give
    // their original arguments, then the restart switch and a fresh GUID.
    std::string lines[2];
    for (int i = 0; i < 2; ++i) {
        const std::string token = "run" + std::to_string(GetTickCount()) + "x" + std::to_string(i);
        TarvokProcess tarvok;
        ASSERT_TRUE(tarvok.Launch(TarvokExe(), L"--alpha \"b c\" " + std::wstring(token.begin(), token.end()),
                                  {L"WINEDEBUG=fixme+process"}));
        ASSERT_NE(tarvok.WaitForDialog(), (HWND)NULL);
        tarvok.Kill();
        lines[i] = FindRestartLine(token);
        const std::string prefix =
            "RegisterApplicationRestart (L\"--alpha \\\"b c\\\" " + token + " /RestartByRestartManager:{";
        ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << "seen: " << lines[i];
        const std::string rest = lines[i].substr(prefix.size());
        ASSERT_GE(rest.size(), 36u + 5u) << lines[i];
        for (size_t k = 0; k < 36; ++k) {
            const char ch = rest[k];
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(ch, '-') << lines[i];
            else
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(ch))) << lines[i];
        }
        EXPECT_EQ(rest.substr(36, 5), "}\",0)") << "restart flags 0: " << lines[i];
    }
    EXPECT_NE(lines[0].substr(lines[0].find('{')), lines[1].substr(lines[1].find('{')))
        << "the GUID was not fresh";
}

}  // namespace
