// The Alt+V hold toggle and the minimised-icon arithmetic.

#include "HoldToggle.h"
#include "TarvokCore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the fake injector saw: each event with the state at that moment.
struct Injection
{
    unsigned int nEvent;
    int nStateSeen;
};

int g_nState;
std::vector<Injection> g_injections;

void RecordInjection(unsigned int nEvent)
{
    g_injections.push_back(Injection{nEvent, g_nState});
}

class HoldToggleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nState = HOLD_RELEASED;
        g_injections.clear();
    }
};

TEST_F(HoldToggleTest, PressesAlternateStrictlyFromReleased)
{
    const unsigned int expected[] = {HOLD_EVENT_LEFTDOWN, HOLD_EVENT_LEFTUP, HOLD_EVENT_LEFTDOWN,
                                     HOLD_EVENT_LEFTUP, HOLD_EVENT_LEFTDOWN};
    for (size_t i = 0; i < 5; ++i) {
        HoldToggle(g_nState, RecordInjection);
        ASSERT_EQ(g_injections.size(), i + 1);
        EXPECT_EQ(g_injections[i].nEvent, expected[i]) << "press " << i + 1;
        EXPECT_EQ(g_nState, i % 2 == 0 ? HOLD_HELD : HOLD_RELEASED);
    }
}

TEST_F(HoldToggleTest, NewStateIsStoredBeforeTheEventIsInjected)
{
    HoldToggle(g_nState, RecordInjection);
    HoldToggle(g_nState, RecordInjection);
    ASSERT_EQ(g_injections.size(), 2u);
    EXPECT_EQ(g_injections[0].nStateSeen, HOLD_HELD);
    EXPECT_EQ(g_injections[1].nStateSeen, HOLD_RELEASED);
}

TEST_F(HoldToggleTest, ReleaseInjectsOnlyWhenHeld)
{
    HoldRelease(g_nState, RecordInjection);
    EXPECT_TRUE(g_injections.empty());
    EXPECT_EQ(g_nState, HOLD_RELEASED);

    HoldToggle(g_nState, RecordInjection);
    HoldRelease(g_nState, RecordInjection);
    ASSERT_EQ(g_injections.size(), 2u);
    EXPECT_EQ(g_injections[1].nEvent, unsigned(HOLD_EVENT_LEFTUP));
    EXPECT_EQ(g_injections[1].nStateSeen, HOLD_RELEASED);

    HoldRelease(g_nState, RecordInjection);     // a second close sends nothing more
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
