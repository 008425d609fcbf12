// tarvok on the wlroots desktops, Sway and labwc, each in the headless
// session of tools/sessions/sway.sh or labwc.sh: the wlroots way.  These
// desktops give programs no global keys and their portal no remote
// desktop, so Alt+V is the player's binding of `tarvok --toggle` (each
// session binds it as a player of that desktop would), and the button goes
// through tarvok's virtual pointer.  The driver types Alt+V on a virtual
// keyboard of its own, which reaches the desktop's binding as a real key
// would, moves the pointer with a virtual pointer of its own, and reads the
// window list.  What differs between the desktops is wlr_desktop.h's
// Desktop.

#include "game.h"
#include "sway_desktop.h"
#include "wlr_desktop.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace sw;
using wl::ClientKind;
using wl::Game;

SwayInput& Input()
{
    static SwayInput input;
    return input;
}

WindowList& Windows()
{
    static WindowList windows;
    return windows;
}

// The session's desktop (the environment checks that there is one).
const Desktop& This() { return *ThisDesktop(); }

// The cases of a table that are this session's desktop's.
template <class Case, size_t N>
std::vector<Case> ForThisDesktop(const Case (&cases)[N])
{
    std::vector<Case> here;
    for (const Case& c : cases)
        if (c.pDesktop == ThisDesktop())
            here.push_back(c);
    return here;
}

// For a case that needs labwc set up otherwise than the session did: its
// rc.xml edited (EDIT gives the new text, "" if it does not apply) and
// read again, then put back after.  No EDIT: nothing changes.
class LabwcConfigEdit
{
public:
    explicit LabwcConfigEdit(std::string (*edit)(const std::string&))
    {
        if (!edit)
            return;
        m_original = LabwcConfig();
        std::string edited = m_original.empty() ? "" : edit(m_original);
        m_error = m_original.empty() ? "no rc.xml to edit"
                  : edited.empty()   ? "rc.xml is not as the session wrote it:\n" + m_original
                                     : SetLabwcConfig(edited);
    }
    ~LabwcConfigEdit()
    {
        if (!m_original.empty())
            SetLabwcConfig(m_original);
    }
    const std::string& Error() const { return m_error; }

private:
    std::string m_original, m_error;
};

// labwc's Alt+V binding run when the keys are let go rather than pressed.
std::string OnRelease(const std::string& xml)
{
    const std::string from = "<keybind key=\"A-v\">";
    size_t at = xml.find(from);
    return at == std::string::npos ? ""
                                   : xml.substr(0, at) + "<keybind key=\"A-v\" onRelease=\"yes\">"
                                         + xml.substr(at + from.size());
}

// labwc with its own mouse bindings, Alt+click and Alt+drag included: the
// session's <mouse> section gone.
std::string LabwcsOwnMouseBindings(const std::string& xml)
{
    size_t from = xml.find("<mouse>"), to = xml.find("</mouse>");
    return from == std::string::npos || to == std::string::npos
               ? ""
               : xml.substr(0, from) + xml.substr(to + strlen("</mouse>"));
}

// /proc/PID/stat's parent, or 0 if PID is gone.
pid_t ParentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');  // the name may hold spaces
    char state;
    pid_t parent = 0;
    return end != std::string::npos && sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The guardian tarvok TARVOK started (a child of its own, run with
// --guard=); 0 if there is none.
pid_t GuardianOf(pid_t tarvok)
{
    pid_t found = 0;
    DIR* pDir = opendir("/proc");
    while (dirent* pEntry = pDir && !found ? readdir(pDir) : nullptr) {
        pid_t pid = atoi(pEntry->d_name);
        if (!pid || ParentOf(pid) != tarvok)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(std::string("\0--guard=", 9)) != std::string::npos)
            found = pid;
    }
    if (pDir)
        closedir(pDir);
    return found;
}

class WlrootsTest : public ::testing::Test
{
protected:
    // A tarvok that a test killed may have left the button down: any
    // virtual pointer's release clears the seat's.
    void SetUp() override
    {
        Input().Button(kBtnLeft, false);
        ASSERT_TRUE(Windows().WaitForNone("Tarvok", 5000)) << "a tarvok from an earlier test is still there";
    }
    void TearDown() override { Input().Button(kBtnLeft, false); }

