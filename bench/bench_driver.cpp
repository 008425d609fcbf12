// bench_driver.cpp - measures, from outside, how fast hotkey programs answer
// Alt+V and how fast they start.  It prints raw samples only; bench/stats.py
// and bench/report.py turn them into figures (the machines this runs on are
// shared and noisy, so nothing is judged here).
//
// Samples go to standard output as
//     sample FIGURE PROGRAM ROUND VALUE
//     value FIGURE PROGRAM VALUE
//     press PROGRAM ROUND READER INDEX WAY US FRAMES_LATE IN_FRAME GAP_US FRONT INJECT_US
// (the last: one line per press and way, with the press's place in its
// block, what the game's loop was doing when the press arrived (see
// PressDetail), whether the game was in front, and when the hook saw the
// injection).
//
//   tarvok_bench game GAME_EXE [--presses N] [--rounds R] [--block B] PROGRAMS...
//       Alt+V to each of the game's ways of reading the button seeing the
//       press, and to the hook seeing the injection.  game_window.exe is in
//       front with the cursor on it; each round starts one game reading raw
//       input, then one reading DirectInput, and against each the programs
//       take turns in blocks of B presses (A, B, C, A, B, C ...) until each
//       has made its share of N presses (N over all rounds, per reader).
//   tarvok_bench startup [--runs N] [--rounds R] PROGRAMS...
//       start-up to a visible window; each round launches every program N
//       times, the launches interleaved (A, B, C, A, B, C ...).
//   tarvok_bench wait CLASS TITLE [TIMEOUT_MS]
//       waits until such a window is visible (the memory readings, taken
//       from Linux); exit status 0 if it is.
//   tarvok_bench close CLASS TITLE
//       closes that window as its close box would and waits for its
//       process to end; exit status 0 if it did.
//
// PROGRAMS: NAME EXE CLASS TITLE, repeated.  None may run already: only one
// program can own Alt+V, which is also why the blocks start and close each
// program in turn.

#include "game_view.h"
#include "harness.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// A measured program
struct Program
{
    std::string name;       // as printed
    std::wstring exe;
    std::wstring cls;
    std::wstring title;
};

struct Options
{
    int nPresses = 1000;
    int nRounds = 3;
    int nBlock = 50;
    int nRuns = 7;
    std::vector<Program> programs;
};

