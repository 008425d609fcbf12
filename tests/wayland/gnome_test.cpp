// tarvok on GNOME 48, in the headless GNOME Shell session of
// tools/sessions/gnome.sh, with the real portals.  GNOME asks twice on a
// first start: "Remote Desktop" (may tarvok press the button) and then the
// shortcut dialog (may it have Alt+V); the tests answer both from the
// keyboard, as a user would.  GNOME remembers the second answer for the app
// ID and tarvok keeps a token for the first, so the tests share one state
// folder for "installed and approved" and the first test makes it so; a
// test that needs a first start makes a fresh folder.
//
// The tests run in the order written: GNOME keeps the user's answer on the
// shortcut dialog for the rest of the session, so the declines come first.

#include "game.h"
#include "gnome_desktop.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

using namespace gn;
using wl::Game;

// The desktop's two questions, as GNOME titles them.
const char kRemoteDesktopDialog[] = "Remote Desktop";
const char kShortcutsDialog[] = "Add Keyboard Shortcuts";
// tarvok's notice where Alt+V is another program's: never on GNOME.
const char kNotice[] = "提示";

MutterInput& Input()
{
    static MutterInput input;
    return input;
}

std::string NewStateDir()
{
    char szTemplate[] = "/tmp/tarvok-state-XXXXXX";
    return mkdtemp(szTemplate) ? szTemplate : "";
}

// Where tarvok's desktop file goes in the session, as its package puts it
// in the system's: the portal gives tarvok its app ID only then.
std::string DesktopFile() { return std::string(g_get_user_data_dir()) + "/applications/org.tarvok.Tarvok.desktop"; }

// The state folder of an installed tarvok that the user approved once
// (the first test approves; later ones use it).
std::string& ApprovedStateDir()
{
    static std::string dir = NewStateDir();
    return dir;
}

bool RanOk(lx::Process& p) { return p.WaitExit(5000) && WIFEXITED(p.Status()) && WEXITSTATUS(p.Status()) == 0; }

class GnomeTest : public ::testing::Test
{
protected:
    void SetUp() override { Input().Button(kBtnLeft, false); }
    void TearDown() override { Input().Button(kBtnLeft, false); }

    bool StartTarvok(lx::Process& holder, const std::string& stateDir)
    {
        m_pHolder = &holder;
        return holder.Start({lx::TarvokBin()}, {"NO_AT_BRIDGE=1", "XDG_STATE_HOME=" + stateDir});
    }

    // A game of KIND in front of everything, under the pointer.
    bool StartGame(Game& game, const wl::ClientKind& kind)
    {
        std::string error = game.StartUnderPointer(kind, [] {
            Input().Move(1, 0);
            Input().Move(-1, 0);
        });
        if (!error.empty())
            ADD_FAILURE() << error << "; windows " << Titles();
        return error.empty();
    }

    // Answers the desktop's dialog TITLE with the key chords, as a user
    // would; the first chord to a freshly started backend's dialog is
    // sometimes lost, so this tries again while the dialog stays.
    void Answer(const char* pszTitle, const std::vector<std::vector<int>>& chords)
    {
        ASSERT_TRUE(WaitForWindow(pszTitle, 15000)) << "GNOME did not ask \"" << pszTitle << "\"; windows "
                                                    << Titles() << HolderLog();
        // What the player sees, for people (the first time it is asked).
        std::string shot = lx::ArtifactDir() + "/" + pszTitle + ".png";
        if (access(shot.c_str(), F_OK) != 0) {
            WaitForFocus(pszTitle, 2000);
            lx::SleepMs(300);
            Screenshot(shot);
        }
        for (int nTry = 0; nTry < 4 && CountWindows(pszTitle) > 0; ++nTry) {
            WaitForFocus(pszTitle, 2000);
            lx::SleepMs(300);
            for (const std::vector<int>& chord : chords) {
                Input().Chord(chord);
                lx::SleepMs(200);
            }
            WaitForNoWindow(pszTitle, 2000);
        }
        ASSERT_EQ(CountWindows(pszTitle), 0) << "\"" << pszTitle << "\" took no answer; windows " << Titles();
    }
    void ApproveRemoteDesktop() { Answer(kRemoteDesktopDialog, {{kKeyAlt, kKeyI}, {kKeyAlt, kKeyS}}); }

