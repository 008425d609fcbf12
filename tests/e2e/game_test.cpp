// Tarvok's held button as a game sees it.  game_window.exe (Tarvok's
// bitness) reads the left button the ways games do - window messages,
// GetAsyncKeyState, GetKeyState, and raw input or DirectInput - and logs
// what each way saw.  Each must see Alt+V press the button, keep it down
// while the cursor moves across the game, and the next Alt+V release it.
//
// The same hold is first done by this driver with SendInput: a way that
// misses that too cannot get an injected press from Wine at all, and is
// reported as a limit; a way that sees the driver's press but not
// Tarvok's fails.

#include "fixture.h"
#include "game_view.h"

#include <stdio.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace e2e;

// Mouse input of the driver's own, tagged so that the mouse watch keeps it
// apart from Tarvok's events.
INPUT MouseInput(DWORD dwFlags, LONG dx = 0)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dwFlags = dwFlags;
    in.mi.dwExtraInfo = TEST_INPUT_TAG;
    return in;
}

// The cursor crosses the game in steps.  Each step is relative moves as a
// mouse makes them, because raw input and DirectInput report motion only
// from mouse input, not from SetCursorPos; small ones, because a move above
// the first acceleration threshold (6 pixels by default) is doubled.  The
// last MOVE_PIXELS of a step are a SetCursorPos: while a WH_MOUSE_LL hook
// is installed (the mouse watch's), Wine does not move X's pointer for
// injected moves, and 100 ms later takes the position back from X;
// SetCursorPos moves X's pointer as well (only when the position changes).
const int MOVE_STEPS = 8;
const LONG MOVE_PIXELS = 4;
const int MOVES_PER_STEP = 9;
const LONG STEP_PIXELS = (MOVES_PER_STEP + 1) * MOVE_PIXELS;

void MoveStep(POINT ptEnd)
{
    std::vector<INPUT> moves(MOVES_PER_STEP, MouseInput(MOUSEEVENTF_MOVE, MOVE_PIXELS));
    SendInput(UINT(moves.size()), moves.data(), sizeof(INPUT));
    SetCursorPos(ptEnd.x, ptEnd.y);
}

// Releases the driver's own press if a test stops while it is down.
struct DriverButton
{
    bool bDown = false;
    void Set(bool bNowDown)
    {
        INPUT in = MouseInput(bNowDown ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
        SendInput(1, &in, sizeof(in));
        bDown = bNowDown;
    }
    ~DriverButton()
    {
        if (bDown)
            Set(false);
    }
};

// Which window is in front when Alt+V presses the button.
enum Front { FRONT_GAME, FRONT_TARVOK };

// Who presses and releases the button.
enum Source { SOURCE_DRIVER, SOURCE_TARVOK };

// One press, moves across the game and release, as the game logged it.
struct HoldRun
{
    LONGLONG qpcPress = 0;      // the press was sent
    LONGLONG qpcMoves = 0;      // the first move was sent
    LONGLONG qpcRelease = 0;    // the release was sent
    std::vector<GameEvent> events;
    bool bGameInFrontWhilePressed = false;
};

const DWORD PATH_TIMEOUT_MS = 3000;

// Tarvok, the game and the holds of the button that the tests below share.
class GameFixture : public TarvokTest
{
protected:
    // Starts the game with its top-left corner at (x, y) and waits until
    // it has set up its ways of reading the button.
    void StartGame(TarvokProcess& game, int x, int y, GamePath reader)
    {
        m_paths = {GAME_PATH_MESSAGES, GAME_PATH_ASYNC_STATE, GAME_PATH_KEY_STATE, reader};
        const std::wstring args = std::to_wstring(x) + L" " + std::to_wstring(y)
            + (reader == GAME_PATH_RAW_INPUT ? L" rawinput" : L" directinput");
        const LONGLONG qpcLaunch = Qpc();
        ASSERT_TRUE(game.Launch(FixturePath(L"game_window.exe"), args));
        m_hGame = game.WaitForWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, 60000);
        ASSERT_NE(m_hGame, (HWND)NULL) << "the game showed no window";
        const LONGLONG qpcWindow = Qpc();
        ASSERT_TRUE(WaitUntil([&] { return m_log->nReady != 0; }, 60000)) << "the game never got ready";
        const LONGLONG qpcSeen = Qpc();
        printf("[ figure   ] game start (%s): window after %.0f ms, input set up after %.0f ms\n",
               TarvokArch().c_str(), QpcToMs(qpcWindow - qpcLaunch), QpcToMs(m_log->qpcReady - qpcLaunch));
        // The game's times are read against ours: one clock for both.
        LARGE_INTEGER freq;
        QueryPerformanceFrequency(&freq);
        EXPECT_EQ(m_log->qpcFrequency, freq.QuadPart);
        EXPECT_GT(m_log->qpcReady, qpcLaunch) << "the game's performance counter is not ours";
        EXPECT_LT(m_log->qpcReady, qpcSeen) << "the game's performance counter is not ours";
    }

