// When tarvok dies in a way it cannot see coming (SIGKILL, a crash) while
// it holds the button, its guardian releases the button, once; when it was
// not holding, the guardian sends nothing.  The guardian goes with tarvok,
// holds nothing and sleeps while idle, and tarvok outlives a guardian that
// dies first.  Killed together with its guardian, tarvok leaves the button
// down; a new tarvok's Alt+V twice lifts it.

#include "fixture.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace lx;

// /proc/PID/stat: the state letter and the parent; false if PID is gone.
bool ReadStat(pid_t pid, char& state, pid_t& parent)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');  // the name may hold spaces
    if (end == std::string::npos)
        return false;
    std::istringstream rest(text.substr(end + 1));
    return bool(rest >> state >> parent);
}

std::string CommandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        c = c ? c : ' ';
    return text;
}

std::vector<pid_t> AllPids()
{
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (pid_t pid = atoi(entry->d_name))
            pids.push_back(pid);
    if (dir)
        closedir(dir);
    return pids;
}

// The guardians of tarvoks on the tests' display, whoever their parent.
std::vector<pid_t> GuardiansOnThisDisplay()
{
    std::vector<pid_t> found;
    for (pid_t pid : AllPids()) {
        char state;
        pid_t parent;
        if (CommandLine(pid).find("--guard-way=x11:" + Env("DISPLAY") + " ") != std::string::npos
            && ReadStat(pid, state, parent) && state != 'Z')
            found.push_back(pid);
    }
    return found;
}

// The guardian tarvok TARVOK started, once it runs as one; 0 if none
// came within TIMEOUT_MS.
pid_t GuardianOf(pid_t tarvok, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    do {
        for (pid_t pid : AllPids()) {
            char state;
            pid_t parent;
            if (ReadStat(pid, state, parent) && parent == tarvok && CommandLine(pid).find(" --guard=") != std::string::npos)
                return pid;
        }
        SleepMs(10);
    } while (NowMs() < deadline);
    return 0;
}

// True once PID has ended and been reaped (by us, who adopt the guardians
// of the tarvoks we kill, or by its parent); false after TIMEOUT_MS.
bool WaitGone(pid_t pid, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    for (;;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid || (kill(pid, 0) != 0 && errno == ESRCH))
            return true;
        if (NowMs() > deadline)
            return false;
        SleepMs(5);
    }
}

// What the game's core events said of button 1, as "DU..."
std::string GamePattern(const Process& game)
{
    std::string s;
    for (const std::string& line : game.Lines())
        if (line.compare(0, 5, "core ") == 0)
            s += line.compare(5, 5, "press") == 0 ? 'D' : 'U';
    return s;
}

