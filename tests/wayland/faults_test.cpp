// When the desktop fails tarvok: the real portal and its KDE backend killed
// and started again (a crash, an upgrade), and, through the stand-in
// portal, a portal that refuses the button, answers late or never.  tarvok
// must carry on with no restart where the portal comes back, never hang,
// and end within a second on SIGTERM whatever it is waiting for.

#include "fixture.h"

#include <dirent.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace wl;

// How long SIGTERM may take to end tarvok, in any state.
const int kEndMs = 1000;

// True once PROCESS has ended within kEndMs of SIGTERM.
bool EndsOnSigterm(lx::Process& process)
{
    process.Signal(SIGTERM);
    return process.WaitExit(kEndMs);
}

// tarvok --toggle, run to its end; true if it answered with status 0
// within kEndMs.
bool ToggleAnswers(const std::vector<std::string>& env = {})
{
    lx::Process toggle;
    if (!toggle.Start({HolderPath(), "--toggle"}, env))
        return false;
    if (!toggle.WaitExit(kEndMs)) {
        ADD_FAILURE() << "tarvok --toggle did not answer within " << kEndMs << " ms";
        return false;
    }
    return WIFEXITED(toggle.Status()) && WEXITSTATUS(toggle.Status()) == 0;
}

// Processes named tarvok or tarvok-guard still running (an ended one that
// nobody has reaped yet does not count).
int TarvokProcesses()
{
    int n = 0;
    DIR* pDir = opendir("/proc");
    while (dirent* pEntry = pDir ? readdir(pDir) : nullptr) {
        if (!isdigit((unsigned char)pEntry->d_name[0]))
            continue;
        std::ifstream stat(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        n += (name == "(tarvok)" || name == "(tarvok-guard)") && state != "Z";
    }
    if (pDir)
        closedir(pDir);
    return n;
}

// Waits until no tarvok process is left; false after TIMEOUT_MS.
bool WaitNoTarvok(int nTimeoutMs)
{
    for (long long deadline = lx::NowMs() + nTimeoutMs; TarvokProcesses() > 0; lx::SleepMs(50))
        if (lx::NowMs() > deadline)
            return false;
    return true;
}

// Waits until tarvok's standard error says its portal is back.
bool WaitBack(lx::Process& holder, int nTimeoutMs)
{
    for (long long deadline = lx::NowMs() + nTimeoutMs; lx::NowMs() < deadline; lx::SleepMs(50)) {
        std::string err = holder.Stderr();
        if (err.find("is back") != std::string::npos)
            return true;
    }
    return false;
}

// The faults part of the wayland stage runs the suites named Faults*.
class FaultsTest : public WaylandTest
{
};

// --- The real portal dies and comes back ---------------------------------------

class FaultsRestartTest : public WaylandTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FaultsRestartTest, TarvokCarriesOnWithNoRestart)
{
    SKIP_UNLESS_TARVOK();
    const bool bHeld = GetParam();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    if (bHeld)
        ASSERT_TRUE(AltVAndWait(game, 1));

    ASSERT_EQ(RestartPortals(Input()), "");
    ASSERT_TRUE(WaitBack(holder, 15000)) << "tarvok did not get its sessions back" << HolderLog();
    // The dead session's button is let go (the desktop keeps it down).
    if (bHeld) {
        EXPECT_TRUE(game.WaitForButtons(2, 5000)) << "the button stayed down:" << game.Log();
    }
    WaitForQuiet(game, 300);
    const std::string before = game.Pattern();
    EXPECT_EQ(before, bHeld ? "DU" : "") << game.Log();

    // --toggle and Alt+V both work again, with no restart.
    EXPECT_TRUE(ToggleAnswers());
    EXPECT_TRUE(game.WaitForButtons(before.size() + 1, 5000)) << "--toggle pressed nothing:" << game.Log();
    ASSERT_TRUE(AltVAndWait(game, before.size() + 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), before + "DU") << game.Log();

