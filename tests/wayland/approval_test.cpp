// The desktop's approval of tarvok's remote control, per RemoteDesktop
// version: KDE 5.27 (version 1) asks nobody and has no restore tokens;
// KDE 6 (version 2) asks in a dialog unless the permission store approves,
// and a restore token from an earlier start lets tarvok skip the question.
// The tests answer the dialog from the keyboard, as a user would.  A
// refusal must end tarvok loudly, never leave it looking ready.

#include "fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace wl;

const int kQtAltV = 0x08000000 | 0x56;  // Qt::ALT | Qt::Key_V
const char kStaleToken[] = "0badc0de-0000-4000-8000-000000000000";
// The title of the dialog in which KDE 6 asks the user.
const char kApprovalDialog[] = "Remote control requested";

// Skips a test on a desktop whose RemoteDesktop has no restore tokens.
#define SKIP_UNLESS_RESTORE_TOKENS()                                                                      \
    do {                                                                                                   \
        if (m_nVersion < 2)                                                                                \
            GTEST_SKIP() << "RemoteDesktop version " << m_nVersion                                         \
                         << ": the desktop asks nobody, so there is nothing to decline or restore";        \
    } while (0)

class ApprovalTest : public WaylandTest
{
protected:
    void SetUp() override
    {
        WaylandTest::SetUp();
        if (HasFatalFailure())
            return;
        SKIP_UNLESS_TARVOK();
        m_nVersion = RemoteDesktopVersion();
        ASSERT_GT(m_nVersion, 0u) << "the portal has no RemoteDesktop";
        // A state folder of the test's own: the session's may hold a token
        // from an earlier test.
        char szTemplate[] = "/tmp/tarvok-state-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_stateDir = szTemplate;
    }

    void TearDown() override
    {
        if (m_bTakenBack)
            EXPECT_EQ(SetRemoteControlApproved(true), "") << "approval not given back: later tests will fail";
        if (!m_stateDir.empty()) {
            unlink(TokenFile().c_str());
            rmdir((m_stateDir + "/tarvok").c_str());
            rmdir(m_stateDir.c_str());
        }
        WaylandTest::TearDown();
    }

    void TakeBackApproval()
    {
        ASSERT_EQ(SetRemoteControlApproved(false), "");
        m_bTakenBack = true;
    }

    std::string TokenFile() const { return m_stateDir + "/tarvok/remote-desktop-token"; }

    void WriteToken(const std::string& token)
    {
        ASSERT_EQ(mkdir((m_stateDir + "/tarvok").c_str(), 0700), 0);
        std::ofstream(TokenFile()) << token << "\n";
        ASSERT_EQ(chmod(TokenFile().c_str(), 0600), 0);
    }

    // The token file's text, stripped, and its mode; false if none.
    bool ReadToken(std::string& token, mode_t& mode) const
    {
        struct stat st;
        if (stat(TokenFile().c_str(), &st) != 0)
            return false;
        mode = st.st_mode & 07777;
        std::ifstream in(TokenFile());
        std::ostringstream text;
        text << in.rdbuf();
        token = text.str();
        token.erase(token.find_last_not_of(" \n") + 1);
        return true;
    }

    bool StartTarvok(lx::Process& holder)
    {
        m_pHolder = &holder;
        return holder.Start({HolderPath()}, {"NO_AT_BRIDGE=1", "XDG_STATE_HOME=" + m_stateDir});
    }

    // Starts tarvok and waits until it holds Alt+V and shows its window.
    bool StartReady(lx::Process& holder)
    {
        if (!StartTarvok(holder))
            return false;
        bool bShortcut = WaitForToggleShortcut(10000);
        if (!bShortcut || !WaitForWindow("Tarvok", 10000)) {
            ADD_FAILURE() << "tarvok did not get ready: " << (bShortcut ? "no window" : "no Alt+V") << "; windows "
                          << ::testing::PrintToString(WindowCaptions()) << HolderLog();
            return false;
        }
        return true;
    }

    // Ends tarvok as a logout would, and waits until Alt+V is free.
    void Stop(lx::Process& holder)
    {
        ASSERT_TRUE(holder.Signal(SIGTERM));
        ASSERT_TRUE(holder.WaitExit(5000));
        ASSERT_TRUE(WaitForNoToggleShortcut(5000));
    }

