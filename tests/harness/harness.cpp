// harness.cpp - driving Tarvok.exe from outside.

#include "harness.h"

#include <tlhelp32.h>

#include <stdlib.h>
#include <string.h>
#include <stdio.h>

#include <algorithm>

namespace e2e {

// An unset variable reads as an empty string, so callers cannot tell unset from empty, and the
// path helpers below then return just a backslash and the name.
static std::wstring Env(const wchar_t* pszName)
{
    const wchar_t* psz = _wgetenv(pszName);
    return psz != NULL ? psz : L"";
}

std::wstring TarvokExe()
{
    return Env(L"TARVOK_EXE");
}

std::string TarvokArch()
{
    return Narrow(Env(L"TARVOK_ARCH"));
}

std::wstring FixturePath(const wchar_t* pszName)
{
    return Env(L"TARVOK_FIXTURES") + L"\\" + pszName;
}

std::wstring BrowserPath(const wchar_t* pszName)
{
    return Env(L"TARVOK_BROWSER") + L"\\" + pszName;
}

std::wstring ArtifactPath(const wchar_t* pszName)
{
    return Env(L"TARVOK_ARTIFACTS") + L"\\" + pszName;
}

std::wstring WineLogPath()
{
    return Env(L"TARVOK_WINE_LOG");
}

// Returns the log's length in bytes, which callers keep as a mark and later pass to WineLogSince.
// It is 0 when the log cannot be found, so such a mark means "from the start".
LONGLONG WineLogSize()
{
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!GetFileAttributesExW(WineLogPath().c_str(), GetFileExInfoStandard, &fad))
        return 0;
    // The high half is widened before the shift, as shifting a DWORD by 32 is undefined. High 1
    // and low 5 give 4294967301.
    return (LONGLONG(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow;
}

// Returns the raw bytes from the mark to the end as it stands at this call. Write sharing lets the
// open succeed while another process is still writing the log. An unopenable log gives an empty
// string.
std::string WineLogSince(LONGLONG llFrom)
{
    std::string text;
    HANDLE h = CreateFileW(WineLogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return text;
    LARGE_INTEGER li;
    li.QuadPart = llFrom;
    SetFilePointerEx(h, li, NULL, FILE_BEGIN);
    char buf[65536];
    DWORD cb;
    while (ReadFile(h, buf, sizeof(buf), &cb, NULL) && cb != 0)
        text.append(buf, cb);
    CloseHandle(h);
    return text;
}

std::string WineLogLinesOf(DWORD dwPid, LONGLONG llFrom)
{
    const std::string text = WineLogSince(llFrom);
    // Wine's +pid header: the process id in (at least four) hex digits, a colon.
    char szPrefix[16];
    // Pid 0x2c gives "002c:". The colon is part of the match, so a longer id that merely begins
    // with the same digits is not taken for this one.
    snprintf(szPrefix, sizeof szPrefix, "%04lx:", (unsigned long)dwPid);
    std::string lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The newline stays with its line, and a last line without one runs to the end of the
        // text. In "002c:a\n0030:b" the lines are 0 to 7 and 7 to 13, and pid 0x2c keeps the
        // first.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, strlen(szPrefix), szPrefix) == 0)
            lines.append(text, pos, end - pos);
        pos = end;
    }
    return lines;
}

// Says whether the X server that the tests draw on still lives. A process that has ended has no
// comm file, which reads as empty and gives "GONE", as does a pid now used by another program.
std::string DisplayState()
{
    std::wstring pid = Env(L"TARVOK_XVFB_PID");
    if (pid.empty())
        return "unknown";
    // Wine's Z: drive is the Unix root, so /proc is in reach.
    std::string comm = ReadFileText(L"Z:\\proc\\" + pid + L"\\comm");
    // Only the first four characters count, because the kernel ends the name in comm with a
    // newline.
    return comm.compare(0, 4, "Xvfb") == 0 ? "alive" : "GONE";
}

// Empties the directory depth first, since RemoveDirectoryW removes only empty ones. Errors are
// not reported, and a directory that does not exist is simply passed over.
static void DeleteTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // Following these two entries would recurse into the same directory or its parent.
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(hFind, &fd));
        FindClose(hFind);
    }
    RemoveDirectoryW(dir.c_str());
}

