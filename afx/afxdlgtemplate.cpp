// afxdlgtemplate.cpp - checking a dialog template without Windows.

#include "afxdlgtemplate.h"
#include "afxportable.h"

#include <stdint.h>

static const unsigned long AFX_DS_ABSALIGN = 0x0001;
static const unsigned long AFX_DS_SETFONT = 0x0040;
static const unsigned long AFX_DS_CENTER = 0x0800;
static const unsigned long AFX_DS_CENTERMOUSE = 0x1000;

// Wine takes this point size to mean the message box font and reads no more
// of the font; other readers go on to the typeface.  The items would lie in
// different places, so such a template is refused.
static const unsigned int POINTSIZE_MESSAGEFONT = 0x7FFF;

namespace {

// Reads the template front to back.  Every step compares against the bytes
// left before moving, so no pointer is ever formed past the end.
struct CTemplateCursor
{
    const unsigned char* pBase;
    size_t cb;
    size_t ib;                          // offset from the (aligned) start

    // The next cbTake bytes, or null when fewer are left.
    const unsigned char* Take(size_t cbTake)
    {
        if (cbTake > cb - ib)
            return 0;
        const unsigned char* p = pBase + ib;
        ib += cbTake;
        return p;
    }

    // The rest of a zero-terminated UTF-16 string.
    bool SkipString()
    {
        for (;;) {
            const unsigned char* p = Take(2);
            if (p == 0)
                return false;
            if (AfxReadWord(p) == 0)
                return true;
        }
    }

    // 0xFFFF and an ordinal, or a string (0x0000 being the empty one).
    bool SkipSzOrOrd()
    {
        const unsigned char* p = Take(2);
        if (p == 0)
            return false;
        unsigned int w = AfxReadWord(p);
        if (w == 0xFFFF)
            return Take(2) != 0;
        return w == 0 || SkipString();
    }

    bool AlignTo4()
    {
        return Take((4 - (ib & 3)) & 3) != 0;
    }
};

}  // namespace

bool AfxCheckDlgTemplate(const void* pTemplate, size_t cbTemplate, AfxDlgTemplateInfo* pInfo)
{
    if (pTemplate == 0 || (reinterpret_cast<uintptr_t>(pTemplate) & 3) != 0)
        return false;
    CTemplateCursor cur = { static_cast<const unsigned char*>(pTemplate), cbTemplate, 0 };

    bool bExtended = false;
    if (cbTemplate >= 4 && AfxReadWord(cur.pBase + 2) == 0xFFFF) {
        if (AfxReadWord(cur.pBase) != 1)
            return false;                       // an extended form we do not know
        bExtended = true;
    }
    const unsigned char* pHead = cur.Take(bExtended ? 26 : 18);
    if (pHead == 0)
        return false;
    AfxDlgTemplateInfo info;
    info.bExtended = bExtended;
    const unsigned char* pPos;
    if (bExtended) {
        info.dwExStyle = AfxReadDword(pHead + 8);
        info.dwStyle = AfxReadDword(pHead + 12);
        info.cItems = AfxReadWord(pHead + 16);
        pPos = pHead + 18;
    } else {
        info.dwStyle = AfxReadDword(pHead);
        info.dwExStyle = AfxReadDword(pHead + 4);
        info.cItems = AfxReadWord(pHead + 8);
        pPos = pHead + 10;
    }
    info.x = short(AfxReadWord(pPos));
    info.y = short(AfxReadWord(pPos + 2));
    info.cx = short(AfxReadWord(pPos + 4));
    info.cy = short(AfxReadWord(pPos + 6));

    if (!cur.SkipSzOrOrd() || !cur.SkipSzOrOrd() || !cur.SkipString())
        return false;                           // menu, class, caption
    if (info.dwStyle & AFX_DS_SETFONT) {
        const unsigned char* pPoint = cur.Take(2);
        if (pPoint == 0 || AfxReadWord(pPoint) == POINTSIZE_MESSAGEFONT)
            return false;
        if (bExtended && cur.Take(4) == 0)      // weight, italic, charset
            return false;
        if (!cur.SkipString())
            return false;
    }

    for (unsigned int i = 0; i < info.cItems; ++i) {
        if (!cur.AlignTo4() || cur.Take(bExtended ? 24 : 18) == 0)
            return false;
        if (!cur.SkipSzOrOrd() || !cur.SkipSzOrOrd())
            return false;                       // class, title
        const unsigned char* pCount = cur.Take(2);
        if (pCount == 0 || cur.Take(AfxReadWord(pCount)) == 0)
            return false;                       // creation data
    }

    if (pInfo != 0)
        *pInfo = info;
    return true;
}

bool AfxWantsDefaultPosition(const AfxDlgTemplateInfo& info)
{
    return (info.dwStyle & (AFX_DS_CENTER | AFX_DS_CENTERMOUSE | AFX_DS_ABSALIGN)) == 0
        && info.x == 0 && info.y == 0;
}
