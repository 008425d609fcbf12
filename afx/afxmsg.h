// afxmsg.h - message maps.
//
// A message map is a chain of tests compiled into the class's OnWndMsg:
// each entry macro checks for its message and calls a typed handler, and
// END_MESSAGE_MAP hands anything unhandled to the base class's map.  The
// compiler checks every handler's signature; there are no tables of cast
// member pointers.
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialogEx)
//         ON_WM_PAINT()
//     END_MESSAGE_MAP()
#pragma once

#define DECLARE_MESSAGE_MAP() \
public: \
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

#define BEGIN_MESSAGE_MAP(theClass, baseClass) \
    BOOL theClass::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) \
    { \
        typedef baseClass TheBaseClass;

#define END_MESSAGE_MAP() \
        return TheBaseClass::OnWndMsg(message, wParam, lParam, pResult); \
    }

// Generic entries

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(msg, memberFxn) \
    if (message == (msg)) { \
        *pResult = (this->*(memberFxn))(wParam, lParam); \
        return TRUE; \
    }

// void memberFxn(): a menu item or a button click with this id (notification
// code 0).  Accelerators (code 1) and other control notifications do not
// match.
#define ON_COMMAND(id, memberFxn) \
    if (message == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == 0) { \
        (this->*(memberFxn))(); \
        *pResult = 0; \
        return TRUE; \
    }

// Window messages, with the handler names and arguments they are known by

#define ON_WM_PAINT() \
    if (message == WM_PAINT) { OnPaint(); *pResult = 0; return TRUE; }

// void OnDestroy(): a notification; the default processing still follows.
#define ON_WM_DESTROY() \
    if (message == WM_DESTROY) { OnDestroy(); return FALSE; }

// void OnEndSession(BOOL bEnding): the session ends (or the restart manager
// closes the application) when bEnding is TRUE; the process may end right
// after, without its windows being destroyed.
#define ON_WM_ENDSESSION() \
    if (message == WM_ENDSESSION) { OnEndSession(BOOL(wParam)); *pResult = 0; return TRUE; }

// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON() \
    if (message == WM_QUERYDRAGICON) { \
        *pResult = reinterpret_cast<LRESULT>(OnQueryDragIcon()); \
        return TRUE; \
    }

// void OnHotKey(UINT nHotKeyId, UINT nKey1 /* modifiers */, UINT nKey2 /* virtual key */)
#define ON_WM_HOTKEY() \
    if (message == WM_HOTKEY) { \
        OnHotKey(UINT(wParam), LOWORD(lParam), HIWORD(lParam)); \
        *pResult = 0; \
        return TRUE; \
    }

// void OnLButtonDown(UINT nFlags, CPoint point), likewise OnLButtonUp
#define ON_WM_LBUTTONDOWN() \
    if (message == WM_LBUTTONDOWN) { \
        OnLButtonDown(UINT(wParam), CPoint(lParam)); \
        *pResult = 0; \
        return TRUE; \
    }
#define ON_WM_LBUTTONUP() \
    if (message == WM_LBUTTONUP) { \
        OnLButtonUp(UINT(wParam), CPoint(lParam)); \
        *pResult = 0; \
        return TRUE; \
    }

// void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags), likewise OnKeyUp
#define ON_WM_KEYDOWN() \
    if (message == WM_KEYDOWN) { \
        OnKeyDown(UINT(wParam), LOWORD(lParam), HIWORD(lParam)); \
        *pResult = 0; \
        return TRUE; \
    }
#define ON_WM_KEYUP() \
    if (message == WM_KEYUP) { \
        OnKeyUp(UINT(wParam), LOWORD(lParam), HIWORD(lParam)); \
        *pResult = 0; \
        return TRUE; \
    }

// void OnSetFocus(HWND hWndOld), void OnKillFocus(HWND hWndNew)
#define ON_WM_SETFOCUS() \
    if (message == WM_SETFOCUS) { OnSetFocus(reinterpret_cast<HWND>(wParam)); *pResult = 0; return TRUE; }
#define ON_WM_KILLFOCUS() \
    if (message == WM_KILLFOCUS) { OnKillFocus(reinterpret_cast<HWND>(wParam)); *pResult = 0; return TRUE; }

// void OnCaptureChanged(HWND hWndNew)
#define ON_WM_CAPTURECHANGED() \
    if (message == WM_CAPTURECHANGED) { OnCaptureChanged(reinterpret_cast<HWND>(lParam)); *pResult = 0; return TRUE; }