// Gives the test an empty directory of its own under the temp path. The same name yields the same
// directory each time, and whatever an earlier run left there is deleted first.
std::wstring MakeScratchDir(const wchar_t* pszName)
{
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    // GetTempPathW ends its result with a backslash, so none is added.
    std::wstring root = std::wstring(szTemp) + L"tarvok-e2e";
    CreateDirectoryW(root.c_str(), NULL);
    std::wstring dir = root + L"\\" + pszName;
    DeleteTree(dir);
    CreateDirectoryW(dir.c_str(), NULL);
    return dir;
}

// True for directories as well as files.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing file and an empty one both give an empty string. DisplayState relies on this.
std::string ReadFileText(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    std::string text;
    char buf[4096];
    DWORD cb;
    // Reads until a read returns no bytes instead of asking for the size, because files under
    // /proc report a size of 0.
    while (ReadFile(h, buf, sizeof(buf), &cb, NULL) && cb != 0)
        text.append(buf, cb);
    CloseHandle(h);
    return text;
}

std::wstring WindowText(HWND hWnd)
{
    // Starting empty makes a failed call return an empty string. Titles are cut to 511 characters.
    wchar_t sz[512] = L"";
    GetWindowTextW(hWnd, sz, 512);
    return sz;
}

std::wstring ClassName(HWND hWnd)
{
    wchar_t sz[256] = L"";
    GetClassNameW(hWnd, sz, 256);
    return sz;
}

std::string Narrow(const std::wstring& s)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted:
    // one é is 1 wide character and 2 bytes. An empty string measures 0 and stays empty.
    int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), NULL, 0, NULL, NULL);
    std::string out(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), &out[0], cb, NULL, NULL);
    return out;
}

/////////////////////////////////////////////////////////////////////////////
// MouseWatch

LONGLONG Qpc()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double QpcToMs(LONGLONG ticks)
{
    // Read once and kept, as the frequency does not change while the system runs. At 10,000,000
    // ticks a second, 25000 ticks are 2.5 ms.
    static LARGE_INTEGER s_freq;
    if (s_freq.QuadPart == 0)
        QueryPerformanceFrequency(&s_freq);
    return double(ticks) * 1000.0 / double(s_freq.QuadPart);
}

double NowUs()
{
    return QpcToMs(Qpc()) * 1000.0;
}

// Guards s_events and s_dwLastEventTick, which the hook thread writes and test threads read. Start
// initialises it, so nothing that takes it may be called before Start.
static CRITICAL_SECTION s_lock;
static std::vector<MouseEvent> s_events;
static DWORD s_dwLastEventTick;
static HANDLE s_hSeen;

// There is a single watch because its events, lock and signal are file-level: a hook procedure is
// given no pointer to an object.
MouseWatch& Watch()
{
    static MouseWatch s_watch;
    return s_watch;
}

// Runs on the thread of ThreadProc, which installed the hook, and records left presses and
// releases. Every event is handed on to the next hook, so watching does not swallow a click.
LRESULT CALLBACK MouseWatch::HookProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode == HC_ACTION && (wParam == WM_LBUTTONDOWN || wParam == WM_LBUTTONUP)) {
        // Time first: what follows is the watch's own cost.
        double tUs = NowUs();
        const MSLLHOOKSTRUCT* p = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        // Input that the harness sends itself carries this tag and is left out, so that the list
        // shows only clicks from elsewhere.
        if (p->dwExtraInfo != TEST_INPUT_TAG) {
            EnterCriticalSection(&s_lock);
            s_events.push_back(MouseEvent{UINT(wParam), (p->flags & LLMHF_INJECTED) != 0, tUs});
            s_dwLastEventTick = GetTickCount();
            LeaveCriticalSection(&s_lock);
            // Signalled after the lock is released, so a woken thread finds the event already in
            // the list and need not wait for the lock.
            SetEvent(s_hSeen);
        }
    }
    return CallNextHookEx(NULL, nCode, wParam, lParam);
}

// Clicks on the parking window must not move the activation away from the window under test.
LRESULT CALLBACK MouseWatch::ParkWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

// The parking window covers 8 to 47 on both axes, and ParkCursor aims at its middle, (28, 28).
static const int PARK_SIZE = 40;
static const int PARK_X = 8;
static const int PARK_Y = 8;

