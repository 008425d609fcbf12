// Alt+V holds and releases the left button, in every situation a player
// meets: repeated presses, auto-repeat, the dialog in front, a second copy,
// closing while held.

#include "fixture.h"

namespace {

using namespace e2e;

class HoldTest : public TarvokTest
{
};

TEST_F(HoldTest, EachAltVAlternatesPressAndRelease)
{
    TarvokProcess tarvok;
    ASSERT_NE(Start(tarvok), (HWND)NULL);
    for (size_t n = 1; n <= 4; ++n)
        ASSERT_TRUE(AltVAndWait(n)) << "press " << n << " gave no event; seen " << Pattern();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), "DUDU");
}

TEST_F(HoldTest, AutoRepeatTogglesOnEveryRepeat)
{
    TarvokProcess tarvok;
    ASSERT_NE(Start(tarvok), (HWND)NULL);
    // Alt held, V held: the keyboard repeats the key-down without key-ups.
    SendKeyDown(VK_MENU);
    for (int i = 0; i < 5; ++i) {
        SendKeyDown('V');
        ASSERT_TRUE(Watch().WaitForCount(i + 1, 5000)) << "repeat " << i + 1 << "; seen " << Pattern();
    }
    SendKeyUp('V');
    SendKeyUp(VK_MENU);
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), "DUDUD");
}

TEST_F(HoldTest, AltVWithTarvokInFrontTogglesTheSame)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(BringToFront(hDlg));
        ASSERT_TRUE(AltVAndWait(n)) << "press " << n << "; seen " << Pattern();
    }
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), "DUD");
    EXPECT_TRUE(tarvok.IsRunning());
}

TEST_F(HoldTest, AltVWithShiftOrCtrlAlsoHeldDoesNotToggle)
{
    TarvokProcess tarvok;
    ASSERT_NE(Start(tarvok), (HWND)NULL);
    ASSERT_TRUE(AltVAndWait(1)) << "plain Alt+V gave no press";
    for (WORD vkExtra : {WORD(VK_SHIFT), WORD(VK_CONTROL)}) {
        SendKeyDown(vkExtra);
        SendAltV();
        SendKeyUp(vkExtra);
    }
    Watch().WaitForQuiet(500);
    EXPECT_EQ(Pattern(), "D") << "Shift+Alt+V or Ctrl+Alt+V toggled";
    ASSERT_TRUE(AltVAndWait(2)) << "plain Alt+V no longer toggles";
    EXPECT_EQ(Pattern(), "DU");
}

TEST_F(HoldTest, SecondCopyReportsOnceOpensAndLeavesTheHotkeyToTheFirst)
{
    TarvokProcess first;
    ASSERT_NE(Start(first), (HWND)NULL);

    TarvokProcess second;
    ASSERT_TRUE(second.Launch(TarvokExe()));
    HWND hBox = second.WaitForWindow(L"#32770", L"提示", 20000);
    ASSERT_NE(hBox, (HWND)NULL) << "the second copy showed no failure message";
    BoxContents box = ReadMessageBox(hBox);
    ASSERT_EQ(box.statics.size(), 1u);
    EXPECT_EQ(box.statics[0], L"注册Alt+V失败");
    EXPECT_EQ(box.buttons.size(), 1u) << "only an OK button";
    EXPECT_TRUE(box.bIcon) << "the stop icon";
    // Owned by the second copy's dialog.
    HWND hOwner = GetWindow(hBox, GW_OWNER);
    EXPECT_EQ(ClassName(hOwner), L"#32770");
    EXPECT_EQ(WindowText(hOwner), L"Tarvok");

    ASSERT_TRUE(BringToFront(hBox));
    SendKey(VK_RETURN);
    HWND hSecond = second.WaitForDialog();
    ASSERT_NE(hSecond, (HWND)NULL) << "the second copy did not open after the message";
    Sleep(500);
    EXPECT_EQ(second.WaitForWindow(L"#32770", L"提示", 0), (HWND)NULL) << "the message came twice";

    // Each press now gives exactly one event: the first copy's.
    ASSERT_TRUE(AltVAndWait(1));
    Watch().WaitForQuiet(500);
    ASSERT_TRUE(AltVAndWait(2));
    Watch().WaitForQuiet(500);
    EXPECT_EQ(Pattern(), "DU");
    EXPECT_TRUE(second.IsRunning());
}

enum CloseMethod { CLOSE_ESCAPE, CLOSE_BOX, CLOSE_ALT_F4 };