    // Waits until tarvok's window shows, then checks that for SETTLE_MS
    // nothing else asks or notifies.
    void ExpectOnlyTarvoksWindow(int nSettleMs)
    {
        ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << "tarvok's window did not show; windows " << Titles()
                                                    << HolderLog();
        for (long long end = lx::NowMs() + nSettleMs; lx::NowMs() < end; lx::SleepMs(100)) {
            for (const char* pszTitle : {kRemoteDesktopDialog, kShortcutsDialog, kNotice})
                ASSERT_EQ(CountWindows(pszTitle), 0) << "\"" << pszTitle << "\" showed" << HolderLog();
        }
        EXPECT_EQ(CountWindows("Tarvok"), 1) << Titles();
    }

    // Alt+V, then waits for the game's N-th button letter.
    bool AltVAndWait(Game& game, size_t n)
    {
        Input().AltV();
        bool bSeen = game.WaitForButtons(n, 5000);
        if (!bSeen)
            ADD_FAILURE() << "Alt+V gave no button event " << n << "; the game saw:" << game.Log() << HolderLog();
        return bSeen;
    }

    // `tarvok --toggle`, then waits for the game's N-th button letter.
    bool ToggleAndWait(Game& game, size_t n)
    {
        lx::Process toggle;
        long long nStartMs = lx::NowMs();
        if (!toggle.Start({lx::TarvokBin(), "--toggle"}) || !RanOk(toggle)) {
            ADD_FAILURE() << "--toggle failed: " << toggle.Stderr();
            return false;
        }
        EXPECT_LT(lx::NowMs() - nStartMs, 1000) << "--toggle answered late";
        bool bSeen = game.WaitForButtons(n, 5000);
        if (!bSeen)
            ADD_FAILURE() << "--toggle gave no button event " << n << "; the game saw:" << game.Log() << HolderLog();
        return bSeen;
    }

    // Ends tarvok as a logout would; it must go within a second.
    void Stop(lx::Process& holder)
    {
        ASSERT_TRUE(holder.Signal(SIGTERM));
        ASSERT_TRUE(holder.WaitExit(1000)) << "SIGTERM did not end tarvok within 1 s" << HolderLog();
        EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 0) << holder.Status();
    }

    static void WaitForQuiet(Game& game, int nQuietMs)
    {
        std::string line;
        while (game.Process().ReadLine(line, nQuietMs)) {
        }
    }

    std::string HolderLog()
    {
        if (!m_pHolder)
            return "";
        m_pHolder->Drain(50, 200);
        return "\ntarvok said on stderr:\n" + m_pHolder->Stderr();
    }

    lx::Process* m_pHolder = nullptr;
};

// --- First starts --------------------------------------------------------------

// Declining GNOME's first question: tarvok cannot press the button, so it
// says why in one message (its own window) and ends with status 1 once the
// message is read; nothing was pressed, not even on Alt+V.
TEST_F(GnomeTest, DecliningRemoteDesktopEndsWithOneMessage)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kGtkClient));
    ASSERT_TRUE(StartTarvok(holder, NewStateDir()));
    ASSERT_NO_FATAL_FAILURE(Answer(kRemoteDesktopDialog, {{kKeyAlt, kKeyC}}));
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << "no message; windows " << Titles() << HolderLog();
    EXPECT_EQ(CountWindows("Tarvok"), 1) << Titles();
    EXPECT_EQ(CountWindows(kShortcutsDialog), 0) << "it asked for Alt+V after all";
    EXPECT_TRUE(holder.Running()) << "it ended without waiting for its message to be read";
    ASSERT_TRUE(WaitForFocus("Tarvok", 3000)) << Titles();
    Input().Chord({kKeyEnter});
    ASSERT_TRUE(holder.WaitExit(5000)) << "still running after its message was closed" << HolderLog();
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status " << holder.Status();
    std::string err = holder.Stderr();
    EXPECT_NE(err.find("declined"), std::string::npos) << err;
    Input().AltV();
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "") << game.Log();
}

