// bench_driver.cpp - measures, from outside, how fast a hotkey program
// answers Alt+V and how fast it starts.  Prints figures only; it never
// judges them (the machines it runs on are shared and noisy).
//
//   tarvok_bench [--toggles N] [--runs N] [--rounds N] NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]
//       for each program: hotkey-to-injection latency over --toggles Alt+V
//       presses (1000), then start-up time over --rounds rounds (3) of
//       --runs launches (7) each, the programs' launches interleaved
//       (A, B, A, B ...); prints e.g.
//       latency_us tarvok median=812 p99=1904 min=540 max=2711 n=1000
//       startup_round tarvok round=1 median=143.2
//       startup_ms tarvok median=143.2 min=130.9 max=170.4 runs=21
//   tarvok_bench wait CLASS TITLE [TIMEOUT_MS]
//       waits until such a window is visible (for the idle and memory
//       measurements, which the runner script makes from Linux); exit
//       status 0 if it is.
//   tarvok_bench game GAME_EXE PRESSES NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]
//       for each program, with game_window.exe in front and the cursor on
//       it: the time from Alt+V to each of the game's ways of reading the
//       button seeing the press, over PRESSES presses (each released
//       before the next), once with the game reading raw input and once
//       with DirectInput; prints e.g.
//       game_us tarvok messages median=2105 p99=5412 n=1000 missed=0
//   tarvok_bench close CLASS TITLE
//       closes that window as its close box would and waits for its
//       process to end; exit status 0 if it did.
//
// The programs must not run already: only one can own Alt+V.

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

// The measured program
struct Program
{
    std::string name;       // as printed
    std::wstring exe;
    std::wstring cls;
    std::wstring title;
};

// Closing is slow under Wine without a window manager (hiding waits 2 s
// for one), which is why it is kept out of every figure.
void Close(TarvokProcess& process, HWND hWnd, const Program& prog)
{
    if (!process.Close(hWnd, 15000))
        fprintf(stderr, "%s did not end after WM_CLOSE; terminated it\n", prog.name.c_str());
}

/////////////////////////////////////////////////////////////////////////////
// Figures

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest-rank percentile.
double Percentile(std::vector<double> v, double pct)
{
    std::sort(v.begin(), v.end());
    size_t rank = size_t(pct / 100.0 * double(v.size()) + 0.999999);
    return v[std::min(std::max(rank, size_t(1)), v.size()) - 1];
}

// One Alt+V: the microseconds from just before the V key-down is sent (Alt
// already down) to the hook seeing the program's injection; < 0 if none
// came within the timeout.  Alt is pressed and released around each V, as
// a player would: an Alt held across many presses does not last under
// Wine, which resets its key state to the X server's keyboard (where
// nothing is pressed) when a window gains the focus.
double OneToggle()
{
    SendKeyDown(VK_MENU);
    ResetEvent(Watch().SeenEvent());
    size_t nBefore = Watch().Events().size();
    double t0 = NowUs();
    SendKeyDown('V');
    DWORD dwWait = WaitForSingleObject(Watch().SeenEvent(), 3000);
    SendKeyUp('V');
    SendKeyUp(VK_MENU);
    std::vector<MouseEvent> events = Watch().Events();
    if (dwWait != WAIT_OBJECT_0 || events.size() != nBefore + 1 || !events.back().bInjected)
        return -1;
    return events.back().tUs - t0;
}

// Toggles n times (n even, so the button ends released) and returns the
// latencies; stops early, setting *pbLost, if a toggle gives no injection.
std::vector<double> MeasureLatency(const Program& prog, HWND hWnd, int n, bool* pbLost)
{
    std::vector<double> lat;
    *pbLost = false;
    if (!BringToFront(hWnd))
        fprintf(stderr, "%s: could not bring the window to the front; measuring anyway\n", prog.name.c_str());
    Watch().ParkCursor();
    const int WARMUP = 20;
    for (int i = 0; i < WARMUP + n; ++i) {
        double us = OneToggle();
        if (us < 0) {
            *pbLost = true;
            break;
        }
        if (i >= WARMUP)
            lat.push_back(us);
        // Let the program get back to waiting for messages, as it would
        // between a player's presses.
        Sleep(1);
    }
    Sleep(100);
    Watch().ReleaseIfHeld();
    return lat;
}

