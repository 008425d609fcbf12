// fixture.h - what every Linux test starts and ends with.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

class TarvokTest : public ::testing::Test
{
protected:
    static lx::XSession& X()
    {
        static lx::XSession session;
        return session;
    }
    static lx::Watch& Watch() { return lx::TheWatch(); }

    void SetUp() override
    {
        ASSERT_NE(X().Dpy(), nullptr) << "no X display";
        X().Reset();
        Watch().Clear();
    }
    // The processes a test started have ended by now (their destructors).
    void TearDown() override { X().Reset(); }

    // Starts tarvok and waits for its window; kNoWindow if it did not come.
    static Window Start(lx::Process& tarvok, const std::vector<std::string>& env = {}, const std::string& path = "")
    {
        if (!lx::StartTarvok(tarvok, env, path))
            return lx::kNoWindow;
        return X().WaitForWindow(tarvok.Pid(), "tarvok", "Tarvok", 10000);
    }

    // Presses Alt+V and waits for the N-th button event in all.
    static bool AltVAndWait(size_t n)
    {
        X().AltV();
        bool bSeen = Watch().WaitForButtons(n, 5000);
        if (!bSeen)
            ADD_FAILURE() << "Alt+V gave no button event " << n << "; the server saw:" << Watch().Describe();
        return bSeen;
    }

    // Starts tarvok and, with bHold, has it hold the button (one Alt+V);
    // kNoWindow if either did not happen.
    static Window StartHolding(lx::Process& tarvok, bool bHold)
    {
        Window win = Start(tarvok);
        if (win == lx::kNoWindow || !bHold)
            return win;
        return AltVAndWait(1) && Watch().Pattern() == "D" ? win : lx::kNoWindow;
    }

    // "DU" repeated: what N alternating button events look like.
    static std::string Alternating(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i % 2 ? 'U' : 'D';
        return s;
    }
};