// Options, then the programs; false on anything else.
bool ParseOptions(int argc, wchar_t** argv, int i, Options* pOpt)
{
    for (; i < argc; ++i) {
        int* pn = lstrcmpW(argv[i], L"--presses") == 0 ? &pOpt->nPresses
            : lstrcmpW(argv[i], L"--rounds") == 0      ? &pOpt->nRounds
            : lstrcmpW(argv[i], L"--block") == 0       ? &pOpt->nBlock
            : lstrcmpW(argv[i], L"--runs") == 0        ? &pOpt->nRuns
                                                       : NULL;
        if (pn != NULL && i + 1 < argc) {
            *pn = _wtoi(argv[++i]);
        } else if (pn == NULL && i + 3 < argc) {
            pOpt->programs.push_back({Narrow(argv[i]), argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else {
            return false;
        }
    }
    return !pOpt->programs.empty() && pOpt->nPresses > 0 && pOpt->nRounds > 0 && pOpt->nBlock > 0
        && pOpt->nRuns > 0;
}

// Starts a program and waits for its window; NULL if it did not show.
HWND Start(TarvokProcess* pProcess, const Program& prog)
{
    HWND hWnd = pProcess->Launch(prog.exe) ? pProcess->WaitForWindow(prog.cls.c_str(), prog.title.c_str(), 30000)
                                           : NULL;
    if (hWnd == NULL)
        fprintf(stderr, "%s: did not start or show its window\n", prog.name.c_str());
    return hWnd;
}

// Closing is slow under Wine without a window manager (hiding waits 2 s
// for one), which is why it is kept out of every figure.
void Close(TarvokProcess* pProcess, HWND hWnd, const char* pszName)
{
    if (!pProcess->Close(hWnd, 15000))
        fprintf(stderr, "%s did not end after WM_CLOSE; terminated it\n", pszName);
}

// Ends a measured program between blocks and launches: outright, since
// its button is up by then and a proper close would only add those 2 s to
// every turn.  Alt+V is free again once its window is gone.
void End(TarvokProcess* pProcess, const Program& prog)
{
    pProcess->Kill();
    if (!WaitUntil([&] { return FindWindowW(prog.cls.c_str(), prog.title.c_str()) == NULL; }, 5000))
        fprintf(stderr, "%s: its window outlived it\n", prog.name.c_str());
}

// The share of n that round r (1-based) of R takes: the shares differ by
// one at most and add up to n.
int ShareOf(int n, int r, int nRounds)
{
    return n * r / nRounds - n * (r - 1) / nRounds;
}

/////////////////////////////////////////////////////////////////////////////
// The game

// The figure name of a way the game reads the button, e.g. game_raw_input_us.
std::string WayFigure(LONG nPath)
{
    std::string name = GamePathName(nPath);
    std::replace(name.begin(), name.end(), ' ', '_');
    return "game_" + name + "_us";
}

// A running game_window.exe reading the button one way or the other.
class Game
{
public:
    bool Start(const std::wstring& exe, GamePath reader)
    {
        m_reader = reader;
        const std::wstring args = reader == GAME_PATH_RAW_INPUT ? L"520 40 rawinput" : L"520 40 directinput";
        m_hWnd = m_log.Create() && m_process.Launch(exe, args)
            ? m_process.WaitForWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, 30000)
            : NULL;
        if (m_hWnd == NULL || !WaitUntil([&] { return m_log->nReady != 0; }, 30000)) {
            fprintf(stderr, "the game did not start\n");
            return false;
        }
        m_pt = {240, 160};      // the middle of its client area
        ClientToScreen(m_hWnd, &m_pt);
        return true;
    }

    void Stop()
    {
        if (m_hWnd != NULL)
            Close(&m_process, m_hWnd, "the game");
        m_hWnd = NULL;
    }

    // Room left in the log for this many more presses (each logs a press
    // and a release on every way, and a few moves).
    bool HasRoomFor(int nPresses) const { return m_log->nCount + 12 * nPresses + 64 < GAME_LOG_CAPACITY; }

    GamePath Reader() const { return m_reader; }
    HWND Window() const { return m_hWnd; }
    POINT Point() const { return m_pt; }
    GameLogView& Log() { return m_log; }

private:
    GamePath m_reader = GAME_PATH_RAW_INPUT;
    GameLogView m_log;
    TarvokProcess m_process;
    HWND m_hWnd = NULL;
    POINT m_pt = {};
};

// Alt+V as a player presses it: Alt down, V down and up, Alt up.  Returns
// the time just before V goes down.  Alt is pressed around each V, since an
// Alt held across many presses does not last under Wine, which resets its
// key state to the X server's keyboard (where nothing is pressed) when a
// window gains the focus.
LONGLONG AltVTimed()
{
    SendKeyDown(VK_MENU);
    const LONGLONG t0 = Qpc();
    SendKey('V');
    SendKeyUp(VK_MENU);
    return t0;
}

// What the game's loop was doing when a way saw the press: in which frame
// (counted from the frame under way or last begun when V went down), and
// whether the game was then running a frame or waiting for input or for
// its next frame; and how long the gap between that frame and the one
// before it was (a loop that was not given the CPU shows as a long gap).
struct PressDetail
{
    LONG nFramesLate = -1;
    bool bInFrame = false;
    double gapUs = -1;
};

// The number of frames begun at qpc, and the detail of an event at qpc
// against the frame count at the press.
LONG FramesBegunAt(const GameLog& log, LONGLONG qpc)
{
    LONG n = log.nFrames;
    const LONG nOldest = std::max(0L, n - GAME_FRAME_RING + 1);
    // A frame may be under way: its start is written before it is counted.
    if (log.qpcFrameStart[n % GAME_FRAME_RING] != 0 && log.qpcFrameStart[n % GAME_FRAME_RING] <= qpc
        && (n == 0 || log.qpcFrameStart[n % GAME_FRAME_RING] >= log.qpcFrameStart[(n - 1) % GAME_FRAME_RING]))
        return n + 1;
    while (n > nOldest && log.qpcFrameStart[(n - 1) % GAME_FRAME_RING] > qpc)
        --n;
    return n;
}

PressDetail DetailOf(const GameLog& log, LONG nBegunAtPress, LONGLONG qpcEvent)
{
    PressDetail d;
    const LONG nBegun = FramesBegunAt(log, qpcEvent);
    if (nBegun < 1)
        return d;
    const LONG f = nBegun - 1;   // the frame last begun when the event came
    d.nFramesLate = nBegun - nBegunAtPress;
    const LONGLONG qpcEnd = log.qpcFrameEnd[f % GAME_FRAME_RING];
    d.bInFrame = f >= log.nFrames || qpcEnd >= qpcEvent;
    if (f >= 1)
        d.gapUs = QpcToMs(log.qpcFrameStart[f % GAME_FRAME_RING] - log.qpcFrameStart[(f - 1) % GAME_FRAME_RING])
            * 1000.0;
    return d;
}

// One program's block of presses against the running game; prints a
// sample per press and way.  False if the block could not be run.
bool RunBlock(Game& game, const Program& prog, int nRound, int nPresses)
{
    TarvokProcess process;
    HWND hWnd = Start(&process, prog);
    if (hWnd == NULL)
        return false;
    Watch().Clear();
    GameLogView& log = game.Log();
    const std::vector<LONG> paths = {GAME_PATH_MESSAGES, GAME_PATH_ASYNC_STATE, GAME_PATH_KEY_STATE, game.Reader()};
    const char* pszReader = game.Reader() == GAME_PATH_RAW_INPUT ? "rawinput" : "directinput";
    // A few presses first, not counted: the program's first answer may
    // still page in code.
    const int WARMUP = 3;
    bool bOk = true;
    for (int i = 0; i < WARMUP + nPresses && bOk; ++i) {
        if (GetForegroundWindow() != game.Window() && !BringToFront(game.Window())) {
            fprintf(stderr, "%s: the game is not in front; block stopped\n", prog.name.c_str());
            bOk = false;
            break;
        }
        SetCursorPos(game.Point().x, game.Point().y);
        log.WaitForFrames(2);
        const LONG nMark = log->nCount;
        const size_t nHooked = Watch().Events().size();
        const bool bGameInFront = GetForegroundWindow() == game.Window();
        const LONGLONG t0 = AltVTimed();
        const LONG nBegunAtPress = FramesBegunAt(*log, t0);
        log.WaitForEach(paths, nMark, GAME_DOWN, 2000);
        log.WaitForFrames(1);
        if (i >= WARMUP) {
            // The hook sees the injection before the game can.
            const std::vector<MouseEvent> events = Watch().Events();
            double injectUs = -1;
            if (events.size() > nHooked && events[nHooked].bInjected && events[nHooked].message == WM_LBUTTONDOWN) {
                injectUs = events[nHooked].tUs - QpcToMs(t0) * 1000.0;
                printf("sample inject_us %s %d %.0f\n", prog.name.c_str(), nRound, injectUs);
            } else {
                printf("missed inject_us %s %d\n", prog.name.c_str(), nRound);
            }
            std::vector<LONGLONG> seen(GAME_PATH_COUNT, 0);
            for (const GameEvent& e : log.EventsSince(nMark)) {
                if (e.nKind == GAME_DOWN && seen[e.nPath] == 0)
                    seen[e.nPath] = e.qpcTime;
            }
            for (LONG nPath : paths) {
                if (seen[nPath] == 0) {
                    printf("missed %s %s %d\n", WayFigure(nPath).c_str(), prog.name.c_str(), nRound);
                    continue;
                }
                const double us = QpcToMs(seen[nPath] - t0) * 1000.0;
                const PressDetail d = DetailOf(*log, nBegunAtPress, seen[nPath]);
                printf("sample %s %s %d %.0f\n", WayFigure(nPath).c_str(), prog.name.c_str(), nRound, us);
                printf("press %s %d %s %d %s %.0f %ld %d %.0f %d %.0f\n", prog.name.c_str(), nRound, pszReader,
                       i - WARMUP + 1, WayFigure(nPath).c_str(), us, long(d.nFramesLate), d.bInFrame ? 1 : 0,
                       d.gapUs, bGameInFront ? 1 : 0, injectUs);
            }
        }
        const LONG nMarkUp = log->nCount;
        AltVTimed();
        if (!log.WaitForEach(paths, nMarkUp, GAME_UP, 2000)) {
            // Not released on some way: stop before the next press gets
            // mixed up with this one.
            fprintf(stderr, "%s: a release did not reach the game; block stopped\n", prog.name.c_str());
            bOk = false;
        }
    }
    fflush(stdout);
    Sleep(50);
    Watch().ReleaseIfHeld();
    End(&process, prog);
    return bOk;
}

int GameCommand(int argc, wchar_t** argv)
{
    Options opt;
    if (argc < 3 || !ParseOptions(argc, argv, 3, &opt))
        return 2;
    const std::wstring gameExe = argv[2];
    if (!Watch().Start()) {
        fprintf(stderr, "could not hook the mouse\n");
        return 1;
    }
    int status = 0;
    const size_t nPrograms = opt.programs.size();
    for (int round = 1; round <= opt.nRounds; ++round) {
        const int nShare = ShareOf(opt.nPresses, round, opt.nRounds);
        for (GamePath reader : {GAME_PATH_RAW_INPUT, GAME_PATH_DIRECT_INPUT}) {
            Game game;
            if (!game.Start(gameExe, reader)) {
                status = 1;
                continue;
            }
            std::vector<int> left(nPrograms, nShare);
            // Each round begins with another program, so that none is
            // always the first after the game starts.
            for (size_t turn = 0; std::any_of(left.begin(), left.end(), [](int n) { return n > 0; }); ++turn) {
                const size_t p = (turn + size_t(round) - 1) % nPrograms;
                const int n = std::min(opt.nBlock, left[p]);
                if (n == 0)
                    continue;
                if (!game.HasRoomFor(n)) {
                    game.Stop();
                    if (!game.Start(gameExe, reader)) {
                        status = 1;
                        break;
                    }
                }
                if (!RunBlock(game, opt.programs[p], round, n))
                    status = 1;
                left[p] -= n;
            }
            if (game.Log()->bOverflow)
                fprintf(stderr, "the game's log overflowed\n");
            game.Stop();
        }
        fprintf(stderr, "game: round %d of %d done\n", round, opt.nRounds);
    }
    Watch().ReleaseIfHeld();
    Watch().Stop();
    return status;
}

/////////////////////////////////////////////////////////////////////////////
// Start-up

int StartupCommand(int argc, wchar_t** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, 2, &opt))
        return 2;
    int status = 0;
    // Interleaved launches, so that slow drifts and noisy neighbours of a
    // shared machine weigh on the programs alike.
    for (int round = 1; round <= opt.nRounds; ++round) {
        for (int r = 0; r < opt.nRuns; ++r) {
            for (const Program& prog : opt.programs) {
                TarvokProcess process;
                const double t0 = NowUs();
                HWND hWnd = Start(&process, prog);
                const double t1 = NowUs();
                if (hWnd == NULL) {
                    status = 1;
                    continue;
                }
                printf("sample startup_ms %s %d %.1f\n", prog.name.c_str(), round, (t1 - t0) / 1000.0);
                fflush(stdout);
                End(&process, prog);
            }
        }
    }
    return status;
}

