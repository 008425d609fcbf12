// reference.cpp - the bare minimum Tarvok could be: one small window, the
// Alt+V hotkey, and the same press/release injection.  Built with the same
// toolchain and flags as Tarvok, so the benchmarks can show what Tarvok's
// framework, dialog and resources cost on top of it.

#include <windows.h>

static const int HOTKEY_ID_TOGGLE = 1000;

// Whether our last injection left the left button down.
static bool g_bHeld = false;

static LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_HOTKEY:
        g_bHeld = !g_bHeld;
        mouse_event(g_bHeld ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            PostMessageW(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"TarvokReference";
    if (!RegisterClassW(&wc))
        return 1;

    // About the size of Tarvok's dialog.
    HWND hWnd = CreateWindowExW(0, wc.lpszClassName, L"Reference",
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 180, 80, NULL, NULL, hInstance, NULL);
    if (hWnd == NULL)
        return 1;
    // A failure (another program owns Alt+V) is ignored: the window stays.
    RegisterHotKey(hWnd, HOTKEY_ID_TOGGLE, MOD_ALT, 'V');
    ShowWindow(hWnd, nCmdShow);

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
