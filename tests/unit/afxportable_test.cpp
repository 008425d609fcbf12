// Paths, the restart command line and the help command.

#include "afxportable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PathCase
{
    const wchar_t* pszExe;
    const wchar_t* pszSatellite;    // with "ENU"
    const wchar_t* pszHelp;
    const wchar_t* pszTitle;
};

TEST(AppPaths, DerivedFromTheExecutablePath)
{
    const PathCase cases[] = {
        {L"C:\\Games\\Tarvok.exe", L"C:\\Games\\TarvokENU.dll", L"C:\\Games\\Tarvok.HLP", L"Tarvok"},
        {L"C:\\my.tools\\Tarvok", L"C:\\my.tools\\TarvokENU.dll", L"C:\\my.tools\\Tarvok.HLP", L"Tarvok"},
        {L"C:\\x\\Tarvok.v2.exe", L"C:\\x\\Tarvok.v2ENU.dll", L"C:\\x\\Tarvok.v2.HLP", L"Tarvok.v2"},
        {L"\\\\server\\share\\T.EXE", L"\\\\server\\share\\TENU.dll", L"\\\\server\\share\\T.HLP", L"T"},
        {L"D:Tarvok.exe", L"D:TarvokENU.dll", L"D:Tarvok.HLP", L"Tarvok"},
    };
    for (const PathCase& c : cases) {
        wchar_t sz[64];
        ASSERT_TRUE(AfxBuildSatellitePath(c.pszExe, L"ENU", sz, 64));
        EXPECT_EQ(std::wstring(sz), c.pszSatellite);
        ASSERT_TRUE(AfxBuildHelpPath(c.pszExe, sz, 64));
        EXPECT_EQ(std::wstring(sz), c.pszHelp);
        ASSERT_TRUE(AfxCopyFileTitle(c.pszExe, sz, 64));
        EXPECT_EQ(std::wstring(sz), c.pszTitle);
    }
}

TEST(AppPaths, TooSmallBufferFailsWithEmptyString)
{
    wchar_t sz[21];
    // "C:\\a\\Tarvok" + "ENU.dll" needs 18 + 1: fits in 19, not in 18.
    EXPECT_TRUE(AfxBuildSatellitePath(L"C:\\a\\Tarvok.exe", L"ENU", sz, 19));
    EXPECT_FALSE(AfxBuildSatellitePath(L"C:\\a\\Tarvok.exe", L"ENU", sz, 18));
    EXPECT_EQ(sz[0], L'\0');
    EXPECT_FALSE(AfxBuildHelpPath(L"C:\\a\\Tarvok.exe", sz, 4));
    EXPECT_EQ(sz[0], L'\0');
    EXPECT_FALSE(AfxAppendString(sz, 0, L"x"));
}

const AfxGuid kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// The new switch, as it ends every restart command line.
const wchar_t kSwitch[] = L" /RestartByRestartManager:{01234567-89AB-CDEF-0123-456789ABCDEF}";

TEST(RestartCommandLine, ArgumentsWithoutEarlierSwitchesThenTheNewOne)
{
    struct Case
    {
        const wchar_t* pszArgs;
        const wchar_t* pszKept;         // what comes before kSwitch
    } const cases[] = {
        {L"", L""},
        {L"-x \"a b\"", L"-x \"a b\""},
        // a copy the restart manager started
        {L"/RestartByRestartManager:{AAAAAAAA-0000-0000-0000-000000000000}", L""},
        {L"-x /RestartByRestartManager:{AAAAAAAA-0000-0000-0000-000000000000}", L"-x"},
        // several, as left by older builds that appended one per restart
        {L"/RestartByRestartManager:{A} /RestartByRestartManager:{B}\t/RestartByRestartManager:{C}", L""},
        {L"-x /RestartByRestartManager:{A} /RestartByRestartManager:{B}", L"-x"},
        // in the middle of other arguments
        {L"-x /RestartByRestartManager:{A} \"a b\"", L"-x \"a b\""},
        {L"/RestartByRestartManager:{A} -y", L"-y"},
        // any letter case
        {L"-x /restartbyrestartmanager:{A}", L"-x"},
        {L"/RESTARTBYRESTARTMANAGER:{A} -y /rEsTaRtByReStArTmAnAgEr:{B}", L"-y"},
        // only a whole argument of that name
        {L"-x/RestartByRestartManager:{A}", L"-x/RestartByRestartManager:{A}"},
        {L"/RestartByRestartManagerX", L"/RestartByRestartManagerX"},
        {L"/RestartByRestartManager", L"/RestartByRestartManager"},
    };
    for (const Case& c : cases) {
        wchar_t sz[AFX_RESTART_MAX_CMD_LINE];
        ASSERT_TRUE(AfxBuildRestartCommandLine(c.pszArgs, kGuid, sz, AFX_RESTART_MAX_CMD_LINE));
        EXPECT_EQ(std::wstring(sz), std::wstring(c.pszKept) + kSwitch)
            << std::string(c.pszArgs, c.pszArgs + wcslen(c.pszArgs));
    }
}

