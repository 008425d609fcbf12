// Tarvok.cpp - start-up: show the main dialog, then end.

#include "Tarvok.h"
#include "TarvokDlg.h"

BEGIN_MESSAGE_MAP(CTarvokApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// The one application object.
CTarvokApp g_theApp;

CTarvokApp::CTarvokApp()
{
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CTarvokApp::~CTarvokApp()
{
}

BOOL CTarvokApp::InitInstance()
{
    // Results are ignored throughout: none of these steps can keep the
    // dialog from opening.
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    CShellManager* pShellManager = new CShellManager;

    // Names the per-user settings root; Tarvok stores nothing there.
    SetRegistryKey(L"应用程序向导生成的本地应用程序");

    CTarvokDlg dlg;
    m_pMainWnd = &dlg;
    // However the dialog ends (closed, or -1 when it cannot be created),
    // the program ends.
    dlg.DoModal();

    if (pShellManager != NULL)
        delete pShellManager;

    // The dialog has closed: end the program rather than run a message loop.
    return FALSE;
}
