// The Alt+V hold toggle and the minimised-icon arithmetic.

#include "HoldToggle.h"
#include "TarvokCore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the fake injector saw: each event with the state at that moment.
struct Injection
{
    int nButton;
    // Copied from g_nState inside the callback, so it shows whether the new state had already been
    // written when the event was injected.
    int nStateSeen;
};

// HoldToggle and HoldRelease change this through their first argument; it is global so that
// RecordInjection can read it in the middle of a call.
int g_nState;
std::vector<Injection> g_injections;

// The context handed through, to show it reaches the button function.
int g_nContext;

void RecordInjection(void* pContext, int nButton)
{
    EXPECT_EQ(pContext, &g_nContext);
    g_injections.push_back(Injection{nButton, g_nState});
}

class HoldToggleTest : public ::testing::Test
{
protected:
    // Both globals outlive a test, so without this reset a test would inherit the state and events
    // of the one before.
    void SetUp() override
    {
        g_nState = HOLD_RELEASED;
        g_injections.clear();
    }
};

TEST_F(HoldToggleTest, PressesAlternateStrictlyFromReleased)
{
    const int expected[] = {HOLD_BUTTON_DOWN, HOLD_BUTTON_UP, HOLD_BUTTON_DOWN, HOLD_BUTTON_UP,
                            HOLD_BUTTON_DOWN};
    for (size_t i = 0; i < 5; ++i) {
        HoldToggle(g_nState, RecordInjection, &g_nContext);
        // An ASSERT, because with an event missing the index below would run past the end of the
        // vector.
        ASSERT_EQ(g_injections.size(), i + 1);
        EXPECT_EQ(g_injections[i].nButton, expected[i]) << "press " << i + 1;
        // Even i is an odd-numbered press: i = 0 is press 1, which sends down and leaves
        // HOLD_HELD.
        EXPECT_EQ(g_nState, i % 2 == 0 ? HOLD_HELD : HOLD_RELEASED);
    }
}

TEST_F(HoldToggleTest, NewStateIsStoredBeforeTheEventIsInjected)
{
    HoldToggle(g_nState, RecordInjection, &g_nContext);
    HoldToggle(g_nState, RecordInjection, &g_nContext);
    ASSERT_EQ(g_injections.size(), 2u);
    EXPECT_EQ(g_injections[0].nStateSeen, HOLD_HELD);
    EXPECT_EQ(g_injections[1].nStateSeen, HOLD_RELEASED);
}

TEST_F(HoldToggleTest, ReleaseInjectsOnlyWhenHeld)
{
    HoldRelease(g_nState, RecordInjection, &g_nContext);
    EXPECT_TRUE(g_injections.empty());
    EXPECT_EQ(g_nState, HOLD_RELEASED);

    HoldToggle(g_nState, RecordInjection, &g_nContext);
    HoldRelease(g_nState, RecordInjection, &g_nContext);
    ASSERT_EQ(g_injections.size(), 2u);
    EXPECT_EQ(g_injections[1].nButton, int(HOLD_BUTTON_UP));
    EXPECT_EQ(g_injections[1].nStateSeen, HOLD_RELEASED);

    HoldRelease(g_nState, RecordInjection, &g_nContext);     // a second close sends nothing more
    EXPECT_EQ(g_injections.size(), 2u);
}

struct OffsetCase
{
    int nExtent;
    int nIcon;
    int nExpected;
};

TEST(CenteredIconOffset, RoundsTowardZero)
{
    // The expected values fit (extent - icon + 1) / 2 with C++ division, which truncates: 161 and
    // 32 give 130 / 2 = 65, 0 and 32 give -31 / 2 = -15. An odd positive gap therefore rounds up.
    const OffsetCase cases[] = {
        {160, 32, 64},
        {161, 32, 65},
        {32, 32, 0},
        {33, 32, 1},
        {0, 32, -15},       // narrower than the icon: toward zero, not -16
        {1, 32, -15},
        {31, 32, 0},
        {30, 32, 0},        // -1 / 2 truncates to 0
        {29, 32, -1},
        {-2, 32, -16},
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(CenteredIconOffset(c.nExtent, c.nIcon), c.nExpected)
            << "extent " << c.nExtent << ", icon " << c.nIcon;
}

}  // namespace