// Hook and window live on this one thread because both need its message loop: the system calls a
// low-level hook through the thread that installed it, while that thread waits for messages.
DWORD WINAPI MouseWatch::ThreadProc(LPVOID pv)
{
    MouseWatch* self = static_cast<MouseWatch*>(pv);
    HHOOK hHook = SetWindowsHookExW(WH_MOUSE_LL, HookProc, GetModuleHandleW(NULL), 0);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = ParkWndProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hbrBackground = GetSysColorBrush(COLOR_3DSHADOW);
    wc.lpszClassName = L"TarvokTestPark";
    RegisterClassW(&wc);
    self->m_hWndPark = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName,
                                       L"park", WS_POPUP | WS_VISIBLE, PARK_X, PARK_Y, PARK_SIZE, PARK_SIZE,
                                       NULL, NULL, wc.hInstance, NULL);
    // Set on failure too, so that Start does not sit out its whole timeout. m_hWndPark is written
    // before this, which lets Start read it after the wait.
    SetEvent(self->m_hReady);
    if (hHook == NULL || self->m_hWndPark == NULL)
        return 1;

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A window can be destroyed only by the thread that created it, so this happens here and not
    // in Stop.
    DestroyWindow(self->m_hWndPark);
    UnhookWindowsHookEx(hHook);
    return 0;
}

// The lock and both events must exist before the thread does, as the hook may fire as soon as it
// is installed. The cursor is parked last, once there is a window to park it on.
bool MouseWatch::Start()
{
    InitializeCriticalSection(&s_lock);
    // Auto-reset: each signal wakes one wait. The ready event below is manual-reset and stays set.
    s_hSeen = CreateEventW(NULL, FALSE, FALSE, NULL);
    m_hReady = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_hThread = CreateThread(NULL, 0, ThreadProc, this, 0, &m_dwThreadId);
    // The hook must not wait behind the thread that is polling.
    SetThreadPriority(m_hThread, THREAD_PRIORITY_HIGHEST);
    WaitForSingleObject(m_hReady, 10000);
    ParkCursor();
    return m_hWndPark != NULL;
}

void MouseWatch::Stop()
{
    // WM_QUIT makes GetMessageW return 0, which ends the loop and lets the thread remove its
    // window and hook.
    PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_hThread, 5000);
}

// Several clicks before a wait merge into one signal, so count them with Events and not by
// wake-ups.
HANDLE MouseWatch::SeenEvent() const
{
    return s_hSeen;
}

// Empties the list only. A signal already pending on SeenEvent stays set and can end the next wait
// at once.
void MouseWatch::Clear()
{
    EnterCriticalSection(&s_lock);
    s_events.clear();
    LeaveCriticalSection(&s_lock);
}

// Returns a copy, so the caller can go through it while the hook goes on adding.
std::vector<MouseEvent> MouseWatch::Events()
{
    EnterCriticalSection(&s_lock);
    std::vector<MouseEvent> copy = s_events;
    LeaveCriticalSection(&s_lock);
    return copy;
}

// Counts since the last Clear, with press and release as separate events: one full click is 2.
bool MouseWatch::WaitForCount(size_t n, DWORD dwTimeoutMs)
{
    return WaitUntil([&] { return Events().size() >= n; }, dwTimeoutMs);
}

// Returns once no untagged left button event has come for dwQuietMs. Each event starts the period
// again: with 300 ms asked for and a click at 250 ms, it returns shortly after 550 ms. There is no
// upper limit on the wait.
void MouseWatch::WaitForQuiet(DWORD dwQuietMs)
{
    EnterCriticalSection(&s_lock);
    // Counts from now, so that the full period is waited out even if the last event is long past.
    s_dwLastEventTick = GetTickCount();
    LeaveCriticalSection(&s_lock);
    for (;;) {
        EnterCriticalSection(&s_lock);
        // Unsigned subtraction stays right when GetTickCount wraps around to 0.
        DWORD dwSince = GetTickCount() - s_dwLastEventTick;
        LeaveCriticalSection(&s_lock);
        if (dwSince >= dwQuietMs)
            return;
        Sleep(20);
    }
}

void MouseWatch::ParkCursor()
{
    SetCursorPos(PARK_X + PARK_SIZE / 2, PARK_Y + PARK_SIZE / 2);
}

