// afxcomctl.cpp - common controls from the system directory.

#include "afxcomctl.h"

BOOL AfxInitCommonControlsEx(const INITCOMMONCONTROLSEX* lpInitCtrls)
{
    // Loaded once and kept: the window classes it registers live in it.
    typedef BOOL (WINAPI* PFN_INITCOMMONCONTROLSEX)(const INITCOMMONCONTROLSEX*);
    static const PFN_INITCOMMONCONTROLSEX s_pfnInit =
        AfxGetSystemProc<PFN_INITCOMMONCONTROLSEX>(L"comctl32.dll", "InitCommonControlsEx");
    return s_pfnInit != NULL && s_pfnInit(lpInitCtrls);
}