    EXPECT_TRUE(EndsOnSigterm(holder)) << "SIGTERM did not end tarvok within " << kEndMs << " ms";
    EXPECT_TRUE(WaitNoTarvok(3000)) << "a tarvok process was left";
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), before + "DU") << "the end pressed something:" << game.Log();
    std::string err = holder.Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "one line for the loss, one for the return:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Hold, FaultsRestartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileHolding" : "WhileReleased";
                         });

// The robustness figure: the portal killed and started again many times in
// a row while tarvok holds; each time tarvok lets go (the game sees the
// release), gets its sessions back, and Alt+V holds again.
TEST_F(FaultsTest, ManyPortalRestartsWhileHolding)
{
    SKIP_UNLESS_TARVOK();
    const int nRestarts = atoi(lx::Env("PORTAL_RESTARTS").empty() ? "50" : lx::Env("PORTAL_RESTARTS").c_str());
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    long long nStartMs = lx::NowMs();
    int nRecovered = 0;
    for (int i = 0; i < nRestarts; ++i) {
        size_t n = game.Pattern().size();
        ASSERT_TRUE(AltVAndWait(game, n + 1)) << "restart " << i;
        ASSERT_EQ(RestartPortals(Input()), "") << "restart " << i;
        ASSERT_TRUE(game.WaitForButtons(n + 2, 15000)) << "restart " << i << ": the button stayed down" << game.Log();
        // Back once Alt+V holds again; the next round's Alt+V checks it.
        for (long long deadline = lx::NowMs() + 15000;; lx::SleepMs(50)) {
            std::string err = holder.Stderr();
            size_t nBack = 0;
            for (size_t at = err.find("is back"); at != std::string::npos; at = err.find("is back", at + 1))
                ++nBack;
            if (nBack == size_t(i + 1))
                break;
            ASSERT_LT(lx::NowMs(), deadline) << "restart " << i << ": not back" << HolderLog();
        }
        // KWin 6 makes the shortcut bound again live a moment after it
        // answers the binding.
        lx::SleepMs(500);
        ++nRecovered;
    }
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), Alternating(2 * size_t(nRestarts))) << game.Log();
    EXPECT_TRUE(EndsOnSigterm(holder));
    printf("[ figure   ] portal restarts while held: %d of %d recovered, the button let go each time, "
           "%.1f s a restart\n",
           nRecovered, nRestarts, (lx::NowMs() - nStartMs) / 1000.0 / nRestarts);
}

// --- The stand-in portal's faults ------------------------------------------------

