// afxlinkctrl.cpp - the hyperlink control.

#include "afxlinkctrl.h"
#include "afxportable.h"
#include "afxdlginit.h"
#include "WebAddress.h"

static const WCHAR s_szClassName[] = L"MFCLink";
static const COLORREF s_clrVisited = RGB(128, 0, 128);
static const COLORREF s_clrClassicLink = RGB(0, 102, 204);

static int Brightness(COLORREF clr)
{
    return (GetRValue(clr) * 299 + GetGValue(clr) * 587 + GetBValue(clr) * 114) / 1000;
}

// The system's hyperlink colour, unless it is hard to read on the given
// background (some themes set it light), then the classic link blue.
static COLORREF LinkColor(COLORREF clrBack)
{
    COLORREF clrLink = ::GetSysColor(COLOR_HOTLIGHT);
    int nDifference = Brightness(clrLink) - Brightness(clrBack);
    return nDifference <= -100 || nDifference >= 100 ? clrLink : s_clrClassicLink;
}

BEGIN_MESSAGE_MAP(CMFCLinkCtrl, CWnd)
    ON_WM_PAINT()
    ON_MESSAGE(WM_MFC_INITCTRL, &CMFCLinkCtrl::OnInitControl)
    ON_MESSAGE(WM_GETDLGCODE, &CMFCLinkCtrl::OnGetDlgCode)
    ON_MESSAGE(WM_SETFONT, &CMFCLinkCtrl::OnSetFont)
    ON_MESSAGE(WM_GETFONT, &CMFCLinkCtrl::OnGetFont)
    ON_MESSAGE(WM_SETTEXT, &CMFCLinkCtrl::OnSetText)
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

CMFCLinkCtrl::CMFCLinkCtrl()
    : m_pszUrl(NULL), m_pszUrlPrefix(NULL), m_bVisited(FALSE), m_bTracking(FALSE),
      m_bEnterDown(FALSE), m_hFont(NULL), m_hLinkFont(NULL)
{
}

CMFCLinkCtrl::~CMFCLinkCtrl()
{
    delete[] m_pszUrl;
    delete[] m_pszUrlPrefix;
    if (m_hLinkFont != NULL)
        ::DeleteObject(m_hLinkFont);
}

BOOL AfxRegisterControlClasses()
{
    return CMFCLinkCtrl::RegisterWindowClass();
}

BOOL CMFCLinkCtrl::RegisterWindowClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = ::LoadCursorW(NULL, IDC_HAND);
    wc.lpszClassName = s_szClassName;
    return ::RegisterClassExW(&wc) != 0;
}

LRESULT CALLBACK CMFCLinkCtrl::WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return HandleWndProc(hWnd, message, wParam, lParam, CreateObject);
}

CWnd* CMFCLinkCtrl::CreateObject()
{
    return new CMFCLinkCtrl;
}

void CMFCLinkCtrl::PostNcDestroy()
{
    delete this;
}

// A copy of the span as a wide string, or NULL when it is not UTF-8.
static WCHAR* DecodeText(const AfxTextSpan& span)
{
    size_t cch = AfxUtf8ToUtf16(span.psz, span.cb, NULL, 0);
    if (cch == size_t(-1))
        return NULL;
    WCHAR* psz = new WCHAR[cch + 1];
    AfxUtf8ToUtf16(span.psz, span.cb, psz, cch);
    psz[cch] = L'\0';
    return psz;
}

static void ReplaceText(WCHAR*& pszField, const AfxTextSpan& span)
{
    delete[] pszField;
    pszField = DecodeText(span);
}

LRESULT CMFCLinkCtrl::OnInitControl(WPARAM wParam, LPARAM lParam)
{
    const char* pText = reinterpret_cast<const char*>(lParam);
    AfxLinkProps props;
    if ((pText == NULL && wParam != 0) || !AfxParseLinkProps(pText, size_t(wParam), props))
        return -1;                      // the dialog ends with -1
    if (props.bHasUrl)
        ReplaceText(m_pszUrl, props.url);
    if (props.bHasUrlPrefix)
        ReplaceText(m_pszUrlPrefix, props.urlPrefix);
    // The tooltip values are accepted; this control shows no tooltip.
    return 0;
}

void CMFCLinkCtrl::FollowLink()
{
    const WCHAR* pszPrefix = m_pszUrlPrefix != NULL ? m_pszUrlPrefix : L"";
    const WCHAR* pszUrl = m_pszUrl != NULL ? m_pszUrl : L"";
    size_t cchTarget = AfxStringLength(pszPrefix) + AfxStringLength(pszUrl) + 1;
    WCHAR* pszTarget = new WCHAR[cchTarget];
    pszTarget[0] = L'\0';
    AfxAppendString(pszTarget, cchTarget, pszPrefix);
    AfxAppendString(pszTarget, cchTarget, pszUrl);

    // The target comes from a resource that a satellite library may
    // replace: hand the shell web addresses only, never a program or file.
    if (IsWebAddress(pszTarget)) {
        // shell32 is needed only here, so it is loaded (from the system
        // directory) on the first click and kept.
        typedef HINSTANCE (WINAPI* PFN_SHELLEXECUTEW)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
        static const PFN_SHELLEXECUTEW s_pfnShellExecute =
            AfxGetSystemProc<PFN_SHELLEXECUTEW>(L"shell32.dll", "ShellExecuteW");
        if (s_pfnShellExecute != NULL) {
            // The shell reports its own failures; there is nothing to add.
            s_pfnShellExecute(::GetParent(m_hWnd), NULL, pszTarget, NULL, NULL, SW_SHOWNORMAL);
            m_bVisited = TRUE;
            Invalidate();
        }
    }
    delete[] pszTarget;
}

