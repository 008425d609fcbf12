// linux_main.cpp - the Linux tests' entry point: one event watch for the
// whole run.

#include "harness.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <locale.h>

namespace {

class WatchEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(lx::TarvokBin().empty()) << "TARVOK_BIN is not set";
        ASSERT_FALSE(lx::Env("DISPLAY").empty()) << "DISPLAY is not set";
        ASSERT_TRUE(lx::TheWatch().Start()) << "the X server has no RECORD extension";
    }
    void TearDown() override { lx::TheWatch().Stop(); }
};

}  // namespace

int main(int argc, char** argv)
{
    // The watch reads events in a thread of its own, on its own connection.
    XInitThreads();
    setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WatchEnvironment);
    return RUN_ALL_TESTS();
}
