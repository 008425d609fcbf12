// afxdialogex.cpp - CDialogEx.

#include "afxdialogex.h"

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

void CDialogEx::OnPaint()
{
    CPaintDC dc(this);
}