// Declining the shortcut: tarvok runs on with its --toggle hint in one line
// and no notice, and --toggle holds and releases; the next start does not
// ask again.
TEST_F(GnomeTest, DecliningTheShortcutLeavesToggleAndIsNotAskedAgain)
{
    std::string stateDir = NewStateDir();
    {
        lx::Process holder;
        ASSERT_TRUE(StartTarvok(holder, stateDir));
        ASSERT_NO_FATAL_FAILURE(ApproveRemoteDesktop());
        ASSERT_NO_FATAL_FAILURE(Answer(kShortcutsDialog, {{kKeyEsc}}));
        ASSERT_NO_FATAL_FAILURE(ExpectOnlyTarvoksWindow(1500));
        std::string err = holder.Stderr();
        EXPECT_NE(err.find("tarvok --toggle"), std::string::npos) << err;
        Game game;
        ASSERT_TRUE(StartGame(game, wl::kGtkClient));
        ASSERT_TRUE(ToggleAndWait(game, 1));
        ASSERT_TRUE(ToggleAndWait(game, 2));
        EXPECT_EQ(game.Pattern(), "DU");
        ASSERT_NO_FATAL_FAILURE(Stop(holder));
    }
    lx::Process again;
    ASSERT_TRUE(StartTarvok(again, stateDir));
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyTarvoksWindow(2000));
    EXPECT_NE(again.Stderr().find("tarvok --toggle"), std::string::npos) << again.Stderr();
    ASSERT_NO_FATAL_FAILURE(Stop(again));
}

// While GNOME asks about Alt+V, tarvok's window already shows and the
// button already works through --toggle: the question never holds tarvok
// up (a player may leave it open, and GNOME keeps the question of a tarvok
// that ended meanwhile until it is answered).
TEST_F(GnomeTest, WhileGnomeAsksAboutAltVTheButtonAlreadyWorks)
{
    // The game first: the question keeps the keyboard, the game the pointer.
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder, NewStateDir()));
    ASSERT_NO_FATAL_FAILURE(ApproveRemoteDesktop());
    ASSERT_TRUE(WaitForWindow(kShortcutsDialog, 10000)) << Titles() << HolderLog();
    ASSERT_TRUE(WaitForWindow("Tarvok", 5000)) << "the window waits for the question: " << Titles() << HolderLog();
    ASSERT_TRUE(ToggleAndWait(game, 1));
    ASSERT_TRUE(ToggleAndWait(game, 2));
    ASSERT_EQ(CountWindows(kShortcutsDialog), 1) << "the question went unanswered: " << Titles();
    ASSERT_NO_FATAL_FAILURE(Answer(kShortcutsDialog, {{kKeyEsc}}));
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

// Run from the build folder, where no desktop file gives tarvok its app ID:
// GNOME binds nothing for it, so it asks nothing; tarvok says in one line
// how to have Alt+V, shows no notice, and --toggle works.
TEST_F(GnomeTest, WithoutItsDesktopFileTarvokSaysHowToHaveAltV)
{
    std::string moved = DesktopFile() + ".away";
    ASSERT_EQ(rename(DesktopFile().c_str(), moved.c_str()), 0);
    struct PutBack
    {
        std::string from, to;
        ~PutBack() { rename(from.c_str(), to.c_str()); }
    } putBack{moved, DesktopFile()};
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder, NewStateDir()));
    ASSERT_NO_FATAL_FAILURE(ApproveRemoteDesktop());
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyTarvoksWindow(2000));
    std::string err = holder.Stderr();
    EXPECT_NE(err.find("install tarvok's package"), std::string::npos) << err;
    EXPECT_NE(err.find("tarvok --toggle"), std::string::npos) << err;
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kGtkClient));
    ASSERT_TRUE(ToggleAndWait(game, 1));
    ASSERT_TRUE(ToggleAndWait(game, 2));
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