const char* MethodName(CloseMethod method)
{
    return method == CLOSE_ESCAPE ? "Escape" : method == CLOSE_BOX ? "close box" : "Alt+F4";
}

// Closes the dialog the way a user would.
void CloseBy(CloseMethod method, HWND hDlg)
{
    ASSERT_TRUE(BringToFront(hDlg)) << "Tarvok is not in front; no keys sent";
    switch (method) {
    case CLOSE_ESCAPE:
        SendKey(VK_ESCAPE);
        break;
    case CLOSE_BOX: {
        POINT pt;
        ASSERT_TRUE(FindCloseBox(hDlg, &pt)) << "no close box found";
        ClickAt(pt);
        break;
    }
    case CLOSE_ALT_F4:
        SendKeyDown(VK_MENU);
        SendKey(VK_F4);
        SendKeyUp(VK_MENU);
        break;
    }
}

class CloseTest : public TarvokTest, public ::testing::WithParamInterface<std::tuple<CloseMethod, bool>>
{
};

TEST_P(CloseTest, ProcessEndsAndAHeldButtonIsReleased)
{
    const CloseMethod method = std::get<0>(GetParam());
    const bool bHeld = std::get<1>(GetParam());
    TarvokProcess tarvok;
    HWND hDlg = StartHolding(tarvok, bHeld);
    ASSERT_NE(hDlg, (HWND)NULL) << "did not start" << (bHeld ? " or hold; seen " + Pattern() : "");

    CloseBy(method, hDlg);
    DWORD dwExitCode = 1;
    ASSERT_TRUE(tarvok.WaitForExit(10000, &dwExitCode)) << MethodName(method) << " did not end Tarvok";
    EXPECT_EQ(dwExitCode, 0u);
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), bHeld ? "DU" : "") << "after " << MethodName(method);
}

INSTANTIATE_TEST_SUITE_P(AllWays, CloseTest,
                         ::testing::Combine(::testing::Values(CLOSE_ESCAPE, CLOSE_BOX, CLOSE_ALT_F4),
                                            ::testing::Bool()));

}  // namespace

namespace {

// How a session ends for Tarvok: what WM_QUERYENDSESSION and WM_ENDSESSION
// carry.  Windows ends the process after WM_ENDSESSION (TRUE) without
// destroying its windows, which the test does by ending it outright.
struct EndSessionKind
{
    const char* pszWhat;
    LPARAM lParam;
    BOOL bEnding;           // WM_ENDSESSION's wParam
};

const EndSessionKind kEndSessionKinds[] = {
    {"Shutdown", 0, TRUE},
    {"Logoff", LPARAM(ENDSESSION_LOGOFF), TRUE},
    {"RestartManagerClosesApp", LPARAM(ENDSESSION_CLOSEAPP), TRUE},
    {"ShutdownCalledOff", 0, FALSE},
};

class EndSessionTest : public TarvokTest, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(EndSessionTest, HeldButtonIsReleasedOnlyWhenTheSessionReallyEnds)
{
    const EndSessionKind& kind = kEndSessionKinds[std::get<0>(GetParam())];
    const bool bHeld = std::get<1>(GetParam());
    TarvokProcess tarvok;
    HWND hDlg = StartHolding(tarvok, bHeld);
    ASSERT_NE(hDlg, (HWND)NULL) << "did not start" << (bHeld ? " or hold; seen " + Pattern() : "");

    DWORD_PTR dwAnswer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(hDlg, WM_QUERYENDSESSION, 0, kind.lParam, SMTO_ABORTIFHUNG, 10000, &dwAnswer));
    EXPECT_EQ(dwAnswer, DWORD_PTR(TRUE)) << kind.pszWhat << ": Tarvok held up the end of the session";
    ASSERT_TRUE(SendMessageTimeoutW(hDlg, WM_ENDSESSION, WPARAM(kind.bEnding), kind.lParam, SMTO_ABORTIFHUNG,
                                    10000, &dwAnswer));
    tarvok.Kill();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), bHeld && kind.bEnding ? "DU" : bHeld ? "D" : "") << kind.pszWhat;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, EndSessionTest,
                         ::testing::Combine(::testing::Range(0, int(sizeof(kEndSessionKinds) / sizeof(kEndSessionKinds[0]))),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(kEndSessionKinds[std::get<0>(info.param)].pszWhat)
                                 + (std::get<1>(info.param) ? "Held" : "Released");
                         });

}  // namespace
