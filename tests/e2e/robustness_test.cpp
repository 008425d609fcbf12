// Robustness under load and repetition, with the figures printed.

#include "fixture.h"

#include <stdio.h>

namespace {

using namespace e2e;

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
    DWORD dwStart = GetTickCount();
    for (int i = 0; i < nRuns; ++i) {
        Watch().Clear();
        TarvokProcess tarvok;
        HWND hDlg = Start(tarvok);
        ASSERT_NE(hDlg, (HWND)NULL) << "run " << i + 1 << ": no dialog; Tarvok " << tarvok.State();
        ASSERT_TRUE(AltVAndWait(1)) << "run " << i + 1;
        ASSERT_TRUE(BringToFront(hDlg)) << "run " << i + 1;
        SendKey(VK_ESCAPE);
        ASSERT_TRUE(tarvok.WaitForExit(15000)) << "run " << i + 1 << " did not end";
        Watch().WaitForCount(2, 2000);
        EXPECT_EQ(Pattern(), "DU") << "run " << i + 1 << ": the button was left down";
        nClean += Pattern() == "DU";
    }
    DWORD dwElapsed = GetTickCount() - dwStart;
    int nLeft = int(TarvokProcessIds().size());
    LONG nKey = OpenSettingsRoot();
    printf("[ figure   ] cycles: %d of %d runs clean in %lu ms; processes left: %d; settings key: %s\n",
           nClean, nRuns, dwElapsed, nLeft, nKey == ERROR_FILE_NOT_FOUND ? "none" : "PRESENT");
    EXPECT_EQ(nClean, nRuns);
    EXPECT_EQ(nLeft, 0);
    EXPECT_EQ(nKey, ERROR_FILE_NOT_FOUND);
}

}  // namespace
