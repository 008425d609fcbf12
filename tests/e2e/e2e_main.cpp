// e2e_main.cpp - the end-to-end tests' entry point: one mouse watch for the
// whole run.

#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

class WatchEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(e2e::TarvokExe().empty()) << "TARVOK_EXE is not set";
        ASSERT_TRUE(e2e::Watch().Start()) << "could not hook the mouse";
    }
    void TearDown() override { e2e::Watch().Stop(); }
};

}  // namespace

int main(int argc, char** argv)
{
    // Wine's notes on this driver's own calls are for this driver only:
    // what it starts, and what Wine starts for it, gets the session's.
    if (const wchar_t* psz = _wgetenv(L"TARVOK_CHILD_WINEDEBUG"))
        SetEnvironmentVariableW(L"WINEDEBUG", psz);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WatchEnvironment);
    return RUN_ALL_TESTS();
}