    // Starts tarvok (ARGS after its path) and waits until its window shows
    // and it has said how to bind Alt+V, which the wlroots way says once it
    // can press.
    bool StartTarvok(lx::Process& holder, const std::vector<std::string>& args = {}, int nTimeoutMs = 10000)
    {
        m_pHolder = &holder;
        std::vector<std::string> argv = {lx::TarvokBin()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!holder.Start(argv, {"NO_AT_BRIDGE=1"}))
            return false;
        long long deadline = lx::NowMs() + nTimeoutMs;
        while (holder.Stderr().find(This().pszHint) == std::string::npos) {
            if (lx::NowMs() > deadline || !holder.Running()) {
                ADD_FAILURE() << "tarvok did not take the wlroots way:" << HolderLog();
                return false;
            }
            lx::SleepMs(50);
        }
        if (!Windows().WaitFor("Tarvok", nTimeoutMs)) {
            ADD_FAILURE() << "tarvok's window did not show:" << HolderLog();
            return false;
        }
        return true;
    }

    // A game of KIND, full screen (the session's rule), under the pointer
    // (the desktop tells a window of the pointer only once it moves) and
    // focused, as a game being played is.  Each game's title is its
    // program's name.
    bool StartGame(Game& game, const ClientKind& kind)
    {
        std::string error = game.StartUnderPointer(kind, [] {
            Input().Move(1, 0);
            Input().Move(-1, 0);
        });
        if (!error.empty())
            ADD_FAILURE() << error;
        else if (!Windows().Focus(kind.pszProgram, 5000))
            ADD_FAILURE() << kind.pszProgram << " did not get the focus; '" << Windows().Focused() << "' has it";
        return error.empty() && Windows().Focused() == kind.pszProgram;
    }

    bool StartTarvokAndGame(lx::Process& holder, Game& game, const ClientKind& kind)
    {
        return StartTarvok(holder) && StartGame(game, kind);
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

    // Waits until nothing new reaches GAME for QUIET_MS.
    static void WaitForQuiet(Game& game, int nQuietMs)
    {
        std::string line;
        while (game.Process().ReadLine(line, nQuietMs)) {
        }
    }

    // The drag: the driver's pointer moves while the button is held, apart
    // by more than a frame, as GTK merges motion within one.
    static void Drag()
    {
        for (int i = 0; i < 10; ++i) {
            Input().Move(i % 2 ? -7 : 7, 3);
            lx::SleepMs(30);
        }
    }

    std::string HolderLog() { return m_pHolder ? "\ntarvok said on stderr:\n" + m_pHolder->Stderr() : ""; }

    static std::string Alternating(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i % 2 ? 'U' : 'D';
        return s;
    }

    lx::Process* m_pHolder = nullptr;
};

// --- Alt+V through the desktop's binding, for each kind of game -------------

class HoldTest : public WlrootsTest, public ::testing::WithParamInterface<const ClientKind*>
{
};

TEST_P(HoldTest, AltVHoldsThroughADragAndTheNextReleases)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, *GetParam()));
    ASSERT_TRUE(AltVAndWait(game, 1));
    EXPECT_EQ(game.Pattern(), "D");
    Drag();
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_GE(game.Motions(true), 5) << "motion while held:" << game.Log();
}

TEST_P(HoldTest, TenTapsAlternate)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, *GetParam()));
    const size_t kTaps = 10;
    for (size_t i = 0; i < kTaps; ++i)
        Input().AltV();
    EXPECT_TRUE(game.WaitForButtons(kTaps, 10000)) << "seen " << game.Pattern() << HolderLog();
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), Alternating(kTaps)) << game.Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, HoldTest, ::testing::Values(&wl::kGtkClient, &wl::kWaylandClient, &wl::kX11Client),
                         [](const ::testing::TestParamInfo<const ClientKind*>& info) { return info.param->pszName; });

// --- A held Alt+V, and Alt still down when the button goes -----------------

// What a player gets holding Alt+V.  Sway runs a binding made with
// --no-repeat, as tarvok says to, once.  labwc 0.8 repeats every key
// binding, the session's too: after the keyboard's repeat delay, at its
// rate, each repeat toggling.  A labwc binding with onRelease="yes" runs
// once, when the keys are let go.
enum class Held
{
    kOnce,
    kRepeats,
    kOnceWhenLetGo,
};

struct HeldCase
{
    const char* pszName;
    const Desktop* pDesktop;
    std::string (*edit)(const std::string&);  // labwc's rc.xml for the case
    Held held;
};

