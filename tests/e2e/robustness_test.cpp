// Robustness under load and repetition, with the figures printed.

#include "fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

using namespace e2e;

// One start of Tarvok with Wine tracing its dialog and module calls, the
// trace kept in a file of its own, so that a start that fails says which
// fault it was: whether its process could be created at all (and Wine's
// lines from the CreateProcessW that failed), whether Tarvok's dialog code
// ran, whether it ended itself or was ended, and whether the run's X
// server was still there.  (Tarvok's quiet end when its dialog cannot be
// created and a kill from outside both read exit code 0.)
class TracedStart
{
public:
    explicit TracedStart(const wchar_t* pszName, const std::wstring& exe = TarvokExe())
        : m_exe(exe), m_traceFile(ArtifactPath(pszName))
    {
    }

    HWND Start()
    {
        m_llLogFrom = WineLogSize();
        DWORD dwStart = GetTickCount();
        if (!m_process.Launch(m_exe, L"", {L"WINEDEBUG=+pid,+dialog,+module"}))
            return NULL;
        HWND hDlg = m_process.WaitForDialog();
        m_dwStartMs = GetTickCount() - dwStart;
        return hDlg;
    }

    TarvokProcess& Process() { return m_process; }
    DWORD StartMs() const { return m_dwStartMs; }
    // Whether the first CreateProcessW failed and Tarvok was created by the
    // second.
    bool CreatedOnRetry() const { return m_process.FailedCreates() > 0 && m_process.ProcessId() != 0; }
    std::string TraceFile() const { return Narrow(m_traceFile); }

    // Writes the process's trace to its file, after Wine's lines from any
    // CreateProcessW that failed; returns the process's trace.
    std::string KeepTrace()
    {
        std::string trace = m_process.ProcessId() != 0 ? WineLogLinesOf(m_process.ProcessId(), m_llLogFrom) : "";
        std::string text = m_process.CreateFailureWineLines();
        if (!text.empty() && m_process.ProcessId() != 0)
            text += "== the process created by the next try:\n";
        text += trace;
        HANDLE h = CreateFileW(m_traceFile.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD cb = 0;
        if (h != INVALID_HANDLE_VALUE) {
            WriteFile(h, text.data(), DWORD(text.size()), &cb, NULL);
            CloseHandle(h);
        }
        return trace;
    }

    // Keeps the trace and says what it and the process show.
    std::string Evidence()
    {
        std::string trace = KeepTrace();
        if (m_process.ProcessId() == 0 && m_process.FailedCreates() > 0) {
            // Not Tarvok's fault: the machine did not make the process.
            return "Tarvok's process " + m_process.State() + "; Wine's lines during those tries (all kept in "
                   + Narrow(m_traceFile) + "):\n" + m_process.CreateFailureWineLines(30)
                   + "the run's X display: " + DisplayState();
        }
        // user32 traces the template as it starts to build the dialog, and
        // the end of the controls once they all exist.
        const char* pszDialog = "its dialog code never ran (ended before it, or from outside)";
        if (trace.find(":dialog:DIALOG_CreateControls32  END") != std::string::npos)
            pszDialog = "its dialog and controls were created";
        else if (trace.find(":dialog:DIALOG_ParseTemplate32") != std::string::npos)
            pszDialog = "its dialog was begun but its controls not all created";
        // A process that ends itself (ExitProcess) shuts its modules down
        // first; one ended from outside (TerminateProcess, a Unix signal,
        // wineserver -k) does not, whatever its exit code.
        const char* pszEnd = "";
        if (!m_process.IsRunning() && m_process.ProcessId() != 0) {
            pszEnd = trace.find(":module:LdrShutdownProcess") != std::string::npos
                         ? "; it ended itself"
                         : "; it did not end itself: ended from outside (or crashed: see the err lines)";
        }
        return "Tarvok " + m_process.State() + "; its Wine trace (" + Narrow(m_traceFile) + "): " + pszDialog
               + pszEnd + "; the run's X display: " + DisplayState();
    }

private:
    TarvokProcess m_process;
    std::wstring m_exe;
    std::wstring m_traceFile;
    LONGLONG m_llLogFrom = 0;
    DWORD m_dwStartMs = 0;
};

class RobustnessTest : public TarvokTest
{
};

bool StrictlyAlternates(const std::string& pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != (i % 2 == 0 ? 'D' : 'U'))
            return false;
    }
    return true;
}