// Lets go of the button when the last recorded event is a press with no release after it. The
// release sent here is tagged and so not recorded, which means the list still ends in that press
// until Clear.
void MouseWatch::ReleaseIfHeld()
{
    std::vector<MouseEvent> events = Events();
    if (!events.empty() && events.back().message == WM_LBUTTONDOWN) {
        INPUT in = {};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        in.mi.dwExtraInfo = TEST_INPUT_TAG;
        SendInput(1, &in, sizeof(in));
    }
}

/////////////////////////////////////////////////////////////////////////////
// Keyboard and mouse

INPUT KeyInput(WORD vk, DWORD dwFlags)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    // SendInput does not derive the scan code from the virtual key, so it is looked up here for
    // programs that read it.
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = dwFlags;
    return in;
}

void SendKeyDown(WORD vk)
{
    INPUT in = KeyInput(vk, 0);
    SendInput(1, &in, sizeof(in));
}

void SendKeyUp(WORD vk)
{
    INPUT in = KeyInput(vk, KEYEVENTF_KEYUP);
    SendInput(1, &in, sizeof(in));
}

void SendKey(WORD vk)
{
    SendKeyDown(vk);
    SendKeyUp(vk);
}

void SendAltV()
{
    SendKeyDown(VK_MENU);
    SendKey('V');
    SendKeyUp(VK_MENU);
}

// Takes screen coordinates and leaves the cursor there. The button events carry no movement, so
// they act wherever the cursor is.
void ClickAt(POINT pt)
{
    SetCursorPos(pt.x, pt.y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    in[0].mi.dwExtraInfo = in[1].mi.dwExtraInfo = TEST_INPUT_TAG;
    // Sent in one call, so that no other input can come between press and release.
    SendInput(2, in, sizeof(INPUT));
}

// Asks again for about two seconds (100 tries, 20 ms apart), since the system may refuse or delay
// a change of foreground window.
bool BringToFront(HWND hWnd)
{
    for (int i = 0; i < 100; ++i) {
        if (GetForegroundWindow() == hWnd)
            return true;
        SetForegroundWindow(hWnd);
        Sleep(20);
    }
    return GetForegroundWindow() == hWnd;
}

// Finds the close box by asking the window what lies at each point, which works whatever the size
// of its frame and buttons. It scans the top 40 pixel rows from the right edge leftwards, in steps
// of 2.
bool FindCloseBox(HWND hWnd, POINT* pPt)
{
    RECT rc;
    if (!GetWindowRect(hWnd, &rc))
        return false;
    for (int y = rc.top; y < rc.top + 40 && y < rc.bottom; y += 2) {
        for (int x = rc.right - 1; x > rc.left; x -= 2) {
            LRESULT ht = SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (ht == HTCLOSE) {
                // The first hit lies at the box's top right corner, hence left and down: a hit at
                // (989, 4) becomes (986, 7). The point is then tested again, as a very small box
                // could be missed.
                pPt->x = x - 3;     // a little inside the box
                pPt->y = y + 3;
                return SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(pPt->x, pPt->y)) == HTCLOSE;
            }
        }
    }
    return false;
}

POINT CenterOf(HWND hWnd)
{
    // Zeroed, so that a window already gone gives (0, 0).
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    POINT pt = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    return pt;
}

