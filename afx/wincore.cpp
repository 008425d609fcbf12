// wincore.cpp - windows, dialogs, the modal loop and painting.

#include "afxwin.h"
#include "afxdlginit.h"
#include "afxdlgtemplate.h"

/////////////////////////////////////////////////////////////////////////////
// CCmdTarget

BOOL CCmdTarget::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

/////////////////////////////////////////////////////////////////////////////
// CPaintDC

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
{
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
}

/////////////////////////////////////////////////////////////////////////////
// CWnd

CWnd::CWnd() : m_hWnd(NULL), m_nIDHelp(0)
{
}

CWnd::~CWnd()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp != NULL && pApp->m_pMainWnd == this)
        pApp->m_pMainWnd = NULL;
    if (m_hWnd != NULL)
        ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType)
{
    return ::MessageBoxW(m_hWnd, lpszText, lpszCaption, nType);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                               reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::CenterWindow()
{
    RECT rcWindow;
    MONITORINFO mi;
    mi.cbSize = sizeof(mi);
    if (!::GetWindowRect(m_hWnd, &rcWindow)
        || !::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi))
        return;                         // nothing known to centre in: stay put

    const RECT& rcArea = mi.rcWork;
    int cx = rcWindow.right - rcWindow.left;
    int cy = rcWindow.bottom - rcWindow.top;
    int x = (rcArea.left + rcArea.right) / 2 - cx / 2;
    int y = (rcArea.top + rcArea.bottom) / 2 - cy / 2;
    // A window larger than the work area keeps its top-left corner (and so
    // its caption) inside it.
    if (x + cx > rcArea.right)
        x = rcArea.right - cx;
    if (x < rcArea.left)
        x = rcArea.left;
    if (y + cy > rcArea.bottom)
        y = rcArea.bottom - cy;
    if (y < rcArea.top)
        y = rcArea.top;
    ::SetWindowPos(m_hWnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Commands that no window handles are the application's.
    if (message == WM_COMMAND) {
        CWinApp* pApp = AfxGetApp();
        if (pApp != NULL && pApp->OnWndMsg(message, wParam, lParam, pResult))
            return TRUE;
    }
    return CCmdTarget::OnWndMsg(message, wParam, lParam, pResult);
}

void CWnd::OnNcDestroy()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp != NULL && pApp->m_pMainWnd == this) {
        pApp->m_pMainWnd = NULL;
        ::PostQuitMessage(0);
    }
    m_hWnd = NULL;
}

LRESULT CWnd::HandleWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                            CWnd* (*pfnCreate)())
{
    CWnd* pWnd;
    if (message == WM_NCCREATE) {
        pWnd = pfnCreate();
        pWnd->Attach(hWnd);
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pWnd));
    } else {
        pWnd = reinterpret_cast<CWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    }
    if (pWnd == NULL)                   // a message that comes before WM_NCCREATE
        return ::DefWindowProcW(hWnd, message, wParam, lParam);

    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        pWnd->OnNcDestroy();
        pWnd->PostNcDestroy();
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    }

    LRESULT lResult = 0;
    if (pWnd->OnWndMsg(message, wParam, lParam, &lResult))
        return lResult;
    return ::DefWindowProcW(hWnd, message, wParam, lParam);
}

/////////////////////////////////////////////////////////////////////////////
// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd),
      m_bContinueModal(FALSE), m_bCenterOnInit(FALSE), m_nModalResult(-1)
{
    m_nIDHelp = nIDTemplate;
}