void PrintTo(const HeldCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const HeldCase kHeldCases[] = {
    {"SwayNoRepeat", &kSway, nullptr, Held::kOnce},
    {"LabwcRepeats", &kLabwc, nullptr, Held::kRepeats},
    {"LabwcOnRelease", &kLabwc, OnRelease, Held::kOnceWhenLetGo},
};

class HeldAltVTest : public WlrootsTest, public ::testing::WithParamInterface<HeldCase>
{
};

TEST_P(HeldAltVTest, Toggles)
{
    LabwcConfigEdit config(GetParam().edit);
    ASSERT_EQ(config.Error(), "");
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, wl::kWaylandClient));
    int nDelay = atoi(lx::Env("WAYLAND_REPEAT_DELAY").c_str());
    int nRate = atoi(lx::Env("WAYLAND_REPEAT_RATE").c_str());
    ASSERT_GT(nDelay, 200) << "WAYLAND_REPEAT_DELAY is not set";
    ASSERT_GT(nRate, 1) << "WAYLAND_REPEAT_RATE is not set";
    Input().Key(kKeyAlt, true);
    Input().Key(kKeyV, true);
    lx::SleepMs(nDelay - 200);
    std::string beforeRepeats = game.Pattern();
    lx::SleepMs(1200);  // a second past the delay
    std::string held = game.Pattern();
    Input().Key(kKeyV, false);
    Input().Key(kKeyAlt, false);
    WaitForQuiet(game, 800);
    std::string all = game.Pattern();
    switch (GetParam().held) {
    case Held::kOnce:
        EXPECT_EQ(beforeRepeats, "D") << game.Log();
        EXPECT_EQ(all, "D") << game.Log();
        break;
    case Held::kRepeats:
        // The press at once, then a toggle a repeat through the second,
        // give or take half.
        EXPECT_EQ(beforeRepeats, "D") << game.Log();
        EXPECT_EQ(all, Alternating(all.size())) << game.Log();
        EXPECT_GE(all.size(), size_t(1 + nRate / 2)) << all;
        EXPECT_LE(all.size(), size_t(1 + nRate * 3 / 2)) << all;
        break;
    case Held::kOnceWhenLetGo:
        EXPECT_EQ(held, "") << game.Log();
        EXPECT_EQ(all, "D") << game.Log();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, HeldAltVTest, ::testing::ValuesIn(ForThisDesktop(kHeldCases)),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.pszName; });

// A player's hand is slower than `tarvok --toggle`: Alt is often still
// down when the button goes down.  Sway passes that button to the game, and
// so does labwc with its Alt+click bindings cleared, as tarvok's README
// says to and the session did.  With labwc's own, Alt+click and Alt+drag
// are the desktop's (its Frame bindings, which reach no window): the game
// sees neither that press nor the release after it.
struct AltHeldCase
{
    const char* pszName;
    const Desktop* pDesktop;
    std::string (*edit)(const std::string&);  // labwc's rc.xml for the case
    bool bReachesGame;
};

void PrintTo(const AltHeldCase& c, std::ostream* pOut) { *pOut << c.pszName; }

const AltHeldCase kAltHeldCases[] = {
    {"Sway", &kSway, nullptr, true},
    {"LabwcAltClickCleared", &kLabwc, nullptr, true},
    {"LabwcOwnAltClick", &kLabwc, LabwcsOwnMouseBindings, false},
};

class AltHeldTest : public WlrootsTest, public ::testing::WithParamInterface<AltHeldCase>
{
};

TEST_P(AltHeldTest, ButtonGoingDownWhileAltIsHeld)
{
    LabwcConfigEdit config(GetParam().edit);
    ASSERT_EQ(config.Error(), "");
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, wl::kWaylandClient));
    // Some 20 to 70 ms from the key to the button: a second is ample.
    const int kLandMs = 1000;
    Input().Key(kKeyAlt, true);
    Input().Key(kKeyV, true);
    Input().Key(kKeyV, false);
    lx::SleepMs(kLandMs);
    std::string whileAlt = game.Pattern();
    Input().Key(kKeyAlt, false);
    // Then two taps, Alt let go at once: the release, and a press again.
    Input().AltV();
    lx::SleepMs(kLandMs);
    Input().AltV();
    game.WaitForButtons(GetParam().bReachesGame ? 3 : 1, 5000);
    WaitForQuiet(game, 300);
    // Had the first Alt+V not toggled, the game would see "DU" here.
    EXPECT_EQ(whileAlt, GetParam().bReachesGame ? "D" : "") << game.Log();
    EXPECT_EQ(game.Pattern(), GetParam().bReachesGame ? "DUD" : "D") << game.Log() << HolderLog();
}

INSTANTIATE_TEST_SUITE_P(Bindings, AltHeldTest, ::testing::ValuesIn(ForThisDesktop(kAltHeldCases)),
                         [](const ::testing::TestParamInfo<AltHeldCase>& info) { return info.param.pszName; });

// What tarvok says: that the portal cannot serve and it takes the wlroots
// way, and how to bind Alt+V on this desktop.
TEST_F(WlrootsTest, SaysHowToBindAltV)
{
    lx::Process holder;
    ASSERT_TRUE(StartTarvok(holder));
    std::string err = holder.Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("; tarvok takes the wlroots way instead\n"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("tarvok: ") + This().pszHint + "\n"), std::string::npos) << err;
}

