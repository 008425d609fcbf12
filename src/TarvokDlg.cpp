// TarvokDlg.cpp - the main dialog and the Alt+V button hold.

#include "TarvokDlg.h"
#include "TarvokCore.h"
#include "HoldToggle.h"

// mouse_event's flags for the hold's release and press, in that order.
static const DWORD s_dwLeftButton[] = { MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN };
static_assert(HOLD_BUTTON_UP == 0 && HOLD_BUTTON_DOWN == 1, "s_dwLeftButton is indexed by the hold's button");
static_assert(MOUSEEVENTF_LEFTDOWN == 0x0002 && MOUSEEVENTF_LEFTUP == 0x0004, "the left button's flags");

// Alt+V, registered for the dialog's window.
static const int HOTKEY_ID_TOGGLE = 1000;
static const UINT HOTKEY_VK_V = 0x56;

// HOLD_RELEASED or HOLD_HELD; follows only Tarvok's own injections.
int g_nHoldState = HOLD_RELEASED;

// mouse_event has no result to check: a rejected injection goes unnoticed.
static void InjectLeftButton(void* pContext, int nButton)
{
    UNREFERENCED_PARAMETER(pContext);
    ::mouse_event(s_dwLeftButton[nButton], 0, 0, 0, 0);
}

BEGIN_MESSAGE_MAP(CTarvokDlg, CDialogEx)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_HOTKEY()
    ON_WM_DESTROY()
    ON_WM_ENDSESSION()
END_MESSAGE_MAP()

CTarvokDlg::CTarvokDlg(CWnd* pParent)
    : CDialogEx(IDD, pParent)
{
    // A shared icon from the resources: never destroyed.  NULL if missing.
    m_hMainIcon = AfxGetApp()->LoadIcon(IDI_MAIN_ICON);
}

CTarvokDlg::~CTarvokDlg()
{
}

BOOL CTarvokDlg::OnInitDialog()
{
    // A failure here (bad initialisation records) has already ended the
    // dialog with -1; the rest still runs.
    CDialogEx::OnInitDialog();

    SetIcon(m_hMainIcon, TRUE);
    SetIcon(m_hMainIcon, FALSE);

    // Another program (or another Tarvok) may own Alt+V.  Say so once and
    // open anyway.
    if (!::RegisterHotKey(m_hWnd, HOTKEY_ID_TOGGLE, MOD_ALT, HOTKEY_VK_V))
        MessageBox(L"注册Alt+V失败", L"提示", MB_ICONHAND);

    return TRUE;    // the focus goes to the first tab stop, the credit link
}

void CTarvokDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }

    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    int cxIcon = ::GetSystemMetrics(SM_CXICON);
    int cyIcon = ::GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    int x = CenteredIconOffset(rect.Width(), cxIcon);
    int y = CenteredIconOffset(rect.Height(), cyIcon);
    dc.DrawIcon(x, y, m_hMainIcon);
}

// The system shows this while the minimised window is dragged.
HCURSOR CTarvokDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hMainIcon);
}

void CTarvokDlg::OnHotKey(UINT nHotKeyId, UINT nKey1, UINT nKey2)
{
    // Only Alt+V is ever registered, so every notification toggles.
    UNREFERENCED_PARAMETER(nHotKeyId);
    UNREFERENCED_PARAMETER(nKey1);
    UNREFERENCED_PARAMETER(nKey2);
    HoldToggle(g_nHoldState, InjectLeftButton, NULL);
}

void CTarvokDlg::OnDestroy()
{
    // Closing Tarvok ends the hold: leaving the button down system-wide
    // would keep the game digging after the helper is gone.
    HoldRelease(g_nHoldState, InjectLeftButton, NULL);
}

void CTarvokDlg::OnEndSession(BOOL bEnding)
{
    // When the session ends, or the restart manager closes Tarvok for an
    // installer, the process ends after this message without the dialog
    // being destroyed: release here, or the button stays down.
    if (bEnding)
        HoldRelease(g_nHoldState, InjectLeftButton, NULL);
}