static BOOL CALLBACK CollectBoxChild(HWND hWnd, LPARAM lParam)
{
    BoxContents* p = reinterpret_cast<BoxContents*>(lParam);
    std::wstring cls = ClassName(hWnd);
    // Icons are static controls too and are told apart by style. Statics without text and hidden
    // buttons are left out, so the result holds what a user can read or press.
    if (lstrcmpiW(cls.c_str(), L"Static") == 0) {
        if ((GetWindowLongW(hWnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            p->bIcon = true;
        else if (!WindowText(hWnd).empty())
            p->statics.push_back(WindowText(hWnd));
    } else if (lstrcmpiW(cls.c_str(), L"Button") == 0 && IsWindowVisible(hWnd)) {
        p->buttons.push_back(WindowText(hWnd));
    }
    return TRUE;
}

BoxContents ReadMessageBox(HWND hBox)
{
    BoxContents box;
    EnumChildWindows(hBox, CollectBoxChild, reinterpret_cast<LPARAM>(&box));
    return box;
}

// Has probe_runner.exe look at the dialog from within its own process and passes the findings back
// through a named section. The section must exist before the runner starts. *pResults is written
// only on success.
bool ProbeFromInside(DWORD dwThreadId, HWND hDlg, ProbeResults* pResults)
{
    HANDLE hMap = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(ProbeResults),
                                     PROBE_RESULTS_NAME);
    ProbeResults* pShared = hMap != NULL
        ? static_cast<ProbeResults*>(MapViewOfFile(hMap, FILE_MAP_WRITE, 0, 0, sizeof(ProbeResults)))
        : NULL;
    bool bDone = false;
    if (pShared != NULL) {
        // A section of this name may still be held open by another process, with old results in
        // it.
        ZeroMemory(pShared, sizeof(*pShared));
        // The runner has Tarvok's bitness, as the hook library must.
        TarvokProcess runner;
        DWORD dwExitCode = 1;
        // Window handles have only 32 significant bits, so the value can pass between 32- and
        // 64-bit processes.
        const std::wstring args = std::to_wstring(dwThreadId) + L" "
            + std::to_wstring(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(hDlg)));
        // The shared results are read only after the runner has exited with 0 and nDone is set, so
        // they are complete. A runner that overruns its 30 seconds is ended by its destructor when
        // this block closes.
        bDone = runner.Launch(FixturePath(L"probe_runner.exe"), args) && runner.WaitForExit(30000, &dwExitCode)
            && dwExitCode == 0 && pShared->nDone != 0;
        if (bDone)
            *pResults = *pShared;
        UnmapViewOfFile(pShared);
    }
    if (hMap != NULL)
        CloseHandle(hMap);
    return bDone;
}

bool CopyInto(const std::wstring& from, const std::wstring& dir, const wchar_t* pszName)
{
    return CopyFileW(from.c_str(), (dir + L"\\" + pszName).c_str(), FALSE) != FALSE;
}

/////////////////////////////////////////////////////////////////////////////
// TarvokProcess

TarvokProcess::~TarvokProcess()
{
    // Owning a process means ending it: one still running is killed here, including one taken over
    // by AttachToWindow, which has no thread handle to close.
    if (m_pi.hProcess != NULL) {
        Kill();
        CloseHandle(m_pi.hProcess);
        if (m_pi.hThread != NULL)
            CloseHandle(m_pi.hThread);
    }
}

bool TarvokProcess::AttachToWindow(HWND hWnd)
{
    DWORD dwPid = 0;
    if (m_pi.hProcess != NULL || GetWindowThreadProcessId(hWnd, &dwPid) == 0)
        return false;
    // Waiting needs SYNCHRONIZE, Kill needs PROCESS_TERMINATE, and reading the exit code needs
    // PROCESS_QUERY_INFORMATION.
    m_pi.hProcess = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, dwPid);
    m_pi.dwProcessId = dwPid;
    return m_pi.hProcess != NULL;
}

bool TarvokProcess::Launch(const std::wstring& exe, const std::wstring& args,
                           const std::vector<std::wstring>& env)
{
    // This process's environment, with the given entries in place of its own.
    std::wstring block;
    wchar_t* pOwn = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries, ended by an empty one.
    for (const wchar_t* p = pOwn; *p != L'\0'; p += lstrlenW(p) + 1) {
        std::wstring entry = p;
        bool bReplaced = false;
        // The comparison includes the equals sign and ignores case: "PATH=x" compares 5 characters
        // and so leaves PATHEXT alone. Each entry in env must contain an equals sign, as without
        // one the count becomes 0 and every variable would match.
        for (const std::wstring& e : env)
            bReplaced |= _wcsnicmp(p, e.c_str(), e.find(L'=') + 1) == 0;
        if (!bReplaced)
            block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(pOwn);
    for (const std::wstring& e : env)
        block.append(e).push_back(L'\0');
    block.push_back(L'\0');

    // The program starts in its own folder, so exe must be a full path.
    std::wstring dir = exe.substr(0, exe.find_last_of(L'\\'));
    m_createFailures.clear();
    for (int nTry = 0; nTry < 2; ++nTry) {
        // CreateProcessW may write to its command line: a fresh copy each try.
        std::wstring cmd = L"\"" + exe + L"\"";
        if (!args.empty())
            cmd += L" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        // Marked anew for each try, so that a failure keeps only the lines written during its own
        // try.
        const LONGLONG llLogFrom = WineLogSize();
        if (CreateProcessW(exe.c_str(), &cmd[0], NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                           dir.c_str(), &si, &m_pi))
            return true;
        CreateFailure failure = {GetLastError(), ""};
        // A NULL hProcess is how the other methods know that there is no process.
        ZeroMemory(&m_pi, sizeof(m_pi));
        // Wine notes a start that its new process did not finish after
        // CreateProcessW has returned, from that process as it ends.
        Sleep(500);
        failure.wineLines = WineLogSince(llLogFrom);
        m_createFailures.push_back(failure);
    }
    return false;
}

std::string ErrorText(DWORD dwError)
{
    wchar_t* psz = NULL;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                   dwError, 0, reinterpret_cast<wchar_t*>(&psz), 0, NULL);
    // A number the system has no text for leaves psz NULL, which LocalFree accepts.
    std::wstring text = psz != NULL ? psz : L"no text for it";
    LocalFree(psz);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return "error " + std::to_string(dwError) + " (" + Narrow(text) + ")";
}