int Usage()
{
    fprintf(stderr,
            "usage: tarvok_bench [--toggles N] [--runs N] [--rounds N] NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]\n"
            "       tarvok_bench wait CLASS TITLE [TIMEOUT_MS]\n"
            "       tarvok_bench game GAME_EXE PRESSES NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]\n"
            "       tarvok_bench close CLASS TITLE\n");
    return 2;
}

int WaitCommand(int argc, wchar_t** argv)
{
    if (argc < 4)
        return Usage();
    DWORD dwTimeout = argc > 4 ? DWORD(_wtoi(argv[4])) : 30000;
    DWORD dwStart = GetTickCount();
    do {
        HWND hWnd = FindWindowW(argv[2], argv[3]);
        if (hWnd != NULL && IsWindowVisible(hWnd))
            return 0;
        Sleep(10);
    } while (GetTickCount() - dwStart < dwTimeout);
    return 1;
}

// Alt+V as in OneToggle, the clock started just before the V key-down.
LONGLONG AltVTimed()
{
    SendKeyDown(VK_MENU);
    const LONGLONG t0 = Qpc();
    SendKey('V');
    SendKeyUp(VK_MENU);
    return t0;
}

// The time of each way's first event of this kind since nMark, in µs from
// t0; < 0 where there is none.
std::vector<double> FirstEventUs(const GameLogView& log, LONG nMark, LONG nKind, LONGLONG t0)
{
    std::vector<double> us(GAME_PATH_COUNT, -1);
    for (const GameEvent& e : log.EventsSince(nMark)) {
        if (e.nKind == nKind && us[e.nPath] < 0)
            us[e.nPath] = QpcToMs(e.qpcTime - t0) * 1000.0;
    }
    return us;
}

// One program's presses as the game, reading one way or the other, sees
// them; adds each way's latencies and misses to the totals.
bool MeasureGame(const Program& prog, const std::wstring& gameExe, GamePath reader, int nPresses,
                 std::vector<std::vector<double>>* pLatencies, std::vector<int>* pMissed)
{
    GameLogView log;
    TarvokProcess process, game;
    if (!log.Create() || !process.Launch(prog.exe))
        return false;
    HWND hWnd = process.WaitForWindow(prog.cls.c_str(), prog.title.c_str(), 30000);
    const std::wstring args = reader == GAME_PATH_RAW_INPUT ? L"520 40 rawinput" : L"520 40 directinput";
    HWND hGame = hWnd != NULL && game.Launch(gameExe, args)
        ? game.WaitForWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, 30000)
        : NULL;
    if (hGame == NULL || !WaitUntil([&] { return log->nReady != 0; }, 30000)) {
        fprintf(stderr, "%s: the program or the game did not start\n", prog.name.c_str());
        return false;
    }
    POINT pt = {240, 160};                  // the middle of the game's client area
    ClientToScreen(hGame, &pt);
    const std::vector<LONG> paths = {GAME_PATH_MESSAGES, GAME_PATH_ASYNC_STATE, GAME_PATH_KEY_STATE, reader};
    const int WARMUP = 10;
    for (int i = 0; i < WARMUP + nPresses; ++i) {
        if (GetForegroundWindow() != hGame && !BringToFront(hGame)) {
            fprintf(stderr, "%s: the game is not in front; stopped\n", prog.name.c_str());
            break;
        }
        SetCursorPos(pt.x, pt.y);
        log.WaitForFrames(2);
        LONG nMark = log->nCount;
        LONGLONG t0 = AltVTimed();
        log.WaitForEach(paths, nMark, GAME_DOWN, 2000);
        log.WaitForFrames(1);
        std::vector<double> us = FirstEventUs(log, nMark, GAME_DOWN, t0);
        if (i >= WARMUP) {
            for (LONG nPath : paths) {
                if (us[nPath] >= 0)
                    (*pLatencies)[nPath].push_back(us[nPath]);
                else
                    ++(*pMissed)[nPath];
            }
        }
        nMark = log->nCount;
        AltVTimed();
        log.WaitForEach(paths, nMark, GAME_UP, 2000);
    }
    Sleep(100);
    Watch().ReleaseIfHeld();
    if (!game.Close(hGame, 15000))
        fprintf(stderr, "the game did not end after WM_CLOSE; terminated it\n");
    Close(process, hWnd, prog);
    return !log->bOverflow;
}

