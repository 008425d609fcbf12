// bench_driver.cpp - measures, from outside, how fast a hotkey program
// answers Alt+V and how fast it starts.  Prints figures only; it never
// judges them (the machines it runs on are shared and noisy).
//
//   tarvok_bench [--toggles N] [--runs N] NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]
//       for each program: hotkey-to-injection latency over --toggles Alt+V
//       presses (1000), then start-up time over --runs launches (7, the
//       programs' runs interleaved); prints e.g.
//       latency_us tarvok median=812 p99=1904 min=540 max=2711 n=1000
//       startup_ms tarvok median=143.2 min=130.9 max=170.4 runs=7
//   tarvok_bench wait CLASS TITLE [TIMEOUT_MS]
//       waits until such a window is visible (for the idle measurement,
//       which the runner script makes from Linux); exit status 0 if it is.
//
// The programs must not run already: only one can own Alt+V.

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Mouse events the driver injects itself carry this, so the hook can tell
// them from the measured program's.
const ULONG_PTR DRIVER_INPUT_TAG = 0xBE7C;

double Now()    // microseconds
{
    static LARGE_INTEGER s_freq;
    if (s_freq.QuadPart == 0)
        QueryPerformanceFrequency(&s_freq);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1e6 / double(s_freq.QuadPart);
}

/////////////////////////////////////////////////////////////////////////////
// Mouse watch: a WH_MOUSE_LL hook on its own pumping thread, which also owns
// a small window that never takes activation, kept under the cursor so the
// injected presses land on it and nowhere else.

HANDLE g_hSeen;                 // set by the hook for each injected button event
volatile double g_tSeen;        // when the hook saw it
volatile LONG g_nSeen;          // how many it has seen
volatile bool g_bLastWasDown;   // whether the last one left the button down

const int PARK_X = 8, PARK_Y = 8, PARK_SIZE = 40;

LRESULT CALLBACK HookProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode == HC_ACTION && (wParam == WM_LBUTTONDOWN || wParam == WM_LBUTTONUP)) {
        // Time first: everything after this is the driver's own cost.
        double t = Now();
        const MSLLHOOKSTRUCT* p = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        if ((p->flags & LLMHF_INJECTED) && p->dwExtraInfo != DRIVER_INPUT_TAG) {
            g_tSeen = t;
            g_bLastWasDown = wParam == WM_LBUTTONDOWN;
            InterlockedIncrement(&g_nSeen);
            SetEvent(g_hSeen);
        }
    }
    return CallNextHookEx(NULL, nCode, wParam, lParam);
}

LRESULT CALLBACK ParkWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

struct Watch
{
    HANDLE hThread = NULL;
    DWORD dwThreadId = 0;
    HANDLE hReady = NULL;
    bool bOk = false;
};

DWORD WINAPI WatchThread(LPVOID pv)
{
    Watch* w = static_cast<Watch*>(pv);
    HINSTANCE hInst = GetModuleHandleW(NULL);
    HHOOK hHook = SetWindowsHookExW(WH_MOUSE_LL, HookProc, hInst, 0);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ParkWndProc;
    wc.hInstance = hInst;
    wc.hbrBackground = GetSysColorBrush(COLOR_3DSHADOW);
    wc.lpszClassName = L"TarvokBenchPark";
    RegisterClassW(&wc);
    HWND hPark = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"park",
                                 WS_POPUP | WS_VISIBLE, PARK_X, PARK_Y, PARK_SIZE, PARK_SIZE, NULL, NULL, hInst, NULL);
    w->bOk = hHook != NULL && hPark != NULL;
    SetEvent(w->hReady);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    if (hPark != NULL)
        DestroyWindow(hPark);
    if (hHook != NULL)
        UnhookWindowsHookEx(hHook);
    return 0;
}

bool StartWatch(Watch& w)
{
    g_hSeen = CreateEventW(NULL, FALSE, FALSE, NULL);
    w.hReady = CreateEventW(NULL, TRUE, FALSE, NULL);
    w.hThread = CreateThread(NULL, 0, WatchThread, &w, 0, &w.dwThreadId);
    // The hook's thread must not be slowed by the main thread's polling.
    SetThreadPriority(w.hThread, THREAD_PRIORITY_HIGHEST);
    WaitForSingleObject(w.hReady, 10000);
    return w.bOk;
}