    // Starts tarvok, ready, then a game in front that sees Alt+V hold the
    // button and the next release it.
    void StartAndHoldOnce(lx::Process& holder)
    {
        Game game;
        ASSERT_TRUE(StartReady(holder));
        ASSERT_TRUE(StartGame(game, kWaylandClient));
        ASSERT_TRUE(AltVAndWait(game, 1));
        ASSERT_TRUE(AltVAndWait(game, 2));
        EXPECT_EQ(game.Pattern(), "DU");
    }

    // Waits for the desktop's question, and answers it from the keyboard
    // as a user would: Enter shares, Escape declines.  tarvok's window is
    // not on screen while the desktop asks.
    void AnswerApprovalDialog(int nKey)
    {
        ASSERT_TRUE(WaitForWindow(kApprovalDialog, 10000))
            << "the desktop asked nobody; windows: " << ::testing::PrintToString(WindowCaptions()) << HolderLog();
        std::vector<std::string> captions = WindowCaptions();
        EXPECT_EQ(std::count(captions.begin(), captions.end(), "Tarvok"), 0)
            << "tarvok's window showed before the desktop allowed it to press the button";
        ASSERT_TRUE(ActivateWindow(kApprovalDialog));
        lx::SleepMs(300);   // the dialog has the keyboard
        Input().Chord({nKey});
    }

    // Starts tarvok where it is refused: the desktop asks and the user
    // declines.  Before its window shows, tarvok says why in one
    // line and shows a message titled "Tarvok" (a window of its own, as
    // its parent is not on screen), ends with status 1 once the message
    // is closed, and the game never saw a press (not even on Alt+V).
    void StartExpectingDecline()
    {
        lx::Process holder;
        Game game;
        ASSERT_TRUE(StartGame(game, kWaylandClient));
        long long nStartMs = lx::NowMs();
        ASSERT_TRUE(StartTarvok(holder));
        ASSERT_NO_FATAL_FAILURE(AnswerApprovalDialog(kKeyEsc));
        ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << "no message; windows: "
                                                    << ::testing::PrintToString(WindowCaptions()) << HolderLog();
        printf("[ note     ] the refusal's message showed %lld ms after tarvok started\n", lx::NowMs() - nStartMs);
        Input().AltV();
        WaitForQuiet(game, 500);
        EXPECT_EQ(game.Pattern(), "") << game.Log();
        EXPECT_TRUE(holder.Running()) << "it ended without waiting for its message to be read";
        std::vector<std::string> captions = WindowCaptions();
        EXPECT_EQ(std::count(captions.begin(), captions.end(), "Tarvok"), 1) << ::testing::PrintToString(captions);
        ASSERT_TRUE(CloseWindow("Tarvok"));
        ASSERT_TRUE(holder.WaitExit(5000)) << "still running after its message was closed";
        EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status "
                                                                                      << holder.Status();
        std::string err = holder.Stderr();
        EXPECT_EQ(err.compare(0, 8, "tarvok: "), 0) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("declined"), std::string::npos) << err;
        EXPECT_EQ(game.Pattern(), "") << game.Log();
    }

    guint32 m_nVersion = 0;
    std::string m_stateDir;
    bool m_bTakenBack = false;
};

bool LooksLikeToken(const std::string& token)
{
    return !token.empty() && token != kStaleToken && token.find_first_of(" \n\t") == std::string::npos;
}

TEST_F(ApprovalTest, DeclinedEndsWithAMessage)
{
    SKIP_UNLESS_RESTORE_TOKENS();
    TakeBackApproval();
    StartExpectingDecline();
}

// Ended (logout, Ctrl+C) while the desktop asks, which tarvok waits for as
// GTK starts: it ends at once, quietly, and withdraws the question.
TEST_F(ApprovalTest, EndedWhileTheDesktopAsksWithdrawsTheQuestion)
{
    SKIP_UNLESS_RESTORE_TOKENS();
    TakeBackApproval();
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder));
    ASSERT_TRUE(WaitForWindow(kApprovalDialog, 10000))
        << "the desktop asked nobody; windows: " << ::testing::PrintToString(WindowCaptions()) << HolderLog();
    ASSERT_TRUE(holder.Signal(SIGTERM));
    ASSERT_TRUE(holder.WaitExit(5000)) << "tarvok waited on for the desktop's answer";
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 0) << "status " << holder.Status();
    EXPECT_EQ(holder.Stderr(), "");
    bool bAsking = true;
    for (long long nEndMs = lx::NowMs() + 5000; bAsking && lx::NowMs() < nEndMs; lx::SleepMs(100)) {
        std::vector<std::string> captions = WindowCaptions();
        bAsking = std::count(captions.begin(), captions.end(), kApprovalDialog) > 0;
    }
    EXPECT_FALSE(bAsking) << "the desktop still asks for a tarvok that has ended";
    std::string token;
    mode_t mode = 0;
    EXPECT_FALSE(ReadToken(token, mode)) << "a token for a question nobody answered";
}