INT_PTR CDialog::DoModal()
{
    HINSTANCE hResource = AfxGetResourceHandle();
    HRSRC hFound = ::FindResourceW(hResource, m_lpszTemplateName, RT_DIALOG);
    HGLOBAL hTemplate = hFound != NULL ? ::LoadResource(hResource, hFound) : NULL;
    const BYTE* pTemplate = hTemplate != NULL ? static_cast<const BYTE*>(::LockResource(hTemplate)) : NULL;
    // The system's dialog code trusts the template, and a satellite library
    // may supply a broken one: a template that does not fit its resource is
    // refused like a missing one.
    AfxDlgTemplateInfo info;
    if (pTemplate == NULL || !AfxCheckDlgTemplate(pTemplate, ::SizeofResource(hResource, hFound), &info))
        return -1;
    // Placed at (0, 0) without DS_CENTER, DS_CENTERMOUSE or DS_ABSALIGN, the
    // template leaves the position to the framework, which centres it.
    m_bCenterOnInit = AfxWantsDefaultPosition(info);

    m_nModalResult = -1;
    m_bContinueModal = TRUE;            // EndDialog may already come during WM_INITDIALOG
    // Controls are looked up under the executable, whichever module the
    // template came from, so the framework's own window classes are found.
    HWND hWndParent = m_pParentWnd != NULL ? m_pParentWnd->m_hWnd : NULL;
    if (::CreateDialogIndirectParamW(AfxGetInstanceHandle(), reinterpret_cast<LPCDLGTEMPLATEW>(pTemplate),
                                     hWndParent, DialogProc, reinterpret_cast<LPARAM>(this)) == NULL)
        return -1;

    RunModalLoop();

    if (m_hWnd != NULL) {
        // Hide first so that no other window is activated in between.
        ::SetWindowPos(m_hWnd, NULL, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        ::DestroyWindow(m_hWnd);
    }
    return m_nModalResult;
}

BOOL CDialog::RunModalLoop()
{
    MSG msg;
    while (m_bContinueModal) {
        BOOL bRet = ::GetMessageW(&msg, NULL, 0, 0);
        if (bRet == 0) {
            // Someone asked the thread to quit: end the dialog and leave
            // the request for the loop outside.
            ::PostQuitMessage(int(msg.wParam));
            return FALSE;
        }
        if (bRet == -1)
            return FALSE;
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return TRUE;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    m_bContinueModal = FALSE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    // F1 alone asks for help on the dialog.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F1
        && ::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0
        && (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd))) {
        SendMessage(WM_COMMAND, ID_HELP);
        return TRUE;
    }
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    BOOL bSetFocus = OnInitDialog();
    if (m_bCenterOnInit)
        CenterWindow();
    return bSetFocus;
}

BOOL CDialog::OnInitDialog()
{
    if (!ExecuteDlgInit(m_lpszTemplateName)) {
        EndDialog(-1);
        return FALSE;
    }
    return TRUE;
}

static bool SendInitRecord(void* pv, const AfxDlgInitRecord& rec)
{
    // The framework's controls take their settings in WM_MFC_INITCTRL
    // records; records of any other kind are not ours to interpret.
    if (rec.nMsg != WM_MFC_INITCTRL)
        return true;
    HWND hDlg = static_cast<HWND>(pv);
    return ::SendDlgItemMessageW(hDlg, rec.nIDC, rec.nMsg, WPARAM(rec.cbData),
                                 reinterpret_cast<LPARAM>(rec.pData)) != -1;
}

BOOL CDialog::ExecuteDlgInit(LPCWSTR lpszResourceName)
{
    HINSTANCE hResource = AfxGetResourceHandle();
    HRSRC hFound = ::FindResourceW(hResource, lpszResourceName, MAKEINTRESOURCEW(AFX_RT_DLGINIT));
    if (hFound == NULL)
        return TRUE;                    // no records: nothing to apply
    HGLOBAL hRecords = ::LoadResource(hResource, hFound);
    const void* pRecords = hRecords != NULL ? ::LockResource(hRecords) : NULL;
    if (pRecords == NULL)
        return FALSE;
    return AfxWalkDlgInit(pRecords, ::SizeofResource(hResource, hFound), SendInitRecord, m_hWnd);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDialog* pDlg;
    if (message == WM_INITDIALOG) {
        pDlg = reinterpret_cast<CDialog*>(lParam);
        pDlg->Attach(hWnd);
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
    } else {
        pDlg = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    }
    if (pDlg == NULL)                   // WM_SETFONT and the like, before WM_INITDIALOG
        return FALSE;

    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hWnd, DWLP_USER, 0);
        pDlg->OnNcDestroy();
        pDlg->PostNcDestroy();
        return FALSE;
    }

    LRESULT lResult = 0;
    if (!pDlg->OnWndMsg(message, wParam, lParam, &lResult))
        return FALSE;                   // the dialog manager's default handling

    // These few messages return their result straight from the dialog
    // procedure; all others through DWLP_MSGRESULT.
    switch (message) {
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return INT_PTR(lResult);
    }
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lResult);
    return TRUE;
}