    // Starts Tarvok, then the game to the upper right, clear of the mouse
    // watch's parking window, with the cursor's way across it above
    // Tarvok's dialog, which is centred lower down.
    void StartTarvokAndGame(TarvokProcess& tarvok, TarvokProcess& game, GamePath reader, HWND* phDlg)
    {
        ASSERT_TRUE(m_log.Create());
        HWND hDlg = Start(tarvok);
        ASSERT_NE(hDlg, (HWND)NULL);
        ASSERT_NO_FATAL_FAILURE(StartGame(game, 520, 40, reader));
        POINT ptClient = {0, 0};
        ClientToScreen(m_hGame, &ptClient);
        m_ptStart = POINT{ptClient.x + 60, ptClient.y + 80};
        RECT rcDlg;
        GetWindowRect(hDlg, &rcDlg);
        ASSERT_LT(m_ptStart.y, rcDlg.top) << "the cursor's way would cross Tarvok's dialog";
        *phDlg = hDlg;
    }

    // Tarvok's Alt+V (waiting for its injection) or the driver's own button.
    void PressOrRelease(Source source, DriverButton* pDriverButton, bool bDown)
    {
        if (source == SOURCE_DRIVER) {
            pDriverButton->Set(bDown);
            return;
        }
        SendAltV();
        ASSERT_TRUE(Watch().WaitForCount(++m_nTarvokEvents, 10000))
            << "Alt+V gave no " << (bDown ? "press" : "release") << "; seen " << Pattern();
    }

    // Presses the button (Tarvok with Alt+V, or this driver with SendInput)
    // with the cursor on the game, moves across it and releases.
    void Hold(Source source, HWND hFront, HoldRun* pRun)
    {
        DriverButton driverButton;
        ASSERT_TRUE(BringToFront(hFront)) << "no keys or clicks sent";
        SetCursorPos(m_ptStart.x, m_ptStart.y);
        ASSERT_EQ(WindowFromPoint(m_ptStart), m_hGame) << "the cursor is not on the game";
        // The polled ways see the cursor still from here on.
        ASSERT_TRUE(m_log.WaitForFrames(3));
        const LONG nMark = m_log->nCount;

        pRun->qpcPress = Qpc();
        ASSERT_NO_FATAL_FAILURE(PressOrRelease(source, &driverButton, true));
        m_log.WaitForEach(m_paths, nMark, GAME_DOWN, PATH_TIMEOUT_MS);
        ASSERT_TRUE(m_log.WaitForFrames(2));
        pRun->bGameInFrontWhilePressed = GetForegroundWindow() == m_hGame;

        pRun->qpcMoves = Qpc();
        POINT pt = m_ptStart;
        for (int i = 0; i < MOVE_STEPS; ++i) {
            pt.x += STEP_PIXELS;
            MoveStep(pt);
            ASSERT_TRUE(m_log.WaitForFrames(2));
            POINT ptNow;
            GetCursorPos(&ptNow);
            ASSERT_TRUE(ptNow.x == pt.x && ptNow.y == pt.y)
                << "step " << i + 1 << " ended at " << ptNow.x << "," << ptNow.y << ", not " << pt.x << "," << pt.y;
            ASSERT_EQ(WindowFromPoint(pt), m_hGame) << "step " << i + 1 << " left the game";
        }

        pRun->qpcRelease = Qpc();
        if (source == SOURCE_TARVOK) {
            // The press may have brought the game in front: either window
            // is one we mean the keys for.
            const HWND hNow = GetForegroundWindow();
            ASSERT_TRUE(hNow == m_hGame || hNow == hFront) << "a stranger is in front; no keys sent";
        }
        ASSERT_NO_FATAL_FAILURE(PressOrRelease(source, &driverButton, false));
        m_log.WaitForEach(m_paths, nMark, GAME_UP, PATH_TIMEOUT_MS);
        ASSERT_TRUE(m_log.WaitForFrames(3));
        pRun->events = m_log.EventsSince(nMark);
    }

    // What one way saw during a run: D press, U release, m a move with the
    // button down, "." one with it up, L input lost, R and r the right
    // button's press and release; "|" where the moves began and where the
    // release was sent.
    static std::string PathPattern(const HoldRun& run, LONG nPath)
    {
        std::string s;
        int nPhase = 0;
        for (const GameEvent& e : run.events) {
            if (e.nPath != nPath || e.nKind == GAME_ACQUIRED)
                continue;
            for (; nPhase < 2 && e.qpcTime >= (nPhase == 0 ? run.qpcMoves : run.qpcRelease); ++nPhase)
                s += '|';
            s += "?DUm.ALRr"[e.nKind];
        }
        for (; nPhase < 2; ++nPhase)
            s += '|';
        return s;
    }

