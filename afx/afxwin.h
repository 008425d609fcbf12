// afxwin.h - the application framework: application object, windows,
// dialogs and painting, in the shape of the classic C++ Windows framework
// and no larger than the programs built on it need.
//
// Kept only because InitInstance's start-up sequence calls them, and doing
// nothing: AfxEnableControlContainer (no dialog here hosts an ActiveX
// control), CShellManager (created and deleted, with no shell controls to
// serve) and CWinApp::SetRegistryKey (the program keeps no settings).
// There is no main message loop: InitInstance runs the dialog modally and
// returns FALSE, and the start-up then calls ExitInstance and ends.
//
// Rules of the layer: no exceptions, no RTTI, wide-character Windows API
// throughout, one thunk per kind of window procedure that finds the C++
// object, and message maps (afxmsg.h) that call typed handlers.
//
// Where things are:
//   appcore.cpp          start-up (AfxWinMain), CWinApp and CWinThread, the
//                        module state, satellite resources, restart
//                        registration, help, system libraries
//   wincore.cpp          CWnd, CDialog and its modal loop, CPaintDC
//   afxmem.cpp           the allocator
//   afxdialogex.h/.cpp   CDialogEx
//   afxlinkctrl.h/.cpp   CMFCLinkCtrl, the "MFCLink" hyperlink control
//   afxshellmanager.h    CShellManager
//   afxcomctl.h/.cpp     the common controls, loaded from the system directory
// Windows-free parts, also built into the native unit tests:
//   afxportable.h/.cpp   strings, paths, the restart command line, the help
//                        decision
//   afxdlginit.h/.cpp    dialog initialisation records and the link's text
//   afxdlgtemplate.h/.cpp  checking a dialog template against its size
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "afxres.h"
#include "afxmsg.h"

#define afx_msg

class CWinApp;
class CWnd;
class CShellManager;

/////////////////////////////////////////////////////////////////////////////
// Module state: the one place that knows the application object and where
// resources come from.

struct AFX_MODULE_STATE
{
    CWinApp* m_pCurrentWinApp;          // set by the CWinApp constructor
    HINSTANCE m_hCurrentInstanceHandle; // the executable
    HINSTANCE m_hCurrentResourceHandle; // the executable or a satellite library
};

AFX_MODULE_STATE* AfxGetModuleState();

inline CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }
inline HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }
inline HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }
inline void AfxSetResourceHandle(HINSTANCE h) { AfxGetModuleState()->m_hCurrentResourceHandle = h; }

// The framework's hosting of ActiveX controls in dialogs (see the head).
class COccManager;
inline void AfxEnableControlContainer(COccManager* = NULL) {}

// True only for a pointer to a WINAPI (__stdcall) function.  On 32-bit
// x86, a system function called through a pointer of another convention
// leaves the stack unbalanced, and nothing at run time shows it (Wine's
// wrappers and the frame pointer hide it): only the type can.  x86_64 has
// one convention, so there every function pointer matches.
template <class T>
struct AfxIsWinapiPointer
{
    static const bool value = false;
};
template <class R, class... Args>
struct AfxIsWinapiPointer<R (WINAPI*)(Args...)>
{
    static const bool value = true;
};
static_assert(AfxIsWinapiPointer<BOOL (WINAPI*)(DWORD)>::value, "a WINAPI pointer matches");
#if defined(__i386__) || defined(_M_IX86)
static_assert(!AfxIsWinapiPointer<BOOL (*)(DWORD)>::value, "a plain pointer does not match");
#endif

// Window and dialog procedures go to Windows as their own types (WNDPROC,
// DLGPROC), never through a cast, so one declared without CALLBACK fails
// to compile there too.

// GetProcAddress with the function's own type; NULL for a NULL module.
template <class PFN>
inline PFN AfxGetProcAddress(HMODULE hModule, LPCSTR lpszProcName)
{
    static_assert(AfxIsWinapiPointer<PFN>::value,
                  "a system function's pointer type must be declared WINAPI: typedef R (WINAPI* PFN)(...)");
    return hModule != NULL
        ? reinterpret_cast<PFN>(reinterpret_cast<void*>(::GetProcAddress(hModule, lpszProcName)))
        : NULL;
}

// A function of a system library, with its own type.  The library is
// loaded by its full path in the system directory, never from the
// program's folder, and stays loaded: system code may ask for it by name
// later and must find this copy.  NULL when either is missing.
HMODULE AfxLoadSystemLibrary(LPCWSTR lpszFileName);
template <class PFN>
inline PFN AfxGetSystemProc(LPCWSTR lpszLibrary, LPCSTR lpszProcName)
{
    return AfxGetProcAddress<PFN>(AfxLoadSystemLibrary(lpszLibrary), lpszProcName);
}

// Registers the window classes of the framework's controls for the
// executable; start-up calls it once.  FALSE if one could not be registered.
BOOL AfxRegisterControlClasses();

/////////////////////////////////////////////////////////////////////////////
// Small value types