void StopWatch(Watch& w)
{
    PostThreadMessageW(w.dwThreadId, WM_QUIT, 0, 0);
    WaitForSingleObject(w.hThread, 5000);
}

void ParkCursor()
{
    SetCursorPos(PARK_X + PARK_SIZE / 2, PARK_Y + PARK_SIZE / 2);
}

// If the last injection seen left the button down, lets it go.
void ReleaseIfHeld()
{
    if (!g_bLastWasDown)
        return;
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    in.mi.dwExtraInfo = DRIVER_INPUT_TAG;
    SendInput(1, &in, sizeof(in));
    g_bLastWasDown = false;
}

void SendKey(WORD vk, bool bDown)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = bDown ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof(in));
}

/////////////////////////////////////////////////////////////////////////////
// The measured program

struct Program
{
    std::string name;       // as printed
    std::wstring exe;
    std::wstring cls;
    std::wstring title;
};

struct Running
{
    PROCESS_INFORMATION pi = {};
    HWND hWnd = NULL;
};

bool Launch(const Program& prog, Running& run)
{
    std::wstring cmd = L"\"" + prog.exe + L"\"";
    std::wstring dir = prog.exe.substr(0, prog.exe.find_last_of(L'\\'));
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    return CreateProcessW(prog.exe.c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, dir.c_str(), &si, &run.pi) != FALSE;
}

// The visible window of this class and title, of the given process (0: any).
HWND FindVisible(const Program& prog, DWORD dwPid)
{
    HWND hWnd = NULL;
    while ((hWnd = FindWindowExW(NULL, hWnd, prog.cls.c_str(), prog.title.c_str())) != NULL) {
        DWORD dwOwner = 0;
        GetWindowThreadProcessId(hWnd, &dwOwner);
        if ((dwPid == 0 || dwOwner == dwPid) && IsWindowVisible(hWnd))
            return hWnd;
    }
    return NULL;
}

// Polls tightly (1 ms sleeps: a busy loop would take a CPU from the
// program starting on this small machine) until the window is visible.
HWND WaitVisible(const Program& prog, DWORD dwPid, HANDLE hProcess, DWORD dwTimeoutMs)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        HWND hWnd = FindVisible(prog, dwPid);
        if (hWnd != NULL)
            return hWnd;
        if (GetTickCount() - dwStart > dwTimeoutMs)
            return NULL;
        if (hProcess != NULL && WaitForSingleObject(hProcess, 0) == WAIT_OBJECT_0)
            return NULL;
        Sleep(1);
    }
}

// Closes the window as its close box would and waits for the process to
// end.  Slow under Wine without a window manager (hiding waits 2 s for
// one), which is why it is kept out of every figure.
void Close(Running& run)
{
    if (run.pi.hProcess == NULL)
        return;
    if (run.hWnd != NULL)
        PostMessageW(run.hWnd, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(run.pi.hProcess, 15000) != WAIT_OBJECT_0) {
        fprintf(stderr, "the program did not end after WM_CLOSE; terminating it\n");
        TerminateProcess(run.pi.hProcess, 99);
        WaitForSingleObject(run.pi.hProcess, 5000);
    }
    CloseHandle(run.pi.hProcess);
    CloseHandle(run.pi.hThread);
    run = Running();
}

bool BringToFront(HWND hWnd)
{
    for (int i = 0; i < 100 && GetForegroundWindow() != hWnd; ++i) {
        SetForegroundWindow(hWnd);
        Sleep(10);
    }
    return GetForegroundWindow() == hWnd;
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
    SendKey(VK_MENU, true);
    ResetEvent(g_hSeen);
    LONG nBefore = g_nSeen;
    double t0 = Now();
    SendKey('V', true);
    DWORD dwWait = WaitForSingleObject(g_hSeen, 3000);
    double t1 = g_tSeen;
    SendKey('V', false);
    SendKey(VK_MENU, false);
    if (dwWait != WAIT_OBJECT_0 || g_nSeen != nBefore + 1)
        return -1;
    return t1 - t0;
}