int GameCommand(int argc, wchar_t** argv)
{
    if (argc < 8 || (argc - 4) % 4 != 0)
        return Usage();
    const std::wstring gameExe = argv[2];
    const int nPresses = _wtoi(argv[3]);
    if (nPresses < 1 || !Watch().Start())
        return Usage();
    int status = 0;
    for (int i = 4; i + 3 < argc; i += 4) {
        Program prog = {Narrow(argv[i]), argv[i + 1], argv[i + 2], argv[i + 3]};
        std::vector<std::vector<double>> latencies(GAME_PATH_COUNT);
        std::vector<int> missed(GAME_PATH_COUNT, 0);
        for (GamePath reader : {GAME_PATH_RAW_INPUT, GAME_PATH_DIRECT_INPUT}) {
            if (!MeasureGame(prog, gameExe, reader, nPresses, &latencies, &missed))
                status = 1;
        }
        for (int nPath = 0; nPath < GAME_PATH_COUNT; ++nPath) {
            std::string name = GamePathName(nPath);
            std::replace(name.begin(), name.end(), ' ', '_');
            if (latencies[nPath].empty()) {
                printf("game_us %s %s n=0 missed=%d\n", prog.name.c_str(), name.c_str(), missed[nPath]);
                continue;
            }
            printf("game_us %s %s median=%.0f p99=%.0f n=%u missed=%d\n", prog.name.c_str(), name.c_str(),
                   Median(latencies[nPath]), Percentile(latencies[nPath], 99), unsigned(latencies[nPath].size()),
                   missed[nPath]);
        }
        fflush(stdout);
    }
    Watch().Stop();
    return status;
}