/////////////////////////////////////////////////////////////////////////////
// Windows started by the runner script

HWND FindVisible(const wchar_t* pszClass, const wchar_t* pszTitle)
{
    HWND hWnd = FindWindowW(pszClass, pszTitle);
    return hWnd != NULL && IsWindowVisible(hWnd) ? hWnd : NULL;
}

int WaitCommand(int argc, wchar_t** argv)
{
    if (argc < 4)
        return 2;
    const DWORD dwTimeout = argc > 4 ? DWORD(_wtoi(argv[4])) : 30000;
    return WaitUntil([&] { return FindVisible(argv[2], argv[3]) != NULL; }, dwTimeout) ? 0 : 1;
}

int CloseCommand(int argc, wchar_t** argv)
{
    if (argc < 4)
        return 2;
    HWND hWnd = FindWindowW(argv[2], argv[3]);
    TarvokProcess process;
    if (hWnd == NULL || !process.AttachToWindow(hWnd))
        return 1;
    return process.Close(hWnd, 15000) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Plain "\n" line ends, for the report script.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    int status = 2;
    if (command == L"game")
        status = GameCommand(argc, argv);
    else if (command == L"startup")
        status = StartupCommand(argc, argv);
    else if (command == L"wait")
        status = WaitCommand(argc, argv);
    else if (command == L"close")
        status = CloseCommand(argc, argv);
    if (status == 2)
        fprintf(stderr,
                "usage: tarvok_bench game GAME_EXE [--presses N] [--rounds R] [--block B] NAME EXE CLASS TITLE ...\n"
                "       tarvok_bench startup [--runs N] [--rounds R] NAME EXE CLASS TITLE ...\n"
                "       tarvok_bench wait CLASS TITLE [TIMEOUT_MS]\n"
                "       tarvok_bench close CLASS TITLE\n");
    return status;
}
