// afxres.h - identifiers shared by the framework, programs and resource scripts.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC          (-1)
#endif

// Commands
#define ID_HELP             0xE146

// Resource types and strings
#define AFX_RT_DLGINIT      240         // dialog initialisation records
#define AFX_IDS_APP_TITLE   0xE000      // optional application title string

// Sent to a control with one of its initialisation records:
// wParam = byte count, lParam = the data.  Answering -1 fails the dialog.
#define WM_MFC_INITCTRL     0x037C
