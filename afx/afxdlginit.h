// afxdlginit.h - reading a dialog's initialisation records without Windows.
//
// A dialog may carry an initialisation resource (type 240, the template's
// id): a list of records, each
//     WORD  control id
//     WORD  message
//     DWORD byte count of the data
//     BYTE  data[count]
// closed by a WORD 0.  All numbers are little-endian and records need not
// be aligned.  The link control's record holds UTF-8 text of tagged values:
//     <MFCLink_Url>...</MFCLink_Url><MFCLink_UrlPrefix>...</MFCLink_UrlPrefix>
//     <MFCLink_Tooltip>...</MFCLink_Tooltip><MFCLink_FullTextTooltip>...</MFCLink_FullTextTooltip>

#pragma once

#include <stddef.h>

struct AfxDlgInitRecord
{
    unsigned short nIDC;
    unsigned short nMsg;
    size_t cbData;
    const unsigned char* pData;
};

// Called for each record in order; returning false stops the walk.
typedef bool (*AFX_DLGINIT_SINK)(void* pv, const AfxDlgInitRecord& rec);

// Walks the records in pRes[0..cbRes).  Returns false when a record or the
// terminator lies outside the data, or when the sink refused a record.
// Bytes after the terminator are ignored.
bool AfxWalkDlgInit(const void* pRes, size_t cbRes, AFX_DLGINIT_SINK pfnSink, void* pv);

// A run of bytes inside the record's text.
struct AfxTextSpan
{
    const char* psz;
    size_t cb;
};

struct AfxLinkProps
{
    bool bHasUrl;
    AfxTextSpan url;
    bool bHasUrlPrefix;
    AfxTextSpan urlPrefix;
    bool bHasTooltip;
    AfxTextSpan tooltip;
    bool bHasFullTextTooltip;
    bool bFullTextTooltip;      // the value was "TRUE"
};

// Finds the four tagged values (exact, case-sensitive tags, any order) and
// trims white space around each.  A tag without its closing tag counts as
// missing.  Returns false when the text is not valid UTF-8.
bool AfxParseLinkProps(const char* pText, size_t cbText, AfxLinkProps& props);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) to
// UTF-16.  Returns the number of UTF-16 units the text needs, or
// (size_t)-1 when it is not valid UTF-8.  Writes them when pszOut is not
// null; cchOut must then be at least that number.
size_t AfxUtf8ToUtf16(const char* pText, size_t cbText, wchar_t* pszOut, size_t cchOut);
