// TarvokDlg.h - the main dialog, which also holds the Alt+V button hold.
#pragma once

#include "stdafx.h"
#include "resource.h"

class CTarvokDlg : public CDialogEx
{
public:
    explicit CTarvokDlg(CWnd* pParent = NULL);
    virtual ~CTarvokDlg();

    enum { IDD = IDD_MAIN_DIALOG };

protected:
    HICON m_hMainIcon;

    virtual BOOL OnInitDialog();
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnHotKey(UINT nHotKeyId, UINT nKey1, UINT nKey2);
    afx_msg void OnDestroy();
    afx_msg void OnEndSession(BOOL bEnding);

    DECLARE_MESSAGE_MAP()
};