// Toggles n times (n even, so the button ends released) and returns the
// latencies; stops early, setting *pbLost, if a toggle gives no injection.
std::vector<double> MeasureLatency(const Program& prog, HWND hWnd, int n, bool* pbLost)
{
    std::vector<double> lat;
    *pbLost = false;
    if (!BringToFront(hWnd))
        fprintf(stderr, "%s: could not bring the window to the front; measuring anyway\n", prog.name.c_str());
    ParkCursor();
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
    ReleaseIfHeld();
    return lat;
}

int Usage()
{
    fprintf(stderr,
            "usage: tarvok_bench [--toggles N] [--runs N] NAME EXE CLASS TITLE [NAME EXE CLASS TITLE ...]\n"
            "       tarvok_bench wait CLASS TITLE [TIMEOUT_MS]\n");
    return 2;
}

int WaitCommand(int argc, wchar_t** argv)
{
    if (argc < 4)
        return Usage();
    Program prog;
    prog.cls = argv[2];
    prog.title = argv[3];
    DWORD dwTimeout = argc > 4 ? DWORD(_wtoi(argv[4])) : 30000;
    return WaitVisible(prog, 0, NULL, dwTimeout) != NULL ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Plain "\n" line ends, for the runner script.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc > 1 && lstrcmpW(argv[1], L"wait") == 0)
        return WaitCommand(argc, argv);

    int nToggles = 1000, nRuns = 7;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--toggles") == 0 && i + 1 < argc) {
            nToggles = _wtoi(argv[++i]);
        } else if (lstrcmpW(argv[i], L"--runs") == 0 && i + 1 < argc) {
            nRuns = _wtoi(argv[++i]);
        } else if (i + 3 < argc) {
            Program prog;
            int cb = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
            prog.name.resize(cb > 0 ? cb - 1 : 0);
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &prog.name[0], cb, NULL, NULL);
            prog.exe = argv[i + 1];
            prog.cls = argv[i + 2];
            prog.title = argv[i + 3];
            programs.push_back(prog);
            i += 3;
        } else {
            return Usage();
        }
    }
    if (programs.empty() || nToggles < 2 || nRuns < 1)
        return Usage();
    nToggles += nToggles % 2;     // even: the button ends released

    Watch watch;
    if (!StartWatch(watch)) {
        fprintf(stderr, "could not hook the mouse\n");
        return 1;
    }
    int status = 0;

    // Latency, one program at a time (only one can own Alt+V).  This also
    // warms the file cache for the start-up runs.
    for (const Program& prog : programs) {
        Running run;
        if (!Launch(prog, run) || (run.hWnd = WaitVisible(prog, run.pi.dwProcessId, run.pi.hProcess, 30000)) == NULL) {
            fprintf(stderr, "%s: did not start or show its window\n", prog.name.c_str());
            Close(run);
            status = 1;
            continue;
        }
        Sleep(300);     // let start-up finish
        bool bLost = false;
        std::vector<double> lat = MeasureLatency(prog, run.hWnd, nToggles, &bLost);
        Close(run);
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

    // Start-up: the programs' runs interleaved, so slow drifts of a shared
    // machine touch them alike.
    std::vector<std::vector<double>> startup(programs.size());
    for (int r = 0; r < nRuns; ++r) {
        for (size_t p = 0; p < programs.size(); ++p) {
            Running run;
            double t0 = Now();
            bool bOk = Launch(programs[p], run);
            if (bOk)
                run.hWnd = WaitVisible(programs[p], run.pi.dwProcessId, run.pi.hProcess, 30000);
            double t1 = Now();
            if (bOk && run.hWnd != NULL)
                startup[p].push_back((t1 - t0) / 1000.0);
            else
                fprintf(stderr, "%s: run %d did not show its window\n", programs[p].name.c_str(), r + 1);
            Close(run);
        }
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

    ReleaseIfHeld();
    StopWatch(watch);
    return status;
}