// The first start of an installed tarvok: both questions, both approved;
// then Alt+V holds and releases for native Wayland clients and an X client,
// with a drag in between, and the restore token is the user's alone.
TEST_F(GnomeTest, FirstStartAsksTwiceThenAltVHoldsForEveryClient)
{
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder, ApprovedStateDir()));
    ASSERT_NO_FATAL_FAILURE(ApproveRemoteDesktop());
    ASSERT_NO_FATAL_FAILURE(Answer(kShortcutsDialog, {{kKeyAlt, kKeyA}}));
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyTarvoksWindow(1000));
    struct stat st;
    ASSERT_EQ(stat((ApprovedStateDir() + "/tarvok/remote-desktop-token").c_str(), &st), 0) << "no token kept";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const wl::ClientKind* pKind : {&wl::kGtkClient, &wl::kWaylandClient, &wl::kX11Client}) {
        SCOPED_TRACE(pKind->pszName);
        Game game;
        ASSERT_TRUE(StartGame(game, *pKind));
        ASSERT_TRUE(AltVAndWait(game, 1));
        for (int i = 0; i < 10; ++i)
            Input().Move(i % 2 ? -3 : 3, 2);
        ASSERT_TRUE(AltVAndWait(game, 2));
        WaitForQuiet(game, 300);
        EXPECT_EQ(game.Pattern(), "DU") << game.Log();
        EXPECT_GT(game.Motions(true), 0) << "no drag while held:" << game.Log();
    }
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

// --- Later starts ----------------------------------------------------------------

class ApprovedTest : public GnomeTest
{
protected:
    void SetUp() override
    {
        GnomeTest::SetUp();
        struct stat st;
        ASSERT_EQ(stat((ApprovedStateDir() + "/tarvok/remote-desktop-token").c_str(), &st), 0)
            << "needs FirstStartAsksTwiceThenAltVHoldsForEveryClient to run first";
    }

    // Starts the approved tarvok; false (and a failure) unless it gets
    // ready with nothing else showing.
    bool StartApproved(lx::Process& holder)
    {
        if (!StartTarvok(holder, ApprovedStateDir()))
            return false;
        ExpectOnlyTarvoksWindow(1000);
        return !HasFailure();
    }
};

TEST_F(ApprovedTest, LaterStartsAskNothingAndAltVWorks)
{
    lx::Process holder;
    ASSERT_TRUE(StartApproved(holder));
    EXPECT_EQ(holder.Stderr(), "") << "a normal start says nothing";
    // GNOME shows the window under the desktop file's name and icon.
    for (const gn::Window& w : Windows()) {
        if (w.title == "Tarvok")
            EXPECT_EQ(w.appId, "org.tarvok.Tarvok.desktop") << "its Wayland app ID is \"" << w.wmClass << "\"";
    }
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    for (size_t n = 1; n <= 4; ++n)
        ASSERT_TRUE(AltVAndWait(game, n));
    ASSERT_TRUE(ToggleAndWait(game, 5));
    ASSERT_TRUE(ToggleAndWait(game, 6));
    EXPECT_EQ(game.Pattern(), "DUDUDU");
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

// GNOME before 48 has no shortcut portal: there the player binds
// `tarvok --toggle` as a custom shortcut, which gsd-media-keys runs.  Here
// with a tarvok whose Alt+V was declined, so that only the custom shortcut
// has the key.
TEST_F(GnomeTest, CustomShortcutRunsToggle)
{
    std::string stateDir = NewStateDir();
    ASSERT_EQ(mkdir((stateDir + "/tarvok").c_str(), 0700), 0);
    std::ofstream(stateDir + "/tarvok/alt-v-declined");
    // The token from the first start: no question about the button.
    {
        std::ifstream in(ApprovedStateDir() + "/tarvok/remote-desktop-token");
        std::ofstream out(stateDir + "/tarvok/remote-desktop-token");
        out << in.rdbuf();
    }
    chmod((stateDir + "/tarvok/remote-desktop-token").c_str(), 0600);
    ASSERT_EQ(SetCustomShortcut("<Alt>v", lx::TarvokBin() + " --toggle"), "");
    struct Unset
    {
        ~Unset() { SetCustomShortcut("", ""); }
    } unset;
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder, stateDir));
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyTarvoksWindow(1000));
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kGtkClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

