// afxportable.h - the framework's Windows-free helpers.
//
// Everything here works on plain wide strings and numbers so that the same
// code is compiled into the program and into the native unit tests.  Every
// function that writes a string takes the buffer size and fails (returns
// false, leaving an empty string) rather than truncate.

#pragma once

#include <stddef.h>

// Restart manager limit on the restart command line, terminator included.
const size_t AFX_RESTART_MAX_CMD_LINE = 1024;

// Help context ids for dialogs are offset by this base.
const unsigned long AFX_HID_BASE_RESOURCE = 0x20000;

// The help engine's "show this context" command (HELP_CONTEXT).
const unsigned int AFX_HELP_CONTEXT = 0x0001;

// Layout-compatible with the Windows GUID.
struct AfxGuid
{
    unsigned int Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};

// Characters before the terminator, for narrow and wide strings alike.
template <class CH>
inline size_t AfxStringLength(const CH* psz)
{
    size_t cch = 0;
    while (psz[cch] != 0)
        ++cch;
    return cch;
}

// Little-endian WORD and DWORD at any address, for resource data that
// need not be aligned.
inline unsigned int AfxReadWord(const unsigned char* p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

inline unsigned long AfxReadDword(const unsigned char* p)
{
    return (unsigned long)AfxReadWord(p) | ((unsigned long)AfxReadWord(p + 2) << 16);
}

// Appends psz to the string in pszBuf; false (and an empty buffer) if it
// does not fit in cchBuf characters with its terminator.
bool AfxAppendString(wchar_t* pszBuf, size_t cchBuf, const wchar_t* psz);

// The file name part of a path (after the last '\\', '/' or ':').
const wchar_t* AfxFindFileName(const wchar_t* pszPath);

// Copies the path without the extension of its file name part.
bool AfxCopyPathWithoutExtension(const wchar_t* pszPath, wchar_t* pszBuf, size_t cchBuf);

// Copies the file name part without its extension ("C:\\x\\Tarvok.exe" -> "Tarvok").
bool AfxCopyFileTitle(const wchar_t* pszPath, wchar_t* pszBuf, size_t cchBuf);

// "<path without extension><abbreviation>.dll": where a satellite resource
// library for one language is looked for.
bool AfxBuildSatellitePath(const wchar_t* pszExePath, const wchar_t* pszLangAbbrev,
                           wchar_t* pszBuf, size_t cchBuf);

// "<path without extension>.HLP": the application's help file.
bool AfxBuildHelpPath(const wchar_t* pszExePath, wchar_t* pszBuf, size_t cchBuf);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; needs 39 characters.
bool AfxFormatGuid(const AfxGuid& guid, wchar_t* pszBuf, size_t cchBuf);

// The command line the restart manager replays: the original arguments,
// then " /RestartByRestartManager:" and the GUID.  An earlier switch of that
// name (any letter case, the whole argument up to the next blank) is
// dropped from the arguments first, so the line does not grow with each
// restart.  False when it would not fit in cchBuf (callers pass
// AFX_RESTART_MAX_CMD_LINE).
bool AfxBuildRestartCommandLine(const wchar_t* pszArgs, const AfxGuid& guid,
                                wchar_t* pszBuf, size_t cchBuf);

// The help command without the system underneath: asks the engine for the
// context when the help file exists, and reports a failure through the
// third callback.
struct AfxHelpSeam
{
    bool (*pfnFileExists)(void* pv, const wchar_t* pszPath);
    // Returns false when the help engine reports failure.
    bool (*pfnEngine)(void* pv, const wchar_t* pszHelpFile, unsigned int nCmd, unsigned long dwData);
    void (*pfnReportFailure)(void* pv);
    void* pv;
};

// Asks the engine for context AFX_HID_BASE_RESOURCE + nIDHelp of the help
// file, but only when that file exists: asking starts the help viewer
// through the program search path, where a copy planted beside a
// downloaded program would run, and without the file it could only fail.
// Returns false when the file is missing or the engine failed, after
// calling pfnReportFailure once.
bool AfxRunHelpContext(const wchar_t* pszHelpFile, unsigned int nIDHelp, const AfxHelpSeam& seam);