class GuardianTest : public TarvokTest
{
protected:
    void SetUp() override
    {
        TarvokTest::SetUp();
        // A killed tarvok's guardian comes to us, not to init (which here
        // may never reap it), so that we can see it end.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override
    {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        TarvokTest::TearDown();
    }

    // A game window under the pointer, that reports button 1 as it sees it.
    static void StartGame(Process& game)
    {
        ASSERT_TRUE(game.Start({BuildDir() + "/game_x11", "--geometry", "300x200+20+20"}));
        ASSERT_TRUE(game.WaitForLine("ready", nullptr, 10000)) << "game_x11 did not open";
        X().MoveTo(120, 120);
    }

    // Starts TARVOK holding the button, then kills its guardian, whose pid
    // comes back in GUARDIAN.
    void HoldThenKillTheGuardian(Process& tarvok, pid_t& guardian)
    {
        ASSERT_NE(StartHolding(tarvok, true), kNoWindow);
        guardian = GuardianOf(tarvok.Pid(), 5000);
        ASSERT_NE(guardian, 0);
        kill(guardian, SIGKILL);
    }
};

// Before tarvok dies: it holds; it is idle while the player holds the
// button (a release would take the player's button away); or it held and
// released, and now the player holds.
enum Before { TARVOK_HOLDS, PLAYER_HOLDS, TARVOK_HELD_PLAYER_HOLDS };

struct DeathCase
{
    const char* pszName;
    int nSignal;
    Before before;
    const char* pszAfter;   // button 1 at the server (and the game) in the end
};

std::ostream& operator<<(std::ostream& os, const DeathCase& c) { return os << c.pszName; }

class DeathTest : public GuardianTest, public ::testing::WithParamInterface<DeathCase>
{
};

// tarvok dies (or, with SIGTERM, ends as it sees fit); the guardian is gone
// within moments, having released the button only if tarvok was holding it.
TEST_P(DeathTest, GuardianReleasesOnceOnlyIfTarvokHeld)
{
    const DeathCase& c = GetParam();
    Process game;
    ASSERT_NO_FATAL_FAILURE(StartGame(game));
    Process tarvok;
    ASSERT_NE(StartHolding(tarvok, c.before != PLAYER_HOLDS), kNoWindow);
    if (c.before == TARVOK_HELD_PLAYER_HOLDS)
        ASSERT_TRUE(AltVAndWait(2));
    if (c.before != TARVOK_HOLDS)
        X().Button(true);
    pid_t guardian = GuardianOf(tarvok.Pid(), 5000);
    ASSERT_NE(guardian, 0) << "tarvok started no guardian";

    tarvok.Signal(c.nSignal);
    ASSERT_TRUE(tarvok.WaitExit(5000));
    if (c.nSignal == SIGTERM)   // an ending tarvok sees: its own release, then the guardian goes quietly
        EXPECT_TRUE(WIFEXITED(tarvok.Status()) && WEXITSTATUS(tarvok.Status()) == 0) << "status " << tarvok.Status();
    else
        EXPECT_TRUE(WIFSIGNALED(tarvok.Status()) && WTERMSIG(tarvok.Status()) == c.nSignal) << "status " << tarvok.Status();
    // The guardian sends what it sends (and waits for the server to have
    // it) before it exits.
    EXPECT_TRUE(WaitGone(guardian, 3000)) << "the guardian outlived tarvok";
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), c.pszAfter);
    bool bDown = c.before != TARVOK_HOLDS;
    EXPECT_EQ(bool(X().PointerMask() & Button1Mask), bDown);
    game.Drain(300);
    EXPECT_EQ(GamePattern(game), c.pszAfter) << "what the game saw";
    // The player lets go here, not in the next test's reset, whose event
    // the watch could otherwise see after it has been cleared.
    if (bDown) {
        X().Button(false);
        EXPECT_TRUE(Watch().WaitForButtons(strlen(c.pszAfter) + 1, 3000));
    }
}

const DeathCase kDeaths[] = {
    {"SigkillHeld", SIGKILL, TARVOK_HOLDS, "DU"},
    {"SigsegvHeld", SIGSEGV, TARVOK_HOLDS, "DU"},
    {"SigabrtHeld", SIGABRT, TARVOK_HOLDS, "DU"},
    {"SigkillNotHeld", SIGKILL, PLAYER_HOLDS, "D"},
    {"SigkillAfterARelease", SIGKILL, TARVOK_HELD_PLAYER_HOLDS, "DUD"},
    {"SigtermHeld", SIGTERM, TARVOK_HOLDS, "DU"},
    {"SigtermAfterARelease", SIGTERM, TARVOK_HELD_PLAYER_HOLDS, "DUD"},
};

INSTANTIATE_TEST_SUITE_P(Signals, DeathTest, ::testing::ValuesIn(kDeaths),
                         [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.pszName); });

TEST_F(GuardianTest, QuickKillCyclesLeaveTheButtonUpAndNoProcessBehind)
{
    const int kCycles = 50;
    int nDone = 0;
    for (int i = 0; i < kCycles && !HasFailure(); ++i, ++nDone) {
        Process tarvok;
        ASSERT_NE(StartHolding(tarvok, false), kNoWindow) << "cycle " << i;
        ASSERT_TRUE(AltVAndWait(2 * i + 1)) << "cycle " << i;
        pid_t guardian = GuardianOf(tarvok.Pid(), 5000);
        ASSERT_NE(guardian, 0) << "cycle " << i;
        tarvok.Signal(SIGKILL);
        ASSERT_TRUE(tarvok.WaitExit(5000)) << "cycle " << i;
        EXPECT_TRUE(Watch().WaitForButtons(2 * i + 2, 3000)) << "cycle " << i << ": no release";
        EXPECT_TRUE(WaitGone(guardian, 3000)) << "cycle " << i << ": the guardian outlived tarvok";
        // The killed tarvok's grab goes once the server sees its connection close.
        ASSERT_TRUE(X().WaitForAltVFree(3000)) << "cycle " << i;
    }
    Watch().WaitForQuiet(300);
    EXPECT_EQ(nDone, kCycles);
    EXPECT_EQ(Watch().Pattern(), Alternating(2 * nDone));
    EXPECT_FALSE(X().PointerMask() & Button1Mask) << "the button is down";
    EXPECT_EQ(GuardiansOnThisDisplay(), std::vector<pid_t>{});
}

