// comctl.cpp - common controls from the system directory.

#include "afxcomctl.h"

BOOL AfxInitCommonControlsEx(const INITCOMMONCONTROLSEX* lpInitCtrls)
{
    // Loaded once and kept: the window classes it registers live in it.
    static HMODULE s_hComCtl = AfxLoadSystemLibrary(L"comctl32.dll");
    typedef BOOL (WINAPI* PFN_INITCOMMONCONTROLSEX)(const INITCOMMONCONTROLSEX*);
    PFN_INITCOMMONCONTROLSEX pfnInit =
        AfxGetProcAddress<PFN_INITCOMMONCONTROLSEX>(s_hComCtl, "InitCommonControlsEx");
    return pfnInit != NULL && pfnInit(lpInitCtrls);
}