std::string TarvokProcess::CreateFailures() const
{
    std::string s;
    for (const CreateFailure& f : m_createFailures)
        s += (s.empty() ? "" : ", then ") + ErrorText(f.dwError);
    return s;
}

std::string TarvokProcess::CreateFailureWineLines(size_t nMaxLines) const
{
    std::string s;
    for (size_t i = 0; i < m_createFailures.size(); ++i) {
        const std::string& lines = m_createFailures[i].wineLines;
        const size_t nLines = size_t(std::count(lines.begin(), lines.end(), '\n'));
        s += "== CreateProcessW try " + std::to_string(i + 1) + " failed with " + ErrorText(m_createFailures[i].dwError)
             + "; Wine's lines meanwhile (" + std::to_string(nLines) + "):\n";
        size_t pos = 0;
        // Drops the oldest lines: with 120 lines and a limit of 100, pos ends up after the 20th
        // newline. No more newlines are skipped than were counted, so find cannot fail here.
        for (size_t nSkip = nLines > nMaxLines ? nLines - nMaxLines : 0; nSkip > 0; --nSkip)
            pos = lines.find('\n', pos) + 1;
        if (pos != 0)
            s += "(the first " + std::to_string(nLines - nMaxLines) + " left out here)\n";
        s += lines.substr(pos);
    }
    return s;
}

struct FindData
{
    DWORD dwPid;
    std::vector<HWND> windows;
};

static BOOL CALLBACK CollectWindow(HWND hWnd, LPARAM lParam)
{
    FindData* p = reinterpret_cast<FindData*>(lParam);
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hWnd, &dwPid);
    if (dwPid == p->dwPid)
        p->windows.push_back(hWnd);
    return TRUE;
}

std::vector<HWND> TarvokProcess::TopLevelWindows()
{
    FindData data;
    data.dwPid = m_pi.dwProcessId;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&data));
    return data.windows;
}

HWND TarvokProcess::WaitForWindow(const wchar_t* pszClass, const wchar_t* pszTitle, DWORD dwTimeoutMs)
{
    // Polls every millisecond (the start-up benchmark times this) but
    // sleeps in between, so as not to take a CPU from the starting program.
    DWORD dwStart = GetTickCount();
    // Looks at least once, even with a timeout of 0, and gives up early when the process has
    // ended.
    do {
        HWND hWnd = NULL;
        // Passing the last hit back in continues the search behind it. Another process may own a
        // window of the same class and title, so each hit is checked for pid and visibility.
        while ((hWnd = FindWindowExW(NULL, hWnd, pszClass, pszTitle)) != NULL) {
            DWORD dwPid = 0;
            GetWindowThreadProcessId(hWnd, &dwPid);
            if (dwPid == m_pi.dwProcessId && IsWindowVisible(hWnd))
                return hWnd;
        }
        Sleep(1);
    } while (GetTickCount() - dwStart < dwTimeoutMs && IsRunning());
    return NULL;
}

