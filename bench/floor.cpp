// floor.cpp - what Tarvok's start-up must do by its design, in plain Win32
// with no framework: the common controls initialised for the same classes,
// the same dialog template (font, icon, link) created by the system's own
// dialog functions, Alt+V registered, and the same press/release on each
// Alt+V.  Linked with Tarvok's own resources and built the same way, it is
// the floor the benchmarks hold Tarvok's start-up, memory and size to.

#include <windows.h>
#include <commctrl.h>

#include "resource.h"

static const int HOTKEY_ID_TOGGLE = 1000;

// Whether our last injection left the left button down.
static bool g_bHeld = false;

// The dialog's font, and the link's: the same, underlined, as links look.
static HFONT g_hFont = NULL;
static HFONT g_hLinkFont = NULL;

// The template names the class "MfcLink": the least that lets the dialog be
// created and the link show its text.
static LRESULT CALLBACK LinkProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFONT: {
        g_hFont = reinterpret_cast<HFONT>(wParam);
        LOGFONTW lf;
        if (g_hLinkFont == NULL && g_hFont != NULL && GetObjectW(g_hFont, sizeof(lf), &lf) == sizeof(lf)) {
            lf.lfUnderline = TRUE;
            g_hLinkFont = CreateFontIndirectW(&lf);
        }
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(g_hFont);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hWnd, &ps);
        WCHAR szText[64];
        int cch = GetWindowTextW(hWnd, szText, 64);
        RECT rc;
        GetClientRect(hWnd, &rc);
        HGDIOBJ hOld = SelectObject(hdc, g_hLinkFont != NULL ? HGDIOBJ(g_hLinkFont) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, RGB(0, 0, 255));
        DrawTextW(hdc, szText, cch, &rc, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(hdc, hOld);
        EndPaint(hWnd, &ps);
        return 0;
    }
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        HICON hIcon = LoadIconW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDI_MAIN_ICON));
        SendMessageW(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
        SendMessageW(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
        // A failure (another program owns Alt+V) is ignored: the window stays.
        RegisterHotKey(hDlg, HOTKEY_ID_TOGGLE, MOD_ALT, 'V');
        return TRUE;
    }
    case WM_HOTKEY:
        g_bHeld = !g_bHeld;
        mouse_event(g_bHeld ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        return TRUE;
    case WM_DESTROY:
        // As Tarvok does: closing never leaves the button down.
        if (g_bHeld)
            mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        g_bHeld = false;
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
            EndDialog(hDlg, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = LinkProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(NULL, IDC_HAND);
    wc.lpszClassName = L"MfcLink";
    if (!RegisterClassW(&wc))
        return 1;

    DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), NULL, DialogProc, 0);
    return 0;
}
