// harness.h - driving Tarvok.exe from outside, as a user would: start it,
// find its windows, press keys, watch the mouse events it injects.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "probe_results.h"

namespace e2e {

// Paths handed over by the runner script in environment variables.
std::wstring TarvokExe();                               // TARVOK_EXE
std::string TarvokArch();                               // TARVOK_ARCH: "i686" or "x64"
// Fixtures built for Tarvok's bitness: libraries it might load, programs
// that must match it.
std::wstring FixturePath(const wchar_t* pszName);       // in TARVOK_FIXTURES
// The browser stand-in (url_recorder.exe) and the addresses it recorded.
std::wstring BrowserPath(const wchar_t* pszName);       // in TARVOK_BROWSER
std::wstring ArtifactPath(const wchar_t* pszName);      // in TARVOK_ARTIFACTS
// Where Wine's own messages for every program of the run go (the runner
// sends Wine's standard error there).
std::wstring WineLogPath();                             // TARVOK_WINE_LOG
// How far the log has been written, and the lines one process wrote to it
// from there (its WINEDEBUG must include +pid, which starts each line with
// the process id).
LONGLONG WineLogSize();
std::string WineLogLinesOf(DWORD dwPid, LONGLONG llFrom);
// Every line written to the log from there, whoever wrote it.
std::string WineLogSince(LONGLONG llFrom);
// Whether the run's X server (its process id in TARVOK_XVFB_PID) still
// runs, for failure messages: "alive", "GONE" or "unknown".
std::string DisplayState();

// A new, empty folder for one test.
std::wstring MakeScratchDir(const wchar_t* pszName);
bool FileExists(const std::wstring& path);
std::string ReadFileText(const std::wstring& path);

std::wstring WindowText(HWND hWnd);
std::wstring ClassName(HWND hWnd);
std::string Narrow(const std::wstring& s);             // UTF-8, for messages

// The performance counter, which every Wine process of either bitness
// shares, in ticks; ticks as milliseconds; now in microseconds.
LONGLONG Qpc();
double QpcToMs(LONGLONG ticks);
double NowUs();

// Polls pred every 5 ms until it holds; false if it did not within the time.
template <class Pred>
bool WaitUntil(Pred pred, DWORD dwTimeoutMs)
{
    const DWORD dwStart = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - dwStart > dwTimeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

// One left-button event seen by the low-level mouse hook.
struct MouseEvent
{
    UINT message;           // WM_LBUTTONDOWN or WM_LBUTTONUP
    bool bInjected;
    double tUs;             // NowUs() as the hook saw it
};

// Watches injected left-button events with a WH_MOUSE_LL hook on its own
// thread, and keeps a small window of ours under the cursor so that the
// injected presses land on something that never takes activation.
class MouseWatch
{
public:
    bool Start();
    void Stop();

    void Clear();
    std::vector<MouseEvent> Events();
    // Waits until at least n events have been seen.
    bool WaitForCount(size_t n, DWORD dwTimeoutMs);
    // Waits until no event has arrived for dwQuietMs.
    void WaitForQuiet(DWORD dwQuietMs);
    // Set (auto-reset) each time an event is seen.
    HANDLE SeenEvent() const;

    // Puts the cursor back on the parking window.
    void ParkCursor();
    // If the last event seen left the button down, releases it.
    void ReleaseIfHeld();

private:
    static DWORD WINAPI ThreadProc(LPVOID pv);
    static LRESULT CALLBACK HookProc(int nCode, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ParkWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    HANDLE m_hThread = NULL;
    DWORD m_dwThreadId = 0;
    HANDLE m_hReady = NULL;
    HWND m_hWndPark = NULL;
};

MouseWatch& Watch();

// Mouse events the tests inject themselves carry this extra information,
// so the watch can tell them from Tarvok's.
const ULONG_PTR TEST_INPUT_TAG = 0x7E57;

// One key event, for SendInput.
INPUT KeyInput(WORD vk, DWORD dwFlags);
void SendKeyDown(WORD vk);
void SendKeyUp(WORD vk);
void SendKey(WORD vk);
void SendAltV();
void ClickAt(POINT pt);

// Makes the window the foreground window; false if it did not become so
// (keys must never be sent to another window: Alt+F4 on Wine's desktop
// ends the session).
bool BringToFront(HWND hWnd);

// How long a start may take until the dialog shows.  The 32-bit start under
// qemu-i386 is the slow one.  With the cores overloaded (three `yes` hogs on
// two cores, the x64 soak beside it, other runs: load average about 14), 20
// starts took median 18.8 s, at most 32.3 s; in the soak beside the x64
// one, with one hog, 350 starts took median 2.8 s, p99 10.6 s, at most
// 12.4 s.  60 s leaves about twice the slowest.  A start that ends early is
// seen at once (the wait stops when the process does), so only a hung start
// waits this long.
const DWORD START_TIMEOUT_MS = 60000;

// One running Tarvok.exe (or, for the benchmarks, another program).
class TarvokProcess
{
public:
    ~TarvokProcess();

    // env: "NAME=value" entries that replace this process's own for the
    // new process.  (Wine takes WINEDEBUG from there, but its other
    // settings, such as WINEDLLOVERRIDES, from the runner's environment.)
    // A CreateProcessW that fails has created nothing, so it is tried once
    // more; one that returned a process is never repeated.  False if both
    // tries failed: State() then says so, with the errors.
    bool Launch(const std::wstring& exe, const std::wstring& args = L"",
                const std::vector<std::wstring>& env = std::vector<std::wstring>());
    // The failed CreateProcessW calls of the last Launch (0, 1 or 2), and
    // for each, its error and what Wine wrote to its log meanwhile (the
    // last nMaxLines lines of each).
    int FailedCreates() const { return int(m_createFailures.size()); }
    std::string CreateFailures() const;
    std::string CreateFailureWineLines(size_t nMaxLines = size_t(-1)) const;
    // The first visible top-level window of the process with this class
    // (and title, if given).
    HWND WaitForWindow(const wchar_t* pszClass, const wchar_t* pszTitle, DWORD dwTimeoutMs);
    HWND WaitForDialog(DWORD dwTimeoutMs = START_TIMEOUT_MS) { return WaitForWindow(L"#32770", L"Tarvok", dwTimeoutMs); }
    std::vector<HWND> TopLevelWindows();
    bool WaitForExit(DWORD dwTimeoutMs, DWORD* pdwExitCode = NULL);
    // Closes the window as its close box would and waits for the process
    // to end; kills it if it does not.  False if it had to be killed.
    bool Close(HWND hWnd, DWORD dwTimeoutMs);
    bool IsRunning();
    // Ends the process (exit code 99, 0x63) and notes that this harness did.
    void Kill();
    // For a failure message: "not started", that the process could not be
    // created (and why), "running", or the exit code and whether this
    // harness ended it.
    std::string State();
    // Takes on the process that owns this window, one started by someone
    // else (the benchmark's memory readings); false if it cannot be opened.
    bool AttachToWindow(HWND hWnd);

    DWORD ProcessId() const { return m_pi.dwProcessId; }
    DWORD ThreadId() const { return m_pi.dwThreadId; }

private:
    struct CreateFailure
    {
        DWORD dwError;
        std::string wineLines;
    };

    PROCESS_INFORMATION m_pi = {};
    bool m_bKilled = false;
    std::vector<CreateFailure> m_createFailures;
};

// "error N (the system's text for it)".
std::string ErrorText(DWORD dwError);

// Every Tarvok.exe running in this Wine session.
std::vector<DWORD> TarvokProcessIds();
// Ends the Tarvok.exe processes this driver started, directly or through
// the programs it started (left behind by a failed test); never another's.
void KillStrayTarvoks();

// Finds the point of a window's close box by asking the window itself.
bool FindCloseBox(HWND hWnd, POINT* pPt);

POINT CenterOf(HWND hWnd);

// What a message box shows: its texts, its buttons, whether it has an icon.
struct BoxContents
{
    std::vector<std::wstring> statics;
    std::vector<std::wstring> buttons;
    bool bIcon = false;
};
BoxContents ReadMessageBox(HWND hBox);

// Asks the dialog, from inside its own thread, what only it can answer
// (probe_runner.exe and probe_hook.dll among the fixtures).
bool ProbeFromInside(DWORD dwThreadId, HWND hDlg, ProbeResults* pResults);
bool CopyInto(const std::wstring& from, const std::wstring& dir, const wchar_t* pszName);

}  // namespace e2e