    // The pattern with long runs shortened for people: "m{40}".
    static std::string Squeeze(const std::string& pattern)
    {
        std::string s;
        for (size_t i = 0, n; i < pattern.size(); i += n) {
            for (n = 1; i + n < pattern.size() && pattern[i + n] == pattern[i]; ++n) {
            }
            s += n > 3 ? std::string(1, pattern[i]) + "{" + std::to_string(n) + "}" : pattern.substr(i, n);
        }
        return s;
    }

    // Pressed before the moves, held through them (seeing some), released
    // after the release was sent, and nothing else.
    static bool IsHold(const std::string& pattern)
    {
        static const std::regex s_hold("\\.*Dm*\\|m+\\|m*U\\.*");
        return std::regex_match(pattern, s_hold);
    }

    // From sending the press to the way's first press, in ms.
    static double PressLatencyMs(const HoldRun& run, LONG nPath)
    {
        for (const GameEvent& e : run.events) {
            if (e.nPath == nPath && e.nKind == GAME_DOWN)
                return QpcToMs(e.qpcTime - run.qpcPress);
        }
        return -1;
    }

    GameLogView m_log;
    std::vector<LONG> m_paths;
    HWND m_hGame = NULL;
    POINT m_ptStart = {};
    size_t m_nTarvokEvents = 0;
};

// (window in front at the press, the game's raw input or DirectInput)
class GameTest : public GameFixture, public ::testing::WithParamInterface<std::tuple<Front, GamePath>>
{
};

TEST_P(GameTest, EveryWayOfReadingTheButtonSeesPressHoldAndRelease)
{
    const Front front = std::get<0>(GetParam());
    TarvokProcess tarvok, game;
    HWND hDlg = NULL;
    ASSERT_NO_FATAL_FAILURE(StartTarvokAndGame(tarvok, game, std::get<1>(GetParam()), &hDlg));

    for (LONG nPath : m_paths) {
        if (!m_log->paths[nPath].bAvailable)
            printf("[ limit    ] %s: could not be set up, error 0x%08lx\n", GamePathName(nPath),
                   static_cast<unsigned long>(m_log->paths[nPath].nError));
    }

    const HWND hFront = front == FRONT_GAME ? m_hGame : hDlg;
    HoldRun driverRun, tarvokRun;
    ASSERT_NO_FATAL_FAILURE(Hold(SOURCE_DRIVER, hFront, &driverRun));
    ASSERT_NO_FATAL_FAILURE(Hold(SOURCE_TARVOK, hFront, &tarvokRun));
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), "DU") << "Tarvok injected other than one press and one release";
    EXPECT_FALSE(m_log->bOverflow);
    printf("[ figure   ] game in front while pressed: by the driver %s, by Tarvok %s\n",
           driverRun.bGameInFrontWhilePressed ? "yes" : "no", tarvokRun.bGameInFrontWhilePressed ? "yes" : "no");

    // The window under the cursor gets the driver's press as messages, or
    // nothing here means anything.
    ASSERT_TRUE(IsHold(PathPattern(driverRun, GAME_PATH_MESSAGES)))
        << "the game's window did not see the driver's own hold: " << Squeeze(PathPattern(driverRun, GAME_PATH_MESSAGES));

    std::string latencies;
    for (LONG nPath : m_paths) {
        const std::string tarvokPattern = PathPattern(tarvokRun, nPath);
        const std::string driverPattern = PathPattern(driverRun, nPath);
        if (IsHold(tarvokPattern)) {
            char sz[64];
            snprintf(sz, sizeof(sz), "%s%s %.1f", latencies.empty() ? "" : ", ", GamePathName(nPath),
                     PressLatencyMs(tarvokRun, nPath));
            latencies += sz;
        } else if (!IsHold(driverPattern)) {
            printf("[ limit    ] %s: misses Tarvok's hold (%s) and the driver's own SendInput hold (%s) alike%s\n",
                   GamePathName(nPath), Squeeze(tarvokPattern).c_str(), Squeeze(driverPattern).c_str(),
                   front == FRONT_TARVOK ? ", each pressed with Tarvok's dialog in front" : "");
        } else {
            ADD_FAILURE() << GamePathName(nPath) << " saw the driver's own hold (" << Squeeze(driverPattern)
                          << ") but not Tarvok's (" << Squeeze(tarvokPattern) << ")";
        }
    }
    printf("[ figure   ] Alt+V to press seen, ms: %s\n", latencies.c_str());
}

