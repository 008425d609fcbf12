// afxlinkctrl.h - the hyperlink control.
//
// Windows of the "MFCLink" class are hyperlinks: the caption drawn in the
// link colour and underlined, a hand cursor, and the target opened in the
// browser on a click or on the release of Enter pressed on the link.  A
// dialog template names the class; the dialog's initialisation record
// (WM_MFC_INITCTRL) supplies the target.  Each window makes its own CMFCLinkCtrl and deletes it when
// it goes.
#pragma once

#include "afxwin.h"

class CMFCLinkCtrl : public CWnd
{
public:
    CMFCLinkCtrl();
    virtual ~CMFCLinkCtrl();

    // Registers the "MFCLink" window class for the executable.
    static BOOL RegisterWindowClass();

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnPaint();
    afx_msg LRESULT OnInitControl(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetFont(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnGetFont(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSetFocus(HWND hWndOld);
    afx_msg void OnKillFocus(HWND hWndNew);
    afx_msg void OnCaptureChanged(HWND hWndNew);

    virtual void PostNcDestroy();

private:
    static LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    static CWnd* CreateObject();

    // Opens prefix + URL in the browser; only web addresses are opened.
    void FollowLink();

    WCHAR* m_pszUrl;                    // owned, NULL until set
    WCHAR* m_pszUrlPrefix;
    BOOL m_bVisited;
    BOOL m_bTracking;                   // the mouse went down on the link
    BOOL m_bEnterDown;                  // Enter went down while the link had the focus
    HFONT m_hFont;                      // the dialog's font
    HFONT m_hLinkFont;                  // the same, underlined (owned)
};