TEST_F(RobustnessTest, BurstOfAThousandPressesGivesOneEventEach)
{
    const int nPresses = 1000;
    TarvokProcess tarvok;
    ASSERT_NE(Start(tarvok), (HWND)NULL);
    ASSERT_TRUE(AltVAndWait(1));            // the first hotkey after start can be slow
    Watch().Clear();

    // Alt down, then V down and up a thousand times, in one call.
    std::vector<INPUT> inputs;
    inputs.push_back(KeyInput(VK_MENU, 0));
    for (int i = 0; i < nPresses; ++i) {
        inputs.push_back(KeyInput('V', 0));
        inputs.push_back(KeyInput('V', KEYEVENTF_KEYUP));
    }
    inputs.push_back(KeyInput(VK_MENU, KEYEVENTF_KEYUP));
    DWORD dwStart = GetTickCount();
    ASSERT_EQ(SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
    Watch().WaitForCount(nPresses, 120000);
    DWORD dwElapsed = GetTickCount() - dwStart;
    Watch().WaitForQuiet(500);

    // Tarvok was Held before the burst: the burst starts with a release.
    std::string pattern = "D" + Pattern();
    printf("[ figure   ] burst: %d presses sent, %zu events injected in %lu ms, alternating: %s\n",
           nPresses, pattern.size() - 1, dwElapsed, StrictlyAlternates(pattern) ? "yes" : "no");
    RecordProperty("burst_events", int(pattern.size() - 1));
    EXPECT_EQ(pattern.size() - 1, size_t(nPresses)) << "events lost or extra";
    EXPECT_TRUE(StrictlyAlternates(pattern));
    EXPECT_EQ(pattern.back(), 'D') << "an even number of presses after a press leaves it held";
}

TEST_F(RobustnessTest, HundredRunsOfStartToggleAndCloseLeaveNothingBehind)
{
    // Under the emulation that runs the 32-bit build here, each run takes
    // seconds; the cycle tests the same sources on the 64-bit build.
    if (TarvokArch() == "i686")
        GTEST_SKIP() << "the 100-run cycle runs on the x64 build only";
    const int nRuns = 100;
    DeleteSettingsRoot();
    int nClean = 0;
    int nRetried = 0;
    DWORD dwStart = GetTickCount();
    for (int i = 0; i < nRuns; ++i) {
        Watch().Clear();
        wchar_t szTrace[64];
        swprintf(szTrace, 64, L"cycle-run-%03d.wine.log", i + 1);
        TracedStart start(szTrace);
        HWND hDlg = start.Start();
        ASSERT_NE(hDlg, (HWND)NULL) << "run " << i + 1 << ": no dialog; " << start.Evidence();
        if (start.CreatedOnRetry()) {
            ++nRetried;
            printf("[ retried  ] run %d: the first CreateProcessW failed with %s; Tarvok was created by the "
                   "second; Wine's lines of it in %s\n",
                   i + 1, start.Process().CreateFailures().c_str(), start.TraceFile().c_str());
        }
        ASSERT_TRUE(AltVAndWait(1)) << "run " << i + 1 << ": Alt+V did nothing; " << start.Evidence();
        ASSERT_TRUE(BringToFront(hDlg)) << "run " << i + 1;
        SendKey(VK_ESCAPE);
        ASSERT_TRUE(start.Process().WaitForExit(15000)) << "run " << i + 1 << " did not end; " << start.Evidence();
        Watch().WaitForCount(2, 2000);
        EXPECT_EQ(Pattern(), "DU") << "run " << i + 1 << ": the button was left down";
        nClean += Pattern() == "DU";
        start.KeepTrace();
    }
    DWORD dwElapsed = GetTickCount() - dwStart;
    int nLeft = int(TarvokProcessIds().size());
    LONG nKey = OpenSettingsRoot();
    printf("[ figure   ] cycles: %d of %d runs clean in %lu ms (%d started on a second CreateProcessW); "
           "processes left: %d; settings key: %s\n",
           nClean, nRuns, dwElapsed, nRetried, nLeft, nKey == ERROR_FILE_NOT_FOUND ? "none" : "PRESENT");
    EXPECT_EQ(nClean, nRuns);
    EXPECT_EQ(nLeft, 0);
    EXPECT_EQ(nKey, ERROR_FILE_NOT_FOUND);
}

TEST_F(RobustnessTest, AStartWhoseProcessCannotBeCreatedSaysSoWithTheError)
{
    // No program at that path: CreateProcessW fails, as it does when the
    // machine cannot make the process.
    TracedStart start(L"uncreatable.wine.log", TarvokExe() + L".absent");
    ASSERT_EQ(start.Start(), (HWND)NULL);
    EXPECT_EQ(start.Process().FailedCreates(), 2) << "a failed CreateProcessW is tried once more";
    const std::string evidence = start.Evidence();
    EXPECT_NE(evidence.find("Tarvok's process could not be created: CreateProcessW failed on both tries, with "
                            "error 2 (File not found."),
              std::string::npos)
        << evidence;
    EXPECT_EQ(evidence.find("dialog"), std::string::npos) << "reads as a fault of Tarvok's: " << evidence;
    // Wine's own account of the tries, from the driver's trace (which
    // doubles each backslash of a path).
    std::string path;
    for (char ch : Narrow(TarvokExe()) + ".absent")
        path += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_NE(evidence.find("CreateProcessInternalW app L\"" + path + "\""), std::string::npos) << evidence;
}

// Many starts, each checked: the dialog shows and Alt+V presses and
// releases the button.  Run by tools/soak.sh only (TARVOK_SOAK_RUNS starts,
// default 1000); the cycle above guards the same path in the normal run.
// Each failure is printed with its evidence and the soak goes on.
TEST_F(RobustnessTest, DISABLED_SoakStartAndToggle)
{
    const char* pszRuns = getenv("TARVOK_SOAK_RUNS");
    const int nRuns = pszRuns != NULL ? atoi(pszRuns) : 1000;
    std::vector<DWORD> startMs;
    int nFailed = 0;
    for (int i = 0; i < nRuns; ++i) {
        Watch().Clear();
        wchar_t szTrace[64];
        swprintf(szTrace, 64, L"soak-run-%04d.wine.log", i + 1);
        TracedStart start(szTrace);
        const char* pszFault = NULL;
        if (start.Start() == NULL)
            pszFault = "no dialog";
        else if (!AltVAndWait(1) || Pattern() != "D")
            pszFault = "Alt+V did not press the button";
        else if (!AltVAndWait(2) || Pattern() != "DU")
            pszFault = "the second Alt+V did not release the button";
        if (pszFault == NULL) {
            startMs.push_back(start.StartMs());
        } else {
            ++nFailed;
            printf("[ soak FAIL] run %d: %s after %lu ms; %s\n", i + 1, pszFault,
                   (unsigned long)start.StartMs(), start.Evidence().c_str());
            ADD_FAILURE() << "run " << i + 1 << ": " << pszFault;
        }
        // The start is what is soaked; closing is the cycle test's.
        start.Process().Kill();
        Watch().ReleaseIfHeld();
        if ((i + 1) % 50 == 0 || i + 1 == nRuns) {
            std::vector<DWORD> sorted = startMs;
            std::sort(sorted.begin(), sorted.end());
            size_t n = sorted.size();
            printf("[ soak     ] %s: %d of %d starts good, %d failed; start to dialog ms: median %lu, "
                   "p99 %lu, max %lu\n",
                   TarvokArch().c_str(), int(n), i + 1, nFailed, n ? (unsigned long)sorted[n / 2] : 0UL,
                   n ? (unsigned long)sorted[n * 99 / 100] : 0UL,
                   n ? (unsigned long)sorted[n - 1] : 0UL);
            fflush(stdout);
        }
    }
}

}  // namespace
