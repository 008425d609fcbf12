// appcore.cpp - the application object, start-up and the services it
// asks of the system: satellite resources, restart registration, help.

#include "afxwin.h"
#include "afxportable.h"

#include <stdlib.h>

// Not declared for Windows XP targets; looked up at run time.
#ifndef MUI_LANGUAGE_ID
#define MUI_LANGUAGE_ID 0x4
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// Constant-initialised, so it is ready before the application object's
// constructor runs.
static AFX_MODULE_STATE s_moduleState;

AFX_MODULE_STATE* AfxGetModuleState()
{
    return &s_moduleState;
}

template <class PFN>
static PFN GetKernelProc(LPCSTR lpszName)
{
    return AfxGetProcAddress<PFN>(::GetModuleHandleW(L"kernel32.dll"), lpszName);
}

HMODULE AfxLoadSystemLibrary(LPCWSTR lpszFileName)
{
    WCHAR szPath[MAX_PATH];
    UINT cch = ::GetSystemDirectoryW(szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return NULL;
    if (!AfxAppendString(szPath, MAX_PATH, L"\\") || !AfxAppendString(szPath, MAX_PATH, lpszFileName))
        return NULL;
    return ::LoadLibraryW(szPath);
}

/////////////////////////////////////////////////////////////////////////////
// CWinApp

CWinApp::CWinApp(LPCWSTR lpszAppName)
    : m_hInstance(NULL), m_lpCmdLine(L""), m_pszAppName(lpszAppName), m_pszExeName(m_szExeName),
      m_pszHelpFilePath(m_szHelpFilePath), m_dwRestartManagerSupportFlags(0)
{
    m_szExePath[0] = m_szAppName[0] = m_szExeName[0] = m_szHelpFilePath[0] = L'\0';
    s_moduleState.m_pCurrentWinApp = this;
}

CWinApp::~CWinApp()
{
    if (s_moduleState.m_pCurrentWinApp == this)
        s_moduleState.m_pCurrentWinApp = NULL;
}

BOOL CWinApp::InitApplicationState(HINSTANCE hInstance, LPWSTR lpCmdLine)
{
    s_moduleState.m_hCurrentInstanceHandle = hInstance;
    s_moduleState.m_hCurrentResourceHandle = hInstance;
    m_hInstance = hInstance;
    m_lpCmdLine = lpCmdLine != NULL ? lpCmdLine : L"";

    // A truncated path would name another file: treat it as unknown.
    DWORD cch = ::GetModuleFileNameW(hInstance, m_szExePath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        m_szExePath[0] = L'\0';
    AfxCopyFileTitle(m_szExePath, m_szExeName, MAX_PATH);
    AfxBuildHelpPath(m_szExePath, m_szHelpFilePath, MAX_PATH);

    if (m_pszAppName == NULL) {
        if (::LoadStringW(hInstance, AFX_IDS_APP_TITLE, m_szAppName, MAX_PATH) == 0) {
            m_szAppName[0] = L'\0';
            AfxAppendString(m_szAppName, MAX_PATH, m_szExeName);
        }
        m_pszAppName = m_szAppName;
    }
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    LoadSatelliteResources();
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        RegisterForRestart();
    return TRUE;
}

// Satellite resource libraries are opened as data files: their resources
// are used, but none of their code is mapped for execution or run.
static BOOL TryLoadSatellite(LPCWSTR lpszExePath, LPCWSTR lpszAbbrev)
{
    WCHAR szPath[MAX_PATH];
    if (!AfxBuildSatellitePath(lpszExePath, lpszAbbrev, szPath, MAX_PATH))
        return FALSE;
    HINSTANCE hSatellite = ::LoadLibraryExW(szPath, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (hSatellite == NULL)
        return FALSE;
    AfxSetResourceHandle(hSatellite);
    return TRUE;
}

void CWinApp::LoadSatelliteResources()
{
    if (m_szExePath[0] == L'\0')
        return;                         // without a full path there is nowhere safe to look

    LANGID rgLangs[16];
    int cLangs = 0;

    typedef BOOL (WINAPI* PFN_GETPREFERRED)(DWORD, PULONG, PWSTR, PULONG);
    PFN_GETPREFERRED pfnGetPreferred = GetKernelProc<PFN_GETPREFERRED>("GetUserPreferredUILanguages");
    if (pfnGetPreferred != NULL) {      // Windows Vista and later
        WCHAR szList[128];              // "0409\0" "0804\0" ... "\0"
        ULONG nLangs = 0;
        ULONG cchList = 128;
        if (pfnGetPreferred(MUI_LANGUAGE_ID, &nLangs, szList, &cchList)) {
            for (LPCWSTR p = szList; *p != L'\0' && cLangs < 14; p += lstrlenW(p) + 1)
                rgLangs[cLangs++] = LANGID(wcstoul(p, NULL, 16));
        }
    }
    rgLangs[cLangs++] = ::GetUserDefaultUILanguage();
    rgLangs[cLangs++] = ::GetSystemDefaultUILanguage();

    for (int i = 0; i < cLangs; ++i) {
        WCHAR szAbbrev[16];
        if (::GetLocaleInfoW(MAKELCID(rgLangs[i], SORT_DEFAULT), LOCALE_SABBREVLANGNAME, szAbbrev, 16) != 0
            && TryLoadSatellite(m_szExePath, szAbbrev))
            return;
    }
    TryLoadSatellite(m_szExePath, L"LOC");
}

void CWinApp::RegisterForRestart()
{
    typedef HRESULT (WINAPI* PFN_REGISTERRESTART)(PCWSTR, DWORD);
    PFN_REGISTERRESTART pfnRegister = GetKernelProc<PFN_REGISTERRESTART>("RegisterApplicationRestart");
    if (pfnRegister == NULL)
        return;                         // before Windows Vista there is no restart manager

    typedef long (WINAPI* PFN_UUIDCREATE)(GUID*);
    PFN_UUIDCREATE pfnUuidCreate = AfxGetSystemProc<PFN_UUIDCREATE>(L"rpcrt4.dll", "UuidCreate");
    // RPC_S_OK, or RPC_S_UUID_LOCAL_ONLY (unique on this machine: enough here)
    const long nOk = 0, nLocalOnly = 1824;
    AfxGuid guid;
    long nStatus = pfnUuidCreate != NULL ? pfnUuidCreate(reinterpret_cast<GUID*>(&guid)) : -1;
    if (nStatus != nOk && nStatus != nLocalOnly)
        return;

    WCHAR szCommandLine[AFX_RESTART_MAX_CMD_LINE];
    if (!AfxBuildRestartCommandLine(m_lpCmdLine, guid, szCommandLine, AFX_RESTART_MAX_CMD_LINE))
        return;                         // longer than the restart manager takes
    pfnRegister(szCommandLine, 0);      // like the rest of start-up, a failure changes nothing
}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

// A file, not a folder; an empty path (the executable's path was not
// known) names nothing.
static bool HelpFileExists(void*, const wchar_t* pszPath)
{
    if (pszPath[0] == L'\0')
        return false;
    DWORD dwAttributes = ::GetFileAttributesW(pszPath);
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static bool CallHelpEngine(void* pv, const wchar_t* pszHelpFile, unsigned int nCmd, unsigned long dwData)
{
    return ::WinHelpW(static_cast<HWND>(pv), pszHelpFile, nCmd, dwData) != FALSE;
}

static void ReportHelpFailure(void* pv)
{
    ::MessageBoxW(static_cast<HWND>(pv), L"启动帮助失败。", AfxGetApp()->m_pszAppName,
                  MB_OK | MB_ICONEXCLAMATION);
}

void CWinApp::OnHelp()
{
    HWND hWndMain = m_pMainWnd != NULL ? m_pMainWnd->m_hWnd : NULL;
    UINT nIDHelp = m_pMainWnd != NULL ? m_pMainWnd->m_nIDHelp : 0;
    AfxHelpSeam seam = { HelpFileExists, CallHelpEngine, ReportHelpFailure, hWndMain };
    AfxRunHelpContext(m_pszHelpFilePath, nIDHelp, seam);
}

/////////////////////////////////////////////////////////////////////////////
// Start-up

// Libraries that the program or the system load later come from the system
// directory, never from the program's folder, where a downloaded program
// may sit among anybody's files.
static void RestrictLibrarySearch()
{
    typedef BOOL (WINAPI* PFN_SETDEFAULTDIRS)(DWORD);
    PFN_SETDEFAULTDIRS pfnSetDefault = GetKernelProc<PFN_SETDEFAULTDIRS>("SetDefaultDllDirectories");
    if (pfnSetDefault != NULL)          // Windows 8, and 7 with its update
        pfnSetDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int)
{
    CWinApp* pApp = AfxGetApp();
    if (pApp == NULL)
        return -1;                      // the program defines no application object

    RestrictLibrarySearch();
    pApp->InitApplicationState(hInstance, lpCmdLine);
    // Without their classes the framework's controls cannot be created, and
    // a dialog holding one fails in DoModal; that is where it is reported.
    AfxRegisterControlClasses();

    pApp->InitInstance();               // returns once its dialog has closed
    return pApp->ExitInstance();
}

extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