INSTANTIATE_TEST_SUITE_P(GameTest, GameTest,
                         ::testing::Combine(::testing::Values(FRONT_GAME, FRONT_TARVOK),
                                            ::testing::Values(GAME_PATH_RAW_INPUT, GAME_PATH_DIRECT_INPUT)),
                         [](const ::testing::TestParamInfo<std::tuple<Front, GamePath>>& info) {
                             return std::string(std::get<0>(info.param) == FRONT_GAME ? "GameInFront" : "TarvokInFront")
                                 + (std::get<1>(info.param) == GAME_PATH_RAW_INPUT ? "_RawInput" : "_DirectInput");
                         });

// Swaps the mouse buttons, as a left-handed user sets them, for as long as
// it lives.  The setting is the whole session's: it must not outlive the
// test.
struct SwappedButtons
{
    BOOL bWasSwapped = SwapMouseButton(TRUE);
    ~SwappedButtons() { SwapMouseButton(bWasSwapped); }
};

// With swapped buttons, which button does a game see of Tarvok's press?
// Tarvok injects MOUSEEVENTF_LEFTDOWN, which names the physical left
// button.  Windows documents that swapped, the left button makes
// right-button messages, while GetAsyncKeyState reports the physical
// buttons.  Wine 8 swaps none of it for injected input: each way a game
// reads the button sees the left one, and the low-level hook sees
// WM_LBUTTONDOWN.  The test holds to that, so that a change in Wine (or in
// the button Tarvok injects) shows.  Control: the driver's own right press
// reaches every way as the right button.
class SwappedButtonsTest : public GameFixture, public ::testing::WithParamInterface<GamePath>
{
};

TEST_P(SwappedButtonsTest, UnderWineTheGameSeesTheLeftButton)
{
    TarvokProcess tarvok, game;
    HWND hDlg = NULL;
    ASSERT_NO_FATAL_FAILURE(StartTarvokAndGame(tarvok, game, GetParam(), &hDlg));
    SwappedButtons swapped;
    ASSERT_NE(GetSystemMetrics(SM_SWAPBUTTON), 0) << "the buttons did not swap: nothing to see";

    ASSERT_TRUE(BringToFront(m_hGame));
    SetCursorPos(m_ptStart.x, m_ptStart.y);
    ASSERT_TRUE(m_log.WaitForFrames(3));
    const LONG nMark = m_log->nCount;
    // Held until every way has seen it: the polled ways look once a frame.
    INPUT in = MouseInput(MOUSEEVENTF_RIGHTDOWN);
    SendInput(1, &in, sizeof(in));
    m_log.WaitForEach(m_paths, nMark, GAME_RIGHT_DOWN, PATH_TIMEOUT_MS);
    in = MouseInput(MOUSEEVENTF_RIGHTUP);
    SendInput(1, &in, sizeof(in));
    m_log.WaitForEach(m_paths, nMark, GAME_RIGHT_UP, PATH_TIMEOUT_MS);
    ASSERT_TRUE(m_log.WaitForFrames(3));
    HoldRun control;        // a press and release, no moves: both marks after them
    control.qpcMoves = control.qpcRelease = Qpc();
    control.events = m_log.EventsSince(nMark);
    for (LONG nPath : m_paths) {
        ASSERT_EQ(PathPattern(control, nPath), "Rr||") << GamePathName(nPath) << " did not see the driver's right press";
    }

    HoldRun run;
    ASSERT_NO_FATAL_FAILURE(Hold(SOURCE_TARVOK, m_hGame, &run));
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Pattern(), "DU") << "the low-level hook did not see an injected WM_LBUTTONDOWN, WM_LBUTTONUP";
    std::string seen;
    for (LONG nPath : m_paths) {
        const std::string pattern = PathPattern(run, nPath);
        EXPECT_TRUE(IsHold(pattern)) << GamePathName(nPath) << " did not see the left button held: " << Squeeze(pattern);
        seen += std::string(seen.empty() ? "" : ", ") + GamePathName(nPath) + " " + Squeeze(pattern);
    }
    printf("[ figure   ] swapped buttons, Alt+V hold as the game saw it (D/U left, R/r right): %s\n", seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(SwappedButtonsTest, SwappedButtonsTest,
                         ::testing::Values(GAME_PATH_RAW_INPUT, GAME_PATH_DIRECT_INPUT),
                         [](const ::testing::TestParamInfo<GamePath>& info) {
                             return std::string(info.param == GAME_PATH_RAW_INPUT ? "RawInput" : "DirectInput");
                         });

}  // namespace