// Should the guardian die first, tarvok goes on, reaps it, and still
// releases on its own endings.
TEST_F(GuardianTest, TarvokOutlivesItsGuardianAndStillReleasesOnItsOwnEnding)
{
    Process tarvok;
    pid_t guardian = 0;
    ASSERT_NO_FATAL_FAILURE(HoldThenKillTheGuardian(tarvok, guardian));
    EXPECT_TRUE(WaitGone(guardian, 3000)) << "tarvok did not reap its dead guardian";
    ASSERT_TRUE(AltVAndWait(2));
    ASSERT_TRUE(AltVAndWait(3));
    EXPECT_TRUE(tarvok.Running()) << "tarvok died telling a dead guardian";
    tarvok.Signal(SIGTERM);
    ASSERT_TRUE(tarvok.WaitExit(5000));
    EXPECT_TRUE(WIFEXITED(tarvok.Status()) && WEXITSTATUS(tarvok.Status()) == 0) << "status " << tarvok.Status();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "DUDU");
    EXPECT_FALSE(X().PointerMask() & Button1Mask);
    EXPECT_NE(tarvok.Stderr().find("the guardian"), std::string::npos) << "tarvok did not say its guardian ended";
}

// Idle, the guardian has no X connection (so no window, no grab, no keys),
// only its end of the socket, and sleeps in a blocking read.
TEST_F(GuardianTest, IdleGuardianHoldsNothingAndNeverWakes)
{
    Process tarvok;
    ASSERT_NE(StartHolding(tarvok, true), kNoWindow);
    pid_t guardian = GuardianOf(tarvok.Pid(), 5000);
    ASSERT_NE(guardian, 0);
    SleepMs(300);   // settled after Alt+V's word
    std::string fds = "/proc/" + std::to_string(guardian) + "/fd/";
    std::vector<std::string> open;
    DIR* dir = opendir(fds.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (entry->d_name[0] != '.') {
            char target[256] = {};
            readlink((fds + entry->d_name).c_str(), target, sizeof target - 1);
            open.push_back(std::string(entry->d_name) + (atoi(entry->d_name) > 2 ? std::string(" ") + target : ""));
        }
    if (dir)
        closedir(dir);
    std::sort(open.begin(), open.end());
    ASSERT_EQ(open.size(), 4u) << "open: " << ::testing::PrintToString(open);
    EXPECT_EQ(open[3].compare(0, 9, "3 socket:"), 0) << open[3];
    long before = VoluntarySwitches(guardian);
    SleepMs(2000);
    EXPECT_EQ(VoluntarySwitches(guardian), before) << "the guardian woke while idle";
}

// What is still left: SIGKILL to tarvok and its guardian both (kill -9 on
// the whole process group, say) leaves no one to release the button.  The
// way out is tarvok's own: start it again and press Alt+V twice; the first
// press changes nothing, the button being down already, the second lets go.
TEST_F(GuardianTest, KilledWithItsGuardianANewTarvoksSecondAltVLiftsTheButton)
{
    {
        Process tarvok;
        pid_t guardian = 0;
        ASSERT_NO_FATAL_FAILURE(HoldThenKillTheGuardian(tarvok, guardian));
        tarvok.Signal(SIGKILL);
        ASSERT_TRUE(tarvok.WaitExit(5000));
        ASSERT_TRUE(WaitGone(guardian, 3000));
    }
    // The X server's doing, not tarvok's, and why the guardian exists: it
    // keeps a dead client's XTEST press down for every client, through
    // moves of the pointer too (Xi/exevents.c).  Without it there would be
    // nothing below for the new tarvok to lift.
    X().MoveTo(500, 20);
    Watch().WaitForQuiet(300);
    ASSERT_EQ(Watch().Pattern(), "D") << "premise: the X server released the dead client's press";
    ASSERT_TRUE(X().PointerMask() & Button1Mask) << "premise: the X server no longer has the button down";

    ASSERT_TRUE(X().WaitForAltVFree(3000));
    Process again;
    ASSERT_NE(Start(again), kNoWindow);
    X().AltV();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "D") << "the new tarvok's first Alt+V let go";
    EXPECT_TRUE(X().PointerMask() & Button1Mask) << "the new tarvok's first Alt+V let go";
    ASSERT_TRUE(AltVAndWait(2));
    EXPECT_EQ(Watch().Pattern(), "DU");
    EXPECT_FALSE(X().PointerMask() & Button1Mask) << "a new tarvok's Alt+V twice did not lift it";
    if (!HasFailure())
        printf("[ limit    ] tarvok and its guardian killed together while holding: the X server keeps the button "
               "down for every client until an XTEST release (start tarvok and press Alt+V twice, or xdotool "
               "mouseup 1)\n");
}

}  // namespace