void CMFCLinkCtrl::OnPaint()
{
    CPaintDC dc(this);
    HDC hdc = dc.GetSafeHdc();
    CRect rcClient;
    GetClientRect(&rcClient);

    // The dialog's background, as for a static control.
    HBRUSH hbrBack = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(m_hWnd), WM_CTLCOLORSTATIC,
                                                             reinterpret_cast<WPARAM>(hdc),
                                                             reinterpret_cast<LPARAM>(m_hWnd)));
    ::FillRect(hdc, &rcClient, hbrBack != NULL ? hbrBack : ::GetSysColorBrush(COLOR_BTNFACE));

    int cchText = ::GetWindowTextLengthW(m_hWnd);
    WCHAR* pszText = new WCHAR[cchText + 1];
    cchText = ::GetWindowTextW(m_hWnd, pszText, cchText + 1);

    HGDIOBJ hOldFont = ::SelectObject(hdc, m_hLinkFont != NULL ? HGDIOBJ(m_hLinkFont)
                                                            : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(hdc, TRANSPARENT);
    ::SetTextColor(hdc, m_bVisited ? s_clrVisited : LinkColor(::GetBkColor(hdc)));
    const UINT nFormat = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;
    RECT rcText = { 1, 0, rcClient.right, rcClient.bottom };
    ::DrawTextW(hdc, pszText, cchText, &rcText, nFormat | DT_CALCRECT);
    ::DrawTextW(hdc, pszText, cchText, &rcText, nFormat);

    // The focus rectangle, unless the user has not touched the keyboard yet.
    if (::GetFocus() == m_hWnd && (SendMessage(WM_QUERYUISTATE) & UISF_HIDEFOCUS) == 0) {
        ::InflateRect(&rcText, 1, 0);
        ::IntersectRect(&rcText, &rcText, &rcClient);
        ::DrawFocusRect(hdc, &rcText);
    }
    ::SelectObject(hdc, hOldFont);
    delete[] pszText;
}

LRESULT CMFCLinkCtrl::OnGetDlgCode(WPARAM, LPARAM lParam)
{
    LRESULT nCode = DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    // Enter belongs to the link: it opens the page and never presses the
    // dialog's default button.
    const MSG* pMsg = reinterpret_cast<const MSG*>(lParam);
    if (pMsg != NULL && pMsg->wParam == VK_RETURN
        && (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP || pMsg->message == WM_CHAR))
        nCode |= DLGC_WANTMESSAGE;
    return nCode;
}

LRESULT CMFCLinkCtrl::OnSetFont(WPARAM wParam, LPARAM lParam)
{
    m_hFont = reinterpret_cast<HFONT>(wParam);
    if (m_hLinkFont != NULL) {
        ::DeleteObject(m_hLinkFont);
        m_hLinkFont = NULL;
    }
    LOGFONTW lf;
    if (m_hFont != NULL && ::GetObjectW(m_hFont, sizeof(lf), &lf) == sizeof(lf)) {
        lf.lfUnderline = TRUE;
        m_hLinkFont = ::CreateFontIndirectW(&lf);   // NULL falls back to the stock font
    }
    if (LOWORD(lParam))
        Invalidate();
    return 0;
}

LRESULT CMFCLinkCtrl::OnGetFont(WPARAM, LPARAM)
{
    return reinterpret_cast<LRESULT>(m_hFont);
}

LRESULT CMFCLinkCtrl::OnSetText(WPARAM wParam, LPARAM lParam)
{
    LRESULT lResult = ::DefWindowProcW(m_hWnd, WM_SETTEXT, wParam, lParam);
    Invalidate();
    return lResult;
}

void CMFCLinkCtrl::OnLButtonDown(UINT, CPoint)
{
    ::SetFocus(m_hWnd);
    ::SetCapture(m_hWnd);
    m_bTracking = TRUE;
}

void CMFCLinkCtrl::OnLButtonUp(UINT, CPoint point)
{
    if (!m_bTracking)
        return;
    m_bTracking = FALSE;
    ::ReleaseCapture();
    CRect rcClient;
    GetClientRect(&rcClient);
    if (rcClient.PtInRect(point))       // released over the link: a click
        FollowLink();
}

// Like the mouse, Enter acts on its release, and only for a press that
// reached the link: the release of the Enter that started the program (in
// a command prompt or in Explorer) comes after the link has taken the
// focus, and must not open the page.
void CMFCLinkCtrl::OnKeyDown(UINT nChar, UINT, UINT)
{
    if (nChar == VK_RETURN)
        m_bEnterDown = TRUE;            // auto-repeat only sets it again
}

void CMFCLinkCtrl::OnKeyUp(UINT nChar, UINT, UINT)
{
    if (nChar != VK_RETURN || !m_bEnterDown)
        return;
    m_bEnterDown = FALSE;
    FollowLink();
}

void CMFCLinkCtrl::OnSetFocus(HWND)
{
    Invalidate();
}

void CMFCLinkCtrl::OnKillFocus(HWND)
{
    m_bEnterDown = FALSE;               // a press elsewhere is not the link's
    Invalidate();
}

void CMFCLinkCtrl::OnCaptureChanged(HWND)
{
    m_bTracking = FALSE;
}