// Where tarvok is when SIGTERM comes, with the stand-in portal playing the
// desktop: the stand-in's arguments, and the line it prints once tarvok
// is there ("" for at once).
struct EndCase
{
    const char* pszName;
    std::vector<std::string> standinArgs;
    const char* pszWaitFor;
    bool bHold;     // press the button first (--toggle)
};
void PrintTo(const EndCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class FaultsEndTest : public WaylandTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(FaultsEndTest, SigtermEndsWithinASecond)
{
    SKIP_UNLESS_TARVOK();
    const EndCase& c = GetParam();
    lx::Process bus, standin, holder;
    std::string onBus = StartStandinPortal(bus, standin, c.standinArgs);
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    m_pHolder = &holder;
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1"}));
    if (*c.pszWaitFor)
        ASSERT_TRUE(standin.WaitForLine(c.pszWaitFor, nullptr, 10000)) << HolderLog();
    if (c.bHold) {
        ASSERT_TRUE(WaitForWindow("Tarvok", 10000));
        // The stand-in portal has no shortcuts: --toggle is the way in.
        for (long long deadline = lx::NowMs() + 5000; !ToggleAnswers({onBus}); lx::SleepMs(100))
            ASSERT_LT(lx::NowMs(), deadline) << HolderLog();
        ASSERT_TRUE(standin.WaitForLine("button 272 1", nullptr, 5000)) << HolderLog();
        // Past the guardian's start: where the portal is away at the end,
        // the guardian lets go.
        lx::SleepMs(400);
    }
    long long nSentMs = lx::NowMs();
    EXPECT_TRUE(EndsOnSigterm(holder)) << "still running " << kEndMs << " ms after SIGTERM" << HolderLog();
    printf("[ note     ] %s: SIGTERM ended tarvok in %lld ms\n", c.pszName, lx::NowMs() - nSentMs);
    if (c.bHold)
        EXPECT_TRUE(standin.WaitForLine("button 272 0", nullptr, 3000)) << "no release on the way out";
    EXPECT_TRUE(WaitNoTarvok(5000)) << "a tarvok process was left";
}

INSTANTIATE_TEST_SUITE_P(
    States, FaultsEndTest,
    ::testing::Values(EndCase{"Starting", {}, "", false},
                      EndCase{"WaitingForApproval", {"--never-answer-start"}, "start", false},
                      EndCase{"ApprovedLate", {"--late-start=400"}, "start", false},
                      EndCase{"Holding", {}, "start", true},
                      EndCase{"RecoveringFromARefusedButton", {"--refuse-button"}, "start", true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.pszName); });

// --- The desktop keeps its yes ------------------------------------------------

// A restore token from an earlier start, in a state folder of the test's
// own; the stand-in portal's permission store keeps the desktop's yes for
// the token it is given.
const char kKeptToken[] = "9a3e8f2c-5b1d-4e7a-8c6f-0d2b4a6e8c10";

class KeptPermissionTest : public FaultsTest
{
protected:
    void SetUp() override
    {
        FaultsTest::SetUp();
        gchar* pszState = g_dir_make_tmp("tarvok-state-XXXXXX", nullptr);
        ASSERT_NE(pszState, nullptr);
        m_stateDir = pszState;
        g_free(pszState);
        ASSERT_EQ(g_mkdir(TokenDir().c_str(), 0700), 0);
        ASSERT_TRUE(g_file_set_contents(TokenFile().c_str(), kKeptToken, -1, nullptr));
    }

    void TearDown() override
    {
        g_unlink(TokenFile().c_str());
        g_rmdir(TokenDir().c_str());
        g_rmdir(m_stateDir.c_str());
        FaultsTest::TearDown();
    }

    std::string TokenDir() const { return m_stateDir + "/tarvok"; }
    std::string TokenFile() const { return TokenDir() + "/remote-desktop-token"; }

    // Starts the stand-in portal with ARGS, and tarvok on its bus; "" if
    // either did not start, else the bus's environment entry.
    std::string StartOnStandin(lx::Process& bus, lx::Process& standin, lx::Process& holder,
                               const std::vector<std::string>& args)
    {
        std::string onBus = StartStandinPortal(bus, standin, args);
        if (onBus.empty())
            return "";
        m_pHolder = &holder;
        if (!holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1", "XDG_STATE_HOME=" + m_stateDir}))
            return "";
        return onBus;
    }

    std::string m_stateDir;
};

// Where the desktop keeps its yes, it asks nobody: the window shows at
// once and the button's session is opened after it (here the desktop never
// answers, so the window can only be there before).  Where it has
// forgotten the token, it will ask: the window waits for the answer.
struct KeptCase
{
    const char* pszName;
    const char* pszKept;    // the token the desktop keeps its yes for
    bool bWindowFirst;
};
void PrintTo(const KeptCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class KeptPermissionCaseTest : public KeptPermissionTest, public ::testing::WithParamInterface<KeptCase>
{
};

TEST_P(KeptPermissionCaseTest, WindowWaitsOnlyWhereTheDesktopWillAsk)
{
    SKIP_UNLESS_TARVOK();
    const KeptCase& c = GetParam();
    lx::Process bus, standin, holder;
    std::string onBus = StartOnStandin(bus, standin, holder,
                                       {"--never-answer-start", std::string("--keeps-permission=") + c.pszKept});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr() << HolderLog();
    if (c.bWindowFirst) {
        EXPECT_TRUE(WaitForWindow("Tarvok", 10000)) << "the window waited for the desktop" << HolderLog();
        EXPECT_TRUE(standin.WaitForLine("start", nullptr, 5000)) << "no session opened after it" << HolderLog();
    } else {
        ASSERT_TRUE(standin.WaitForLine("start", nullptr, 10000)) << HolderLog();
        EXPECT_FALSE(WaitForWindow("Tarvok", 2000)) << "the window showed while the desktop asks" << HolderLog();
    }
    EXPECT_TRUE(EndsOnSigterm(holder)) << HolderLog();
}

INSTANTIATE_TEST_SUITE_P(Tokens, KeptPermissionCaseTest,
                         ::testing::Values(KeptCase{"Kept", kKeptToken, true},
                                           KeptCase{"Forgotten", "0badc0de-0000-4000-8000-000000000000", false}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.pszName); });

// A tarvok --toggle that comes while the desktop has yet to answer for the
// button's session (tarvok's window shows already) is not lost: it
// presses once the session is there.
TEST_F(KeptPermissionTest, ToggleBeforeTheSessionPressesOnceItIsThere)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    std::string onBus = StartOnStandin(bus, standin, holder,
                                       {"--late-start=1500", std::string("--keeps-permission=") + kKeptToken});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr() << HolderLog();
    ASSERT_TRUE(standin.WaitForLine("start", nullptr, 10000)) << HolderLog();
    ASSERT_TRUE(ToggleAnswers({onBus})) << HolderLog();
    EXPECT_TRUE(standin.WaitForLine("button 272 1", nullptr, 5000)) << "the toggle was lost" << HolderLog();
    EXPECT_TRUE(EndsOnSigterm(holder)) << HolderLog();
    EXPECT_TRUE(standin.WaitForLine("button 272 0", nullptr, 3000)) << "no release on the way out";
}

// A portal that refuses the button counts as a lost session: tarvok opens
// its session again, and when the portal goes on refusing it says so once
// and ends - and never hangs meanwhile (it used to deadlock on its own
// lock here: --toggle went unanswered and SIGTERM did nothing).
TEST_F(FaultsTest, RefusedButtonNeverHangsAndEndsWithAMessage)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    std::string onBus = StartStandinPortal(bus, standin, {"--refuse-button"});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    m_pHolder = &holder;
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << HolderLog();
    ASSERT_TRUE(standin.WaitForLine("start", nullptr, 10000));
    EXPECT_TRUE(ToggleAnswers({onBus}));
    // Opened again, refused again, until tarvok gives up: a line that
    // says so without "opening its sessions again", and its message.
    auto bGaveUp = [&] {
        std::string err = holder.Stderr();
        size_t last = err.rfind("tarvok: ");
        return last != std::string::npos && err.find("refused", last) != std::string::npos
               && err.find("again", last) == std::string::npos;
    };
    for (long long deadline = lx::NowMs() + 10000; !bGaveUp(); lx::SleepMs(100))
        ASSERT_LT(lx::NowMs(), deadline) << HolderLog();
    EXPECT_TRUE(ToggleAnswers({onBus})) << "the main loop hangs";
    std::string err = holder.Stderr();
    EXPECT_NE(err.find("refused the mouse button"), std::string::npos) << err;
    // Started sessions: the first, then one for each loss but the last.
    standin.Drain(200, 1000);
    int nStarts = 0;
    for (const std::string& line : standin.Lines())
        nStarts += line == "start";
    EXPECT_GE(nStarts, 2) << "tarvok never opened its session again";
    EXPECT_TRUE(holder.Running()) << "it ended without waiting for its message to be read";
    EXPECT_TRUE(EndsOnSigterm(holder));
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status " << holder.Status();
}

}  // namespace
