// fixture.h - what every end-to-end test starts and ends with.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

class TarvokTest : public ::testing::Test
{
protected:
    static constexpr const wchar_t* kSettingsRoot = L"Software\\应用程序向导生成的本地应用程序";

    void SetUp() override
    {
        e2e::KillStrayTarvoks();
        e2e::Watch().ParkCursor();
        e2e::Watch().Clear();
    }

    void TearDown() override
    {
        e2e::KillStrayTarvoks();
        // Never leave the button down for the next test.
        e2e::Watch().ReleaseIfHeld();
        e2e::Watch().ParkCursor();
    }

    // The per-user settings root Tarvok names but must never create.
    static void DeleteSettingsRoot() { RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsRoot); }
    // ERROR_FILE_NOT_FOUND while the root does not exist.
    static LONG OpenSettingsRoot()
    {
        HKEY hKey = NULL;
        LONG nStatus = RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsRoot, 0, KEY_READ, &hKey);
        if (hKey != NULL)
            RegCloseKey(hKey);
        return nStatus;
    }

    // Starts Tarvok.exe and waits for its dialog.
    HWND Start(e2e::TarvokProcess& process, const std::wstring& exe = e2e::TarvokExe())
    {
        if (!process.Launch(exe)) {
            ADD_FAILURE() << "Tarvok's process " << process.State();
            return NULL;
        }
        if (process.FailedCreates() > 0)
            printf("[ retried  ] the first CreateProcessW for Tarvok failed with %s; the second created it\n",
                   process.CreateFailures().c_str());
        return process.WaitForDialog();
    }

    // Starts Tarvok and, with bHold, has it hold the button (one Alt+V);
    // NULL if either did not happen.
    HWND StartHolding(e2e::TarvokProcess& process, bool bHold)
    {
        HWND hDlg = Start(process);
        if (hDlg == NULL || !bHold)
            return hDlg;
        return AltVAndWait(1) && Pattern() == "D" ? hDlg : NULL;
    }

    // The injected events seen so far, as "D" (press) and "U" (release).
    static std::string Pattern()
    {
        std::string s;
        for (const e2e::MouseEvent& e : e2e::Watch().Events())
            s += e.message == WM_LBUTTONDOWN ? (e.bInjected ? "D" : "d") : (e.bInjected ? "U" : "u");
        return s;
    }

    // Presses Alt+V and waits for the n-th event in all.
    static bool AltVAndWait(size_t nTotal)
    {
        e2e::SendAltV();
        return e2e::Watch().WaitForCount(nTotal, 5000);
    }
};
