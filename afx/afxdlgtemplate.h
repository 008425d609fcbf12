// afxdlgtemplate.h - checking a dialog template without Windows.
//
// A dialog template may come from a satellite library, so its bytes are not
// trusted, while the system's dialog code reads them without any bounds.
// Before a template goes to CreateDialogIndirectParamW it is walked here,
// field by field, against the size of its resource.  Layout (little-endian):
//     header      DLGTEMPLATEEX (26 bytes, starts 1, 0xFFFF) or DLGTEMPLATE (18)
//     menu        0x0000 | 0xFFFF ordinal | zero-terminated UTF-16
//     class       as the menu
//     caption     zero-terminated UTF-16
//     font        only with DS_SETFONT: point size, for the extended form
//                 weight WORD, italic BYTE, charset BYTE, then the typeface
//     items       each on a DWORD boundary: DLGITEMTEMPLATEEX (24 bytes) or
//                 DLGITEMTEMPLATE (18), class and title (0xFFFF ordinal or
//                 a string), a WORD n and n bytes of creation data

#pragma once

#include <stddef.h>

struct AfxDlgTemplateInfo
{
    bool bExtended;             // DLGTEMPLATEEX
    unsigned long dwStyle;
    unsigned long dwExStyle;
    unsigned int cItems;
    short x, y, cx, cy;
};

// Walks a dialog template in pTemplate[0..cbTemplate) the way the system's
// dialog code reads it.  Returns false when any field lies outside the data,
// when pTemplate is not DWORD-aligned (items are aligned by address), or
// when the template could be read in more than one way.  Bytes after the
// last item are allowed.  Fills *pInfo, when not null, only on success.
bool AfxCheckDlgTemplate(const void* pTemplate, size_t cbTemplate, AfxDlgTemplateInfo* pInfo);

// True when the template leaves the position to the framework: placed at (0, 0)
// without DS_CENTER (0x0800), DS_CENTERMOUSE (0x1000) or DS_ABSALIGN (0x0001).
bool AfxWantsDefaultPosition(const AfxDlgTemplateInfo& info);
