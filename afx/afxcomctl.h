// afxcomctl.h - the common controls, loaded from the system directory.
//
// The executable does not import comctl32: a library that is not one of the
// system's known DLLs would first be looked for beside the program.  The
// framework loads it by full path when a program first asks for it, and
// programs keep calling InitCommonControlsEx by its usual name.
#pragma once

#include "afxwin.h"
#include <commctrl.h>

BOOL AfxInitCommonControlsEx(const INITCOMMONCONTROLSEX* lpInitCtrls);

#define InitCommonControlsEx AfxInitCommonControlsEx