class CPoint : public POINT
{
public:
    CPoint() { x = 0; y = 0; }
    CPoint(int initX, int initY) { x = initX; y = initY; }
    explicit CPoint(LPARAM lParam)
    {
        x = short(LOWORD(lParam));      // client coordinates may be negative
        y = short(HIWORD(lParam));
    }
};

class CRect : public RECT
{
public:
    CRect() { left = top = right = bottom = 0; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    BOOL PtInRect(POINT pt) const { return ::PtInRect(this, pt); }
};

/////////////////////////////////////////////////////////////////////////////
// Objects and command targets

class CObject
{
public:
    virtual ~CObject() {}
protected:
    CObject() {}
private:
    CObject(const CObject&);            // objects are not copied
    void operator=(const CObject&);
};

class CCmdTarget : public CObject
{
public:
    // Root of every message map: handles nothing.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
};

/////////////////////////////////////////////////////////////////////////////
// Device contexts

class CDC
{
public:
    HDC m_hDC;

    CDC() : m_hDC(NULL) {}
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }
private:
    CDC(const CDC&);
    void operator=(const CDC&);
};

// Begins painting a window on construction and ends it on destruction.
class CPaintDC : public CDC
{
public:
    PAINTSTRUCT m_ps;

    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
private:
    HWND m_hWnd;
};

/////////////////////////////////////////////////////////////////////////////
// Windows

class CWnd : public CCmdTarget
{
public:
    HWND m_hWnd;

    CWnd();
    virtual ~CWnd();

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Thin wrappers over the Windows calls of the same names
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = NULL, UINT nType = MB_OK);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, NULL, bErase); }

    // Centres the window in the work area of its monitor.
    void CenterWindow();

    // Called by the modal loop before a message is dispatched; TRUE means
    // the message has been handled.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // Unhandled commands are offered to the application object.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    UINT m_nIDHelp;                     // help context id (a dialog's template id)

protected:
    // Ties the window to this object (the thunks call it).
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    // The last message the window gets: forget the handle, and if this was
    // the application's main window, clear it and ask the thread to quit.
    void OnNcDestroy();
    // Called after the window is gone; objects that own themselves delete here.
    virtual void PostNcDestroy() {}

    // Window procedure thunk for window classes the framework registers:
    // pfnCreate makes the object when the window is created.
    static LRESULT HandleWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                 CWnd* (*pfnCreate)());
};

/////////////////////////////////////////////////////////////////////////////
// Dialogs

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = NULL);

    // Creates the dialog from its template in the resource module, runs it
    // until EndDialog and destroys it.  -1 when it cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    // Applies the initialisation records (ExecuteDlgInit); a failure ends
    // the dialog with -1.
    virtual BOOL OnInitDialog();
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // Sends each initialisation record of the named resource to its
    // control.  FALSE when the records are malformed or a control answers -1.
    BOOL ExecuteDlgInit(LPCWSTR lpszResourceName);

    virtual BOOL PreTranslateMessage(MSG* pMsg);

    DECLARE_MESSAGE_MAP()

protected:
    LPCWSTR m_lpszTemplateName;
    CWnd* m_pParentWnd;

private:
    BOOL RunModalLoop();
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL m_bContinueModal;
    BOOL m_bCenterOnInit;               // the template asks for the default position
    INT_PTR m_nModalResult;
};

/////////////////////////////////////////////////////////////////////////////
// Threads and the application

class CWinThread : public CCmdTarget
{
public:
    CWnd* m_pMainWnd;                   // cleared when that window is destroyed

    CWinThread() : m_pMainWnd(NULL) {}
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
};

// Restart manager support flags (m_dwRestartManagerSupportFlags)
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01

class CWinApp : public CWinThread
{
public:
    explicit CWinApp(LPCWSTR lpszAppName = NULL);
    virtual ~CWinApp();

    HINSTANCE m_hInstance;
    LPCWSTR m_lpCmdLine;                // the arguments, without the program name
    LPCWSTR m_pszAppName;               // title string, else the executable's name
    LPCWSTR m_pszExeName;               // the executable's name without extension
    LPCWSTR m_pszHelpFilePath;          // "<executable path without extension>.HLP"
    DWORD m_dwRestartManagerSupportFlags;

    // Looks for a satellite resource library and registers with the restart
    // manager as m_dwRestartManagerSupportFlags asks.
    virtual BOOL InitInstance();

    // The per-user settings root's name (see the head).
    void SetRegistryKey(LPCWSTR) {}

    HICON LoadIcon(UINT nIDResource) const;

    // Help for the main window's context; a failure is reported in a box.
    afx_msg void OnHelp();

    // Framework start-up (AfxWinMain)
    BOOL InitApplicationState(HINSTANCE hInstance, LPWSTR lpCmdLine);

private:
    void LoadSatelliteResources();
    void RegisterForRestart();

    WCHAR m_szExePath[MAX_PATH];
    WCHAR m_szAppName[MAX_PATH];
    WCHAR m_szExeName[MAX_PATH];
    WCHAR m_szHelpFilePath[MAX_PATH];
};

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