int CloseCommand(int argc, wchar_t** argv)
{
    if (argc < 4)
        return Usage();
    HWND hWnd = FindWindowW(argv[2], argv[3]);
    DWORD dwPid = 0;
    if (hWnd == NULL || GetWindowThreadProcessId(hWnd, &dwPid) == 0)
        return 1;
    HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, dwPid);
    PostMessageW(hWnd, WM_CLOSE, 0, 0);
    bool bEnded = hProcess != NULL && WaitForSingleObject(hProcess, 15000) == WAIT_OBJECT_0;
    if (hProcess != NULL)
        CloseHandle(hProcess);
    return bEnded ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Plain "\n" line ends, for the runner script.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc > 1 && lstrcmpW(argv[1], L"wait") == 0)
        return WaitCommand(argc, argv);
    if (argc > 1 && lstrcmpW(argv[1], L"close") == 0)
        return CloseCommand(argc, argv);
    if (argc > 1 && lstrcmpW(argv[1], L"game") == 0)
        return GameCommand(argc, argv);

    int nToggles = 1000, nRuns = 7, nRounds = 3;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--toggles") == 0 && i + 1 < argc) {
            nToggles = _wtoi(argv[++i]);
        } else if (lstrcmpW(argv[i], L"--runs") == 0 && i + 1 < argc) {
            nRuns = _wtoi(argv[++i]);
        } else if (lstrcmpW(argv[i], L"--rounds") == 0 && i + 1 < argc) {
            nRounds = _wtoi(argv[++i]);
        } else if (i + 3 < argc) {
            Program prog;
            prog.name = Narrow(argv[i]);
            prog.exe = argv[i + 1];
            prog.cls = argv[i + 2];
            prog.title = argv[i + 3];
            programs.push_back(prog);
            i += 3;
        } else {
            return Usage();
        }
    }
    if (programs.empty() || nToggles < 2 || nRuns < 1 || nRounds < 1)
        return Usage();
    nToggles += nToggles % 2;     // even: the button ends released

    if (!Watch().Start()) {
        fprintf(stderr, "could not hook the mouse\n");
        return 1;
    }
    int status = 0;

    // Latency, one program at a time (only one can own Alt+V).  This also
    // warms the file cache for the start-up runs.
    for (const Program& prog : programs) {
        TarvokProcess process;
        HWND hWnd = process.Launch(prog.exe) ? process.WaitForWindow(prog.cls.c_str(), prog.title.c_str(), 30000)
                                             : NULL;
        if (hWnd == NULL) {
            fprintf(stderr, "%s: did not start or show its window\n", prog.name.c_str());
            status = 1;
            continue;
        }
        Sleep(300);     // let start-up finish
        Watch().Clear();
        bool bLost = false;
        std::vector<double> lat = MeasureLatency(prog, hWnd, nToggles, &bLost);
        Close(process, hWnd, prog);
        if (bLost)
            fprintf(stderr, "%s: a toggle gave no injection after %u measured\n", prog.name.c_str(),
                    unsigned(lat.size()));
        if (lat.empty()) {
            status = 1;
            continue;
        }
        printf("latency_us %s median=%.0f p99=%.0f min=%.0f max=%.0f n=%u\n", prog.name.c_str(), Median(lat),
               Percentile(lat, 99), Percentile(lat, 0), Percentile(lat, 100), unsigned(lat.size()));
        fflush(stdout);
    }

    // Start-up: the programs' launches interleaved (A, B, A, B ...), so
    // that slow drifts and noisy neighbours of a shared machine weigh on
    // them alike; each round's medians give one ratio, and the rounds show
    // how much it moves.
    std::vector<std::vector<double>> startup(programs.size());
    for (int round = 1; round <= nRounds; ++round) {
        std::vector<std::vector<double>> thisRound(programs.size());
        for (int r = 0; r < nRuns; ++r) {
            for (size_t p = 0; p < programs.size(); ++p) {
                const Program& prog = programs[p];
                TarvokProcess process;
                double t0 = NowUs();
                HWND hWnd = process.Launch(prog.exe)
                    ? process.WaitForWindow(prog.cls.c_str(), prog.title.c_str(), 30000)
                    : NULL;
                double t1 = NowUs();
                if (hWnd != NULL) {
                    thisRound[p].push_back((t1 - t0) / 1000.0);
                    Close(process, hWnd, prog);
                } else {
                    fprintf(stderr, "%s: round %d run %d did not show its window\n", prog.name.c_str(), round,
                            r + 1);
                }
            }
        }
        for (size_t p = 0; p < programs.size(); ++p) {
            if (thisRound[p].empty())
                continue;
            printf("startup_round %s round=%d median=%.1f\n", programs[p].name.c_str(), round, Median(thisRound[p]));
            startup[p].insert(startup[p].end(), thisRound[p].begin(), thisRound[p].end());
        }
        fflush(stdout);
    }
    for (size_t p = 0; p < programs.size(); ++p) {
        if (startup[p].empty()) {
            status = 1;
            continue;
        }
        printf("startup_ms %s median=%.1f min=%.1f max=%.1f runs=%u\n", programs[p].name.c_str(),
               Median(startup[p]), Percentile(startup[p], 0), Percentile(startup[p], 100),
               unsigned(startup[p].size()));
    }
    fflush(stdout);

    Watch().ReleaseIfHeld();
    Watch().Stop();
    return status;
}