std::string TarvokProcess::State()
{
    // Launch tries twice, so a process not created has two failures.
    if (m_pi.hProcess == NULL && !m_createFailures.empty())
        return "could not be created: CreateProcessW failed on both tries, with " + CreateFailures()
               + "; there was no process, so none of its code ran";
    if (m_pi.hProcess == NULL)
        return "not started";
    if (IsRunning())
        return "running";
    DWORD dwExitCode = 0;
    GetExitCodeProcess(m_pi.hProcess, &dwExitCode);
    // Tarvok's own quiet end and a kill from outside (wineserver -k) both
    // read 0: only a kill of ours is told apart here.
    char sz[96];
    snprintf(sz, sizeof sz, "ended with exit code 0x%lx (%s)", (unsigned long)dwExitCode,
             m_bKilled ? "ended by this harness" : "not ended by this harness");
    return sz;
}

// Asks the handle instead of the exit code, as a program may itself exit with 259, the value that
// stands for "still active".
bool TarvokProcess::IsRunning()
{
    return m_pi.hProcess != NULL && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

// On a timeout *pdwExitCode is left untouched.
bool TarvokProcess::WaitForExit(DWORD dwTimeoutMs, DWORD* pdwExitCode)
{
    if (WaitForSingleObject(m_pi.hProcess, dwTimeoutMs) != WAIT_OBJECT_0)
        return false;
    if (pdwExitCode != NULL)
        GetExitCodeProcess(m_pi.hProcess, pdwExitCode);
    return true;
}

// The message is posted, so a hung window cannot block the caller. False means the process did not
// leave in time and was killed.
bool TarvokProcess::Close(HWND hWnd, DWORD dwTimeoutMs)
{
    PostMessageW(hWnd, WM_CLOSE, 0, 0);
    if (WaitForExit(dwTimeoutMs))
        return true;
    Kill();
    return false;
}

void TarvokProcess::Kill()
{
    if (IsRunning()) {
        // Set only when the process was still running, so State does not claim an end that came by
        // itself.
        m_bKilled = true;
        TerminateProcess(m_pi.hProcess, 99);
        // TerminateProcess returns before the process is gone, and its files may stay locked until
        // then.
        WaitForSingleObject(m_pi.hProcess, 5000);
    }
}

// Lists every Tarvok.exe on the system, whoever started it.
std::vector<DWORD> TarvokProcessIds()
{
    std::vector<DWORD> pids;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {};
    // Process32FirstW fails unless dwSize is set.
    pe.dwSize = sizeof(pe);
    for (BOOL b = Process32FirstW(hSnap, &pe); b; b = Process32NextW(hSnap, &pe)) {
        if (lstrcmpiW(pe.szExeFile, L"Tarvok.exe") == 0)
            pids.push_back(pe.th32ProcessID);
    }
    CloseHandle(hSnap);
    return pids;
}

void KillStrayTarvoks()
{
    // Parents from one snapshot: a Tarvok counts as ours when this process
    // is among its ancestors.
    std::vector<PROCESSENTRY32W> all;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL b = Process32FirstW(hSnap, &pe); b; b = Process32NextW(hSnap, &pe))
        all.push_back(pe);
    CloseHandle(hSnap);
    auto parentOf = [&](DWORD dwPid) -> DWORD {
        for (const PROCESSENTRY32W& e : all) {
            if (e.th32ProcessID == dwPid)
                return e.th32ParentProcessID;
        }
        // A parent that has already ended is not in the snapshot. The 0 ends the climb.
        return 0;
    };
    const DWORD dwSelf = GetCurrentProcessId();
    for (const PROCESSENTRY32W& e : all) {
        if (lstrcmpiW(e.szExeFile, L"Tarvok.exe") != 0)
            continue;
        bool bOurs = false;
        DWORD dwPid = e.th32ParentProcessID;
        // With test 100, launcher 200 and Tarvok 300, the climb goes from 200 to 100 and stops
        // there. The limit of 16 steps ends it even if reused process ids make the parents form a
        // circle.
        for (int nDepth = 0; dwPid != 0 && nDepth < 16 && !bOurs; ++nDepth) {
            bOurs = dwPid == dwSelf;
            dwPid = parentOf(dwPid);
        }
        if (!bOurs)
            continue;
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
        // A Tarvok that has ended since the snapshot can no longer be opened and is skipped.
        if (h != NULL) {
            TerminateProcess(h, 99);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
    }
}

}  // namespace e2e
