// afxportable.cpp - the framework's Windows-free helpers.

#include "afxportable.h"

bool AfxAppendString(wchar_t* pszBuf, size_t cchBuf, const wchar_t* psz)
{
    if (cchBuf == 0)
        return false;
    size_t cchOld = AfxStringLength(pszBuf);
    size_t cchAdd = AfxStringLength(psz);
    if (cchOld + cchAdd >= cchBuf) {
        pszBuf[0] = L'\0';
        return false;
    }
    for (size_t i = 0; i <= cchAdd; ++i)
        pszBuf[cchOld + i] = psz[i];
    return true;
}

const wchar_t* AfxFindFileName(const wchar_t* pszPath)
{
    const wchar_t* pszName = pszPath;
    for (const wchar_t* p = pszPath; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':')
            pszName = p + 1;
    }
    return pszName;
}

// Length of the path once the extension of its file name part is cut off.
static size_t LengthWithoutExtension(const wchar_t* pszPath)
{
    const wchar_t* pszName = AfxFindFileName(pszPath);
    const wchar_t* pszDot = 0;
    for (const wchar_t* p = pszName; *p != L'\0'; ++p) {
        if (*p == L'.')
            pszDot = p;
    }
    return pszDot != 0 ? size_t(pszDot - pszPath) : AfxStringLength(pszPath);
}

static bool CopyPrefix(const wchar_t* psz, size_t cch, wchar_t* pszBuf, size_t cchBuf)
{
    if (cchBuf == 0)
        return false;
    if (cch >= cchBuf) {
        pszBuf[0] = L'\0';
        return false;
    }
    for (size_t i = 0; i < cch; ++i)
        pszBuf[i] = psz[i];
    pszBuf[cch] = L'\0';
    return true;
}

bool AfxCopyPathWithoutExtension(const wchar_t* pszPath, wchar_t* pszBuf, size_t cchBuf)
{
    return CopyPrefix(pszPath, LengthWithoutExtension(pszPath), pszBuf, cchBuf);
}

bool AfxCopyFileTitle(const wchar_t* pszPath, wchar_t* pszBuf, size_t cchBuf)
{
    const wchar_t* pszName = AfxFindFileName(pszPath);
    size_t cchName = LengthWithoutExtension(pszPath) - size_t(pszName - pszPath);
    return CopyPrefix(pszName, cchName, pszBuf, cchBuf);
}

bool AfxBuildSatellitePath(const wchar_t* pszExePath, const wchar_t* pszLangAbbrev,
                           wchar_t* pszBuf, size_t cchBuf)
{
    return AfxCopyPathWithoutExtension(pszExePath, pszBuf, cchBuf)
        && AfxAppendString(pszBuf, cchBuf, pszLangAbbrev)
        && AfxAppendString(pszBuf, cchBuf, L".dll");
}

bool AfxBuildHelpPath(const wchar_t* pszExePath, wchar_t* pszBuf, size_t cchBuf)
{
    return AfxCopyPathWithoutExtension(pszExePath, pszBuf, cchBuf)
        && AfxAppendString(pszBuf, cchBuf, L".HLP");
}

static wchar_t* PutHex(wchar_t* p, unsigned long nValue, int cDigits)
{
    static const wchar_t s_szDigits[] = L"0123456789ABCDEF";
    for (int i = cDigits - 1; i >= 0; --i)
        *p++ = s_szDigits[(nValue >> (4 * i)) & 0xF];
    return p;
}

bool AfxFormatGuid(const AfxGuid& guid, wchar_t* pszBuf, size_t cchBuf)
{
    const size_t cchGuid = 38;
    if (cchBuf <= cchGuid) {
        if (cchBuf != 0)
            pszBuf[0] = L'\0';
        return false;
    }
    wchar_t* p = pszBuf;
    *p++ = L'{';
    p = PutHex(p, guid.Data1, 8);
    *p++ = L'-';
    p = PutHex(p, guid.Data2, 4);
    *p++ = L'-';
    p = PutHex(p, guid.Data3, 4);
    *p++ = L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *p++ = L'-';
        p = PutHex(p, guid.Data4[i], 2);
    }
    *p++ = L'}';
    *p = L'\0';
    return true;
}

// Case-insensitive match of an ASCII prefix, given in lower case.
static bool StartsWithNoCase(const wchar_t* psz, const char* pszPrefix)
{
    for (; *pszPrefix != '\0'; ++psz, ++pszPrefix) {
        wchar_t ch = *psz;
        if (ch >= L'A' && ch <= L'Z')
            ch = wchar_t(ch - L'A' + L'a');
        if (ch != wchar_t(*pszPrefix))
            return false;
    }
    return true;
}

// The separators of the command line's arguments.
static bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t';
}

// Copies the arguments without any restart switch, with the blank before
// each dropped switch (or after it, when it comes first).  A copy that the
// restart manager started already carries one, and appending another on
// each restart would grow the line until it no longer fits.
static bool CopyArgsWithoutRestartSwitch(const wchar_t* pszArgs, wchar_t* pszBuf, size_t cchBuf)
{
    size_t cch = 0;
    for (const wchar_t* p = pszArgs; *p != L'\0';) {
        bool bArgStart = p == pszArgs || IsBlank(p[-1]);
        if (bArgStart && StartsWithNoCase(p, "/restartbyrestartmanager:")) {
            while (*p != L'\0' && !IsBlank(*p))
                ++p;
            while (cch > 0 && IsBlank(pszBuf[cch - 1]))
                --cch;
            if (cch == 0) {
                while (IsBlank(*p))
                    ++p;
            }
            continue;
        }
        if (cch + 1 >= cchBuf) {
            pszBuf[0] = L'\0';
            return false;
        }
        pszBuf[cch++] = *p++;
    }
    pszBuf[cch] = L'\0';
    return true;
}

bool AfxBuildRestartCommandLine(const wchar_t* pszArgs, const AfxGuid& guid,
                                wchar_t* pszBuf, size_t cchBuf)
{
    wchar_t szGuid[39];
    if (cchBuf == 0 || !AfxFormatGuid(guid, szGuid, 39))
        return false;
    return CopyArgsWithoutRestartSwitch(pszArgs, pszBuf, cchBuf)
        && AfxAppendString(pszBuf, cchBuf, L" /RestartByRestartManager:")
        && AfxAppendString(pszBuf, cchBuf, szGuid);
}

bool AfxRunHelpContext(const wchar_t* pszHelpFile, unsigned int nIDHelp, const AfxHelpSeam& seam)
{
    if (seam.pfnFileExists(seam.pv, pszHelpFile)
        && seam.pfnEngine(seam.pv, pszHelpFile, AFX_HELP_CONTEXT, AFX_HID_BASE_RESOURCE + nIDHelp))
        return true;
    seam.pfnReportFailure(seam.pv);
    return false;
}