// --- Endings while held ------------------------------------------------------

struct EndCase
{
    const char* pszName;
    int nSignal;
};

void PrintTo(const EndCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class EndTest : public WlrootsTest, public ::testing::WithParamInterface<EndCase>
{
};

// SIGTERM: tarvok lets go itself.  SIGKILL: wlroots keeps the dead
// pointer's button down for the seat, so the guardian lets go.  Either way
// once, later motion carries no button, and the guardian is gone too.
TEST_P(EndTest, WhileHeldReleasesOnce)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvokAndGame(holder, game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    lx::SleepMs(400);   // past the guardian's start
    pid_t guardian = GuardianOf(holder.Pid());
    ASSERT_NE(guardian, 0) << "tarvok has no guardian";
    // A killed tarvok's guardian comes to us, so that we see it end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Unreap
    {
        ~Unreap() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreap;
    ASSERT_TRUE(holder.Signal(GetParam().nSignal));
    ASSERT_TRUE(holder.WaitExit(5000)) << "still running" << HolderLog();
    EXPECT_TRUE(game.WaitForButtons(2, 5000)) << "nothing let go:" << game.Log() << HolderLog();
    bool bGuardianGone = false;
    for (long long deadline = lx::NowMs() + 5000; !bGuardianGone && lx::NowMs() < deadline; lx::SleepMs(10))
        bGuardianGone = waitpid(guardian, nullptr, WNOHANG) == guardian || (kill(guardian, 0) != 0 && errno == ESRCH);
    EXPECT_TRUE(bGuardianGone) << "the guardian " << guardian << " is still there";
    WaitForQuiet(game, 500);
    int nHeldBefore = game.Motions(true);
    for (int i = 0; i < 6; ++i)
        Input().Move(i % 2 ? -5 : 5, 0);
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    EXPECT_EQ(game.Motions(true), nHeldBefore) << "later motion still carries the button:" << game.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndTest,
                         ::testing::Values(EndCase{"SIGTERM", SIGTERM}, EndCase{"SIGKILL", SIGKILL}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.pszName; });

// --- Choosing the way --------------------------------------------------------

// With KDE's portal backend installed beside the desktop (as on a Debian
// 12 with Sway and KDE; later portals need it preferred too, as Debian 13's
// sway-portals.conf and labwc-portals.conf do not), the portal offers
// KDE's remote desktop here, which cannot start: tarvok hands over to the
// wlroots way and holds for a native game.
TEST_F(WlrootsTest, KdePortalBackendThatFailsHandsOverToTheWlrootsWay)
{
    struct PortalsRestored
    {
        ~PortalsRestored() { UsePortalBackends({}); }
    } restored;
    ASSERT_EQ(UsePortalBackends({"kde.portal"}), "");
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvok(holder, {}, 20000));
    ASSERT_TRUE(StartGame(game, wl::kGtkClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    // The portal offered KDE's remote desktop, and tarvok tried it.
    std::string err = holder.Stderr();
    EXPECT_EQ(err.find("offers no remote desktop"), std::string::npos) << err;
    EXPECT_NE(err.find("tarvok takes the wlroots way instead"), std::string::npos) << err;
}

// --wlr insists: without a Wayland display it says why and ends.
TEST_F(WlrootsTest, WlrOptionWithoutWaylandSaysWhy)
{
    lx::Process holder;
    ASSERT_TRUE(holder.Start({lx::TarvokBin(), "--wlr"}, {"NO_AT_BRIDGE=1", "-WAYLAND_DISPLAY"}));
    ASSERT_TRUE(holder.WaitExit(10000)) << "tarvok --wlr went on without a Wayland display";
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status " << holder.Status();
    EXPECT_EQ(holder.Stderr(), "tarvok: no Wayland display: WAYLAND_DISPLAY is not set\n");
}

// --wlr goes to the wlroots way at once, without asking the portal.
TEST_F(WlrootsTest, WlrOptionHolds)
{
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartTarvok(holder, {"--wlr"}));
    ASSERT_TRUE(StartGame(game, wl::kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 300);
    EXPECT_EQ(game.Pattern(), "DU") << game.Log();
    std::string err = holder.Stderr();
    EXPECT_EQ(err.find("instead"), std::string::npos) << "it tried another way first:\n" << err;
}

class InputEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(lx::TarvokBin().empty()) << "TARVOK_BIN is not set";
        ASSERT_NE(ThisDesktop(), nullptr) << "not in a Sway or labwc session";
        ASSERT_EQ(Input().Open(), "") << "the driver's virtual keyboard and pointer";
        ASSERT_EQ(Windows().Open(), "") << "the desktop's window list";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new InputEnvironment);
    return RUN_ALL_TESTS();
}