// Shared in the desktop's dialog: tarvok starts, Alt+V holds and
// releases, and the token it keeps spares the next start the question.
TEST_F(ApprovalTest, SharedInTheDialogStartsAndKeepsAToken)
{
    SKIP_UNLESS_RESTORE_TOKENS();
    TakeBackApproval();
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder));
    ASSERT_NO_FATAL_FAILURE(AnswerApprovalDialog(kKeyEnter));
    ASSERT_TRUE(WaitForToggleShortcut(10000)) << HolderLog();
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << ::testing::PrintToString(WindowCaptions()) << HolderLog();
    Game game;
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    EXPECT_EQ(game.Pattern(), "DU");
    std::string token;
    mode_t mode = 0;
    ASSERT_TRUE(ReadToken(token, mode)) << "no " << TokenFile();
    EXPECT_EQ(mode, 0600u) << std::oct << mode;
    EXPECT_TRUE(LooksLikeToken(token)) << "'" << token << "'";
    Stop(holder);
    lx::Process next;
    ASSERT_TRUE(StartReady(next)) << "the desktop asked again";
    EXPECT_EQ(next.Stderr(), "");
}

TEST_F(ApprovalTest, RestoreTokenKeptPrivateAndStartsWithoutApproval)
{
    lx::Process first;
    ASSERT_TRUE(StartReady(first));
    std::string token;
    mode_t mode = 0;
    bool bFile = ReadToken(token, mode);
    if (m_nVersion < 2) {
        EXPECT_FALSE(bFile) << "RemoteDesktop version 1 gives no token, yet tarvok wrote " << TokenFile();
        return;
    }
    ASSERT_TRUE(bFile) << "no " << TokenFile();
    EXPECT_EQ(mode, 0600u) << std::oct << mode;
    EXPECT_TRUE(LooksLikeToken(token)) << "'" << token << "'";
    Stop(first);

    TakeBackApproval();
    lx::Process second;
    ASSERT_NO_FATAL_FAILURE(StartAndHoldOnce(second));
    EXPECT_EQ(second.Stderr(), "");
}

// A token the desktop does not know (revoked, from another machine, or a
// file that got damaged) makes it ask again: without approval the answer
// is no, and tarvok says so; with approval it starts and keeps the new
// token.
struct StaleCase
{
    const char* pszName;
    const char* pszToken;
};

void PrintTo(const StaleCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class StaleTokenTest : public ApprovalTest, public ::testing::WithParamInterface<StaleCase>
{
};

TEST_P(StaleTokenTest, WithoutApprovalIsDeclined)
{
    SKIP_UNLESS_RESTORE_TOKENS();
    WriteToken(GetParam().pszToken);
    TakeBackApproval();
    StartExpectingDecline();
}

TEST_P(StaleTokenTest, WithApprovalIsReplaced)
{
    SKIP_UNLESS_RESTORE_TOKENS();
    WriteToken(GetParam().pszToken);
    lx::Process holder;
    ASSERT_NO_FATAL_FAILURE(StartAndHoldOnce(holder));
    std::string token;
    mode_t mode = 0;
    ASSERT_TRUE(ReadToken(token, mode));
    EXPECT_TRUE(LooksLikeToken(token) && token != GetParam().pszToken) << "'" << token << "'";
    EXPECT_EQ(mode, 0600u) << std::oct << mode;
    // And the desktop knows the new one: the next start needs no approval.
    Stop(holder);
    TakeBackApproval();
    lx::Process next;
    ASSERT_TRUE(StartReady(next));
}

// xdg-desktop-portal 1.20 checks that a token is a UUID before it looks
// it up: an unknown UUID and a damaged file take different paths there.
INSTANTIATE_TEST_SUITE_P(Tokens, StaleTokenTest,
                         ::testing::Values(StaleCase{"UnknownUuid", kStaleToken},
                                           StaleCase{"Damaged", "not a token \x01"}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.pszName; });

// The hold tests show that Alt+V toggles; this shows that it is Alt+V the
// desktop bound (not a key that happens to work), on either version.
TEST_F(ApprovalTest, ShortcutIsBoundToAltV)
{
    lx::Process holder;
    ASSERT_TRUE(StartReady(holder));
    EXPECT_EQ(ActiveToggleKeys(), std::vector<int>{kQtAltV});
}

}  // namespace