// --- Ends --------------------------------------------------------------------------

// A signal while held: the button goes up once, whoever lets it go (tarvok
// on SIGTERM; on SIGKILL both GNOME and tarvok's guardian), and nothing
// of tarvok's is left.
class SignalTest : public ApprovedTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SignalTest, WhileHeldReleasesOnce)
{
    lx::Process holder;
    ASSERT_TRUE(StartApproved(holder));
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(holder.Signal(GetParam()));
    ASSERT_TRUE(holder.WaitExit(1000)) << HolderLog();
    ASSERT_TRUE(game.WaitForButtons(2, 3000)) << "the button stayed down:" << game.Log();
    WaitForQuiet(game, 1500);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_EQ(CountWindows(kRemoteDesktopDialog), 0) << "the guardian had the user asked";
    for (long long end = lx::NowMs() + 3000; NameOwnerPid("org.tarvok.Tarvok") && lx::NowMs() < end;)
        lx::SleepMs(50);
    EXPECT_EQ(NameOwnerPid("org.tarvok.Tarvok"), 0) << "something of tarvok's still holds its name";
    EXPECT_EQ(system("pgrep -x tarvok >/dev/null"), 256) << "a tarvok process is left";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

// The portal and its GNOME backend die and come back while the button is
// held: the button goes up, tarvok opens its sessions again with its token
// (no question), and Alt+V and --toggle work with no restart.
TEST_F(ApprovedTest, PortalRestartWhileHeldIsSurvived)
{
    lx::Process holder;
    ASSERT_TRUE(StartApproved(holder));
    Game game;
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_EQ(RestartPortals(), "");
    ASSERT_TRUE(game.WaitForButtons(2, 5000)) << "the button stayed down:" << game.Log() << HolderLog();
    lx::SleepMs(1000);   // tarvok opens its sessions again
    EXPECT_EQ(CountWindows(kRemoteDesktopDialog), 0) << "it asked again";
    EXPECT_TRUE(holder.Running()) << HolderLog();
    ASSERT_TRUE(ToggleAndWait(game, 3));
    ASSERT_TRUE(AltVAndWait(game, 4));
    EXPECT_EQ(game.Pattern(), "DUDU") << game.Log();
    ASSERT_NO_FATAL_FAILURE(Stop(holder));
}

class GnomeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(lx::Env("WAYLAND_DISPLAY").empty()) << "not in a Wayland session";
        // The seat's keyboard and pointer first: a portal backend started
        // while there was none never takes keys into its dialogs.
        ASSERT_EQ(Input().Open(), "") << "mutter's input session";
        // Installed, as its package installs it.
        ASSERT_EQ(InstallDesktopFile(lx::Env("TARVOK_SOURCE"), lx::TarvokBin()), DesktopFile());
        ASSERT_EQ(StartPortals(), "");
        // The pointer in a corner, and a click on bare desktop: a dialog that
        // maps just after another window was used may not get the focus.
        Input().Move(5000, 5000);
        Input().Button(kBtnLeft, true);
        Input().Button(kBtnLeft, false);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GnomeEnvironment);
    return RUN_ALL_TESTS();
}
