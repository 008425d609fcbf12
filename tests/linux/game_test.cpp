// Every way a Linux game reads the left button sees Alt+V press it, sees it
// held while the pointer crosses the game's window, and sees the next
// Alt+V release it.

#include "fixture.h"

#include <sstream>

namespace {

using namespace lx;

struct WayCase
{
    const char* pszWay;     // the word game_x11 / game_sdl prints
    const char* pszProgram;
    const char* pszOption;  // "--xi2" where the window reads XInput 2
    const char* pszMotion;  // the program's line for each motion
};

std::ostream& operator<<(std::ostream& os, const WayCase& c) { return os << c.pszWay; }

const WayCase kWays[] = {
    {"core", "game_x11", "", "motion"},
    {"motion", "game_x11", "", "motion"},
    {"xi2", "game_x11", "--xi2", "xi2motion"},
    {"xi2raw", "game_x11", "", "motion"},
    {"poll", "game_x11", "", "motion"},
    {"sdl_event", "game_sdl", "", "sdl_motion"},
    {"sdl_state", "game_sdl", "", "sdl_motion"},
};

struct Line
{
    std::string way, what;
    long long atUs = 0;
};

Line Parse(const std::string& text)
{
    Line line;
    std::istringstream in(text);
    in >> line.way >> line.what >> line.atUs;
    return line;
}

long long NowUs() { return NowMs() * 1000; }

// The game's window, left of tarvok's centred one.
const int kGameX = 20, kGameY = 20, kGameW = 300, kGameH = 200;

class GameTest : public TarvokTest, public ::testing::WithParamInterface<WayCase>
{
};

TEST_P(GameTest, AltVPressesHoldsAcrossTheWindowAndReleases)
{
    const WayCase& c = GetParam();
    Process tarvok;
    ASSERT_NE(Start(tarvok), kNoWindow);
    Process game;
    std::vector<std::string> argv = {BuildDir() + "/" + c.pszProgram, "--geometry",
                                     std::to_string(kGameW) + "x" + std::to_string(kGameH) + "+" +
                                         std::to_string(kGameX) + "+" + std::to_string(kGameY)};
    if (*c.pszOption)
        argv.push_back(c.pszOption);
    ASSERT_TRUE(game.Start(argv, {"SDL_AUDIODRIVER=dummy"}));
    ASSERT_TRUE(game.WaitForLine("ready", nullptr, 10000)) << c.pszProgram << " did not open";

    const int y = kGameY + kGameH / 2;
    X().MoveTo(kGameX + 10, y);
    // Lines carry the time they were written: let the game report this
    // move before the hold starts.
    ASSERT_TRUE(game.WaitForLine(std::string(c.pszMotion) + " free", nullptr, 3000));
    SleepMs(50);
    ASSERT_TRUE(AltVAndWait(1)) << "Alt+V pressed nothing";
    long long heldFromUs = NowUs();
    // Across the window while held, a few frames per step.
    for (int x = kGameX + 20; x < kGameX + kGameW - 10; x += 20) {
        X().MoveTo(x, y + x % 7);
        SleepMs(15);
    }
    SleepMs(100);
    EXPECT_TRUE(X().PointerMask() & Button1Mask) << "the server no longer holds the button";
    long long heldToUs = NowUs();
    ASSERT_TRUE(AltVAndWait(2)) << "the second Alt+V released nothing";
    // One more move: the motion way reports a release on the next motion.
    X().MoveTo(kGameX + 50, y + 20);
    EXPECT_TRUE(game.WaitForLine(std::string(c.pszWay) + " release", nullptr, 3000));
    game.Drain(300);

    std::vector<std::string> seen;
    int nHeld = 0, nFree = 0;
    for (const std::string& text : game.Lines()) {
        Line line = Parse(text);
        if (line.way == c.pszWay && (line.what == "press" || line.what == "release"))
            seen.push_back(line.what);
        if (line.way == c.pszMotion && line.atUs > heldFromUs && line.atUs < heldToUs) {
            nHeld += line.what == "held";
            nFree += line.what == "free";
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "release"})) << "what " << c.pszWay << " saw";
    EXPECT_GE(nHeld, 5) << "too few motions seen with the button held";
    EXPECT_EQ(nFree, 0) << "motions seen without the button while held";
    EXPECT_EQ(Watch().Pattern(), "DU");
}

INSTANTIATE_TEST_SUITE_P(Ways, GameTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<WayCase>& info) { return std::string(info.param.pszWay); });

}  // namespace
