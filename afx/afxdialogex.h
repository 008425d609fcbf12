// afxdialogex.h - the dialog base class that programs derive from.
#pragma once

#include "afxwin.h"

class CDialogEx : public CDialog
{
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = NULL) : CDialog(nIDTemplate, pParentWnd) {}

protected:
    // Plain painting: the dialog manager erases the background while
    // painting begins, and nothing else is drawn.
    afx_msg void OnPaint();

    DECLARE_MESSAGE_MAP()
};
