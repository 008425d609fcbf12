// afxdlginit.cpp - reading a dialog's initialisation records without Windows.

#include "afxdlginit.h"
#include "afxportable.h"

bool AfxWalkDlgInit(const void* pRes, size_t cbRes, AFX_DLGINIT_SINK pfnSink, void* pv)
{
    const unsigned char* p = static_cast<const unsigned char*>(pRes);
    size_t cbLeft = cbRes;
    for (;;) {
        if (cbLeft < 2)
            return false;                       // no terminator
        AfxDlgInitRecord rec;
        rec.nIDC = (unsigned short)AfxReadWord(p);
        if (rec.nIDC == 0)
            return true;
        if (cbLeft < 8)
            return false;                       // header cut short
        rec.nMsg = (unsigned short)AfxReadWord(p + 2);
        unsigned long cbData = AfxReadDword(p + 4);
        if (cbData > cbLeft - 8)
            return false;                       // data runs past the end
        rec.cbData = cbData;
        rec.pData = p + 8;
        if (!pfnSink(pv, rec))
            return false;
        p += 8 + cbData;
        cbLeft -= 8 + cbData;
    }
}

size_t AfxUtf8ToUtf16(const char* pText, size_t cbText, wchar_t* pszOut, size_t cchOut)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
    const unsigned char* pEnd = p + cbText;
    const size_t INVALID = (size_t)-1;
    size_t cchNeeded = 0;
    while (p < pEnd) {
        unsigned long ch = *p++;
        int cTrail;
        unsigned long chMin;
        if (ch < 0x80) {
            cTrail = 0;
            chMin = 0;
        } else if ((ch & 0xE0) == 0xC0) {
            cTrail = 1;
            chMin = 0x80;
            ch &= 0x1F;
        } else if ((ch & 0xF0) == 0xE0) {
            cTrail = 2;
            chMin = 0x800;
            ch &= 0x0F;
        } else if ((ch & 0xF8) == 0xF0) {
            cTrail = 3;
            chMin = 0x10000;
            ch &= 0x07;
        } else {
            return INVALID;                     // stray trail byte or 0xF8..0xFF
        }
        if (pEnd - p < cTrail)
            return INVALID;
        for (int i = 0; i < cTrail; ++i) {
            if ((*p & 0xC0) != 0x80)
                return INVALID;
            ch = (ch << 6) | (*p++ & 0x3F);
        }
        if (ch < chMin || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
            return INVALID;

        size_t cchUnit = ch >= 0x10000 ? 2 : 1;
        if (pszOut != 0) {
            if (cchNeeded + cchUnit > cchOut)
                return INVALID;
            if (cchUnit == 2) {
                pszOut[cchNeeded] = wchar_t(0xD800 + ((ch - 0x10000) >> 10));
                pszOut[cchNeeded + 1] = wchar_t(0xDC00 + ((ch - 0x10000) & 0x3FF));
            } else {
                pszOut[cchNeeded] = wchar_t(ch);
            }
        }
        cchNeeded += cchUnit;
    }
    return cchNeeded;
}

// Position of the first occurrence of pszNeedle in [pText + iFrom, cbText),
// or cbText when there is none.
static size_t FindText(const char* pText, size_t cbText, size_t iFrom, const char* pszNeedle)
{
    size_t cbNeedle = AfxStringLength(pszNeedle);
    for (size_t i = iFrom; i + cbNeedle <= cbText; ++i) {
        size_t j = 0;
        while (j < cbNeedle && pText[i + j] == pszNeedle[j])
            ++j;
        if (j == cbNeedle)
            return i;
    }
    return cbText;
}

static bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// Finds <pszTag>value</pszTag> and stores the trimmed value.
static bool FindTaggedValue(const char* pText, size_t cbText, const char* pszTag, AfxTextSpan& value)
{
    char szOpen[64] = "<";
    char szClose[64] = "</";
    size_t cbTag = AfxStringLength(pszTag);
    for (size_t i = 0; i < cbTag; ++i) {
        szOpen[1 + i] = pszTag[i];
        szClose[2 + i] = pszTag[i];
    }
    szOpen[1 + cbTag] = '>';
    szClose[2 + cbTag] = '>';

    size_t iOpen = FindText(pText, cbText, 0, szOpen);
    if (iOpen == cbText)
        return false;
    size_t iBegin = iOpen + cbTag + 2;
    size_t iEnd = FindText(pText, cbText, iBegin, szClose);
    if (iEnd == cbText)
        return false;

    while (iBegin < iEnd && IsBlank(pText[iBegin]))
        ++iBegin;
    while (iEnd > iBegin && IsBlank(pText[iEnd - 1]))
        --iEnd;
    value.psz = pText + iBegin;
    value.cb = iEnd - iBegin;
    return true;
}

bool AfxParseLinkProps(const char* pText, size_t cbText, AfxLinkProps& props)
{
    AfxTextSpan empty = { pText, 0 };
    props.url = props.urlPrefix = props.tooltip = empty;
    props.bFullTextTooltip = false;
    if (AfxUtf8ToUtf16(pText, cbText, 0, 0) == (size_t)-1) {
        props.bHasUrl = props.bHasUrlPrefix = props.bHasTooltip = props.bHasFullTextTooltip = false;
        return false;
    }

    props.bHasUrl = FindTaggedValue(pText, cbText, "MFCLink_Url", props.url);
    props.bHasUrlPrefix = FindTaggedValue(pText, cbText, "MFCLink_UrlPrefix", props.urlPrefix);
    props.bHasTooltip = FindTaggedValue(pText, cbText, "MFCLink_Tooltip", props.tooltip);
    AfxTextSpan flag = empty;
    props.bHasFullTextTooltip = FindTaggedValue(pText, cbText, "MFCLink_FullTextTooltip", flag);
    props.bFullTextTooltip = flag.cb == 4 && FindText(flag.psz, flag.cb, 0, "TRUE") == 0;
    return true;
}