TEST(RestartCommandLine, RestartingAgainGivesTheSameLine)
{
    wchar_t szFirst[AFX_RESTART_MAX_CMD_LINE];
    wchar_t szSecond[AFX_RESTART_MAX_CMD_LINE];
    ASSERT_TRUE(AfxBuildRestartCommandLine(L"-x", kGuid, szFirst, AFX_RESTART_MAX_CMD_LINE));
    ASSERT_TRUE(AfxBuildRestartCommandLine(szFirst, kGuid, szSecond, AFX_RESTART_MAX_CMD_LINE));
    EXPECT_EQ(std::wstring(szSecond), std::wstring(szFirst));
}

TEST(RestartCommandLine, RefusesWhatTheRestartManagerWouldReject)
{
    const size_t cchSuffix = std::wstring(L" /RestartByRestartManager:").size() + 38;
    wchar_t sz[AFX_RESTART_MAX_CMD_LINE];
    std::wstring fits(AFX_RESTART_MAX_CMD_LINE - 1 - cchSuffix, L'a');
    EXPECT_TRUE(AfxBuildRestartCommandLine(fits.c_str(), kGuid, sz, AFX_RESTART_MAX_CMD_LINE));
    EXPECT_EQ(std::wstring(sz).size(), AFX_RESTART_MAX_CMD_LINE - 1);
    std::wstring tooLong = fits + L"a";
    EXPECT_FALSE(AfxBuildRestartCommandLine(tooLong.c_str(), kGuid, sz, AFX_RESTART_MAX_CMD_LINE));
    EXPECT_EQ(sz[0], L'\0');
    // Earlier switches do not count against the limit, since they go...
    std::wstring fitsOnceDropped = fits + kSwitch + kSwitch;
    EXPECT_TRUE(AfxBuildRestartCommandLine(fitsOnceDropped.c_str(), kGuid, sz, AFX_RESTART_MAX_CMD_LINE));
    // ...but the arguments that stay still do.
    std::wstring tooLongWithSwitch = tooLong + kSwitch;
    EXPECT_FALSE(AfxBuildRestartCommandLine(tooLongWithSwitch.c_str(), kGuid, sz, AFX_RESTART_MAX_CMD_LINE));
    EXPECT_EQ(sz[0], L'\0');
}

TEST(GuidText, UpperCaseHexInBraces)
{
    const AfxGuid zero = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    const AfxGuid ones = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    wchar_t sz[39];
    ASSERT_TRUE(AfxFormatGuid(zero, sz, 39));
    EXPECT_EQ(std::wstring(sz), L"{00000000-0000-0000-0000-000000000000}");
    ASSERT_TRUE(AfxFormatGuid(ones, sz, 39));
    EXPECT_EQ(std::wstring(sz), L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    EXPECT_FALSE(AfxFormatGuid(ones, sz, 38));
}

// A help engine that records its calls and answers as told.
struct FakeHelp
{
    bool bFileExists;
    bool bEngineSucceeds;
    std::vector<std::wstring> checked;  // paths asked about
    std::vector<std::wstring> files;
    std::vector<unsigned int> commands;
    std::vector<unsigned long> contexts;
    int cFailureReports = 0;
};

bool FakeFileExists(void* pv, const wchar_t* pszPath)
{
    FakeHelp* p = static_cast<FakeHelp*>(pv);
    p->checked.push_back(pszPath);
    return p->bFileExists;
}

bool FakeEngine(void* pv, const wchar_t* pszFile, unsigned int nCmd, unsigned long dwData)
{
    FakeHelp* p = static_cast<FakeHelp*>(pv);
    p->files.push_back(pszFile);
    p->commands.push_back(nCmd);
    p->contexts.push_back(dwData);
    return p->bEngineSucceeds;
}

void FakeReport(void* pv)
{
    ++static_cast<FakeHelp*>(pv)->cFailureReports;
}

TEST(HelpCommand, AsksForTheDialogsContextOnlyWhenTheHelpFileExists)
{
    struct Case
    {
        bool bFileExists;
        bool bEngineSucceeds;
        bool bResult;
        size_t cEngineCalls;
        int cFailureReports;
    } const cases[] = {
        {true, true, true, 1, 0},
        {true, false, false, 1, 1},
        {false, true, false, 0, 1},     // the engine is never started
    };
    for (const Case& c : cases) {
        FakeHelp help;
        help.bFileExists = c.bFileExists;
        help.bEngineSucceeds = c.bEngineSucceeds;
        AfxHelpSeam seam = {FakeFileExists, FakeEngine, FakeReport, &help};
        EXPECT_EQ(AfxRunHelpContext(L"C:\\Games\\Tarvok.HLP", 102, seam), c.bResult);
        ASSERT_EQ(help.checked.size(), 1u);
        EXPECT_EQ(help.checked[0], L"C:\\Games\\Tarvok.HLP");
        ASSERT_EQ(help.files.size(), c.cEngineCalls);
        if (c.cEngineCalls != 0) {
            EXPECT_EQ(help.files[0], L"C:\\Games\\Tarvok.HLP");
            EXPECT_EQ(help.commands[0], 1u);            // HELP_CONTEXT
            EXPECT_EQ(help.contexts[0], 0x20000ul + 102);
        }
        EXPECT_EQ(help.cFailureReports, c.cFailureReports);
    }
}

}  // namespace
