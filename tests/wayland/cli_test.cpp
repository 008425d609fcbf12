// What tarvok's command line does in a Wayland session: --x11 reaches only
// X clients, as does the automatic choice where the portal offers no
// remote desktop, --portal holds as the automatic choice does, a second
// copy leaves Alt+V with the first, and --toggle (the way in where a
// desktop has no shortcut portal) toggles a running copy or says that none
// runs.

#include "fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace wl;

// True if PROCESS ended with status 0 within 10 s.
bool RanOk(lx::Process& process)
{
    return process.WaitExit(10000) && WIFEXITED(process.Status()) && WEXITSTATUS(process.Status()) == 0;
}

class X11WayTest : public WaylandTest, public ::testing::WithParamInterface<const ClientKind*>
{
};

// The X11 way's grab on the X root sees Alt+V only while an X client has
// the keyboard; a native Wayland client gets Alt+V itself.  The bare Xlib
// reference stands in for tarvok --x11 until tarvok has a portal way.
TEST_P(X11WayTest, ReachesOnlyXwaylandClients)
{
    bool bX11Client = GetParam() == &kX11Client;
    lx::Process holder;
    Game game;
    std::vector<std::string> argv = HolderIsTarvok() ? std::vector<std::string>{HolderPath(), "--x11"}
                                                     : std::vector<std::string>{X11ReferencePath()};
    // As some Wayland sessions set it for every program: --x11 still means X11.
    ASSERT_TRUE(holder.Start(argv, {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"}));
    ASSERT_TRUE(WaitForWindow(HolderIsTarvok() ? "Tarvok" : "TarvokReference", 10000)) << holder.Stderr();
    ASSERT_TRUE(StartGame(game, *GetParam()));
    // Only what this test's Alt+V does counts: on KWin 6.3 an X client
    // has been seen to start with the button down in Xwayland and get its
    // release just after, from before the test.
    WaitForQuiet(game, 500);
    const size_t nBefore = game.Pattern().size();
    Input().AltV();
    Input().AltV();
    if (bX11Client)
        EXPECT_TRUE(game.WaitForButtons(nBefore + 2, 5000));
    WaitForQuiet(game, 800);
    EXPECT_EQ(game.Pattern().substr(nBefore), bX11Client ? "DU" : "") << game.Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, X11WayTest, ::testing::Values(&kWaylandClient, &kX11Client),
                         [](const ::testing::TestParamInfo<const ClientKind*>& info) { return info.param->pszName; });

// Where the portal offers no remote desktop (wlroots desktops' offers
// none), or offers one whose Start fails (KDE's backend on Sway), tarvok
// hands over to the X11 way through XWayland by itself, saying so in one
// line, and its window goes there too, whatever GDK_BACKEND says.  The
// stand-in portal, on a bus of this test's own, plays that portal.
class FallbackTest : public WaylandTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(FallbackTest, TheX11WayServes)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    Game game;
    std::string onBus = StartStandinPortal(bus, standin, {GetParam()});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"}));
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << holder.Stderr();
    ASSERT_TRUE(StartGame(game, kX11Client));
    WaitForQuiet(game, 500);
    const size_t nBefore = game.Pattern().size();
    Input().AltV();
    Input().AltV();
    EXPECT_TRUE(game.WaitForButtons(nBefore + 2, 5000)) << holder.Stderr();
    WaitForQuiet(game, 800);
    EXPECT_EQ(game.Pattern().substr(nBefore), "DU") << game.Log();
    EXPECT_TRUE(holder.Running());
    std::string err = holder.Stderr();
    EXPECT_EQ(err.compare(0, 8, "tarvok: "), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("X11 way"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Portals, FallbackTest, ::testing::Values("--without-remote-desktop", "--fail-start"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("fail") != std::string::npos ? "StartFails"
                                                                                             : "NoRemoteDesktop";
                         });

// Where the bus starts the portal on the first call to it (KDE 5.27, and
// most desktops), tarvok finds it not yet running: that must not read as
// a portal that went away.  The stand-in portal, started by a bus of the
// test's own, plays it.
TEST_F(WaylandTest, PortalStartedByTheBusOnDemandServes)
{
    SKIP_UNLESS_TARVOK();
    char szDir[] = "/tmp/tarvok-activation-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string dir = szDir;
    std::ofstream(dir + "/org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 " << lx::Env("TARVOK_SOURCE")
        << "/tests/wayland/standin_portal.py\n";
    std::ofstream(dir + "/bus.conf") << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir
                                     << "</listen><servicedir>" << dir << "</servicedir>"
                                     << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                     << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    lx::Process bus, holder;
    std::string address;
    ASSERT_TRUE(bus.Start({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"}));
    ASSERT_TRUE(bus.ReadLine(address, 5000)) << bus.Stderr();
    std::string onBus = "DBUS_SESSION_BUS_ADDRESS=" + address;
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << holder.Stderr();
    lx::Process toggle;
    ASSERT_TRUE(toggle.Start({HolderPath(), "--toggle"}, {onBus}));
    EXPECT_TRUE(RanOk(toggle)) << toggle.Stderr();
    std::string err = holder.Stderr();
    EXPECT_EQ(err.find("X11"), std::string::npos) << "it left the portal:\n" << err;
    EXPECT_NE(err.find("tarvok --toggle"), std::string::npos) << "the portal way's hint is missing:\n" << err;
    holder.Signal(SIGTERM);
    EXPECT_TRUE(holder.WaitExit(5000));
    bus.Signal(SIGTERM);
    bus.WaitExit(5000);
    system(("rm -rf " + dir).c_str());
}

// KDE's backend answers Start with 2 for a moment after the bus started
// it: a first start that meets that asks again rather than hand over.
TEST_F(WaylandTest, PortalThatCannotYetStartIsAskedAgain)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    std::string onBus = StartStandinPortal(bus, standin, {"--fail-starts=2"});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000)) << holder.Stderr();
    lx::Process toggle;
    ASSERT_TRUE(toggle.Start({HolderPath(), "--toggle"}, {onBus}));
    EXPECT_TRUE(RanOk(toggle)) << toggle.Stderr();
    std::string line;
    EXPECT_TRUE(standin.WaitForLine("button", &line, 5000)) << "no button through the portal: " << holder.Stderr();
    EXPECT_EQ(line, "button 272 1");
    int nStarts = 0;
    for (const std::string& l : standin.Lines())
        nStarts += l == "start";
    EXPECT_EQ(nStarts, 3);
    EXPECT_EQ(holder.Stderr().find("X11"), std::string::npos) << holder.Stderr();
}

// --portal insists: without remote desktop it says why and ends.
TEST_F(WaylandTest, PortalOptionWithoutRemoteDesktopSaysWhy)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    std::string onBus = StartStandinPortal(bus, standin, {"--without-remote-desktop"});
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    ASSERT_TRUE(holder.Start({HolderPath(), "--portal"}, {onBus, "NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(holder.WaitExit(10000)) << "tarvok --portal went on without a remote desktop";
    EXPECT_TRUE(WIFEXITED(holder.Status()) && WEXITSTATUS(holder.Status()) == 1) << "status " << holder.Status();
    std::string err = holder.Stderr();
    EXPECT_EQ(err, "tarvok: the desktop portal offers no remote desktop, which tarvok needs to press the button\n");
}

TEST_F(WaylandTest, PortalOptionHolds)
{
    SKIP_UNLESS_TARVOK();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder, {"--portal"}));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    ASSERT_TRUE(AltVAndWait(game, 2));
    EXPECT_EQ(game.Pattern(), "DU");
}

// A second copy that joined the first's shortcut session would toggle on
// the same Alt+V too, let go of the button when it ends, and take Alt+V
// away from the first.
TEST_F(WaylandTest, SecondCopyLeavesAltVWithTheFirst)
{
    SKIP_UNLESS_TARVOK();
    lx::Process first, second;
    Game game;
    ASSERT_TRUE(StartHolder(first));
    ASSERT_TRUE(second.Start({HolderPath()}, {"NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(WaitForWindow("提示", 10000)) << "no message from the second copy; windows:"
                                               << ::testing::PrintToString(WindowCaptions());
    ASSERT_TRUE(CloseWindow("提示"));
    // It opens anyway: two Tarvok windows (KWin numbers the second).
    lx::SleepMs(500);
    int nWindows = 0;
    for (const std::string& caption : WindowCaptions())
        nWindows += caption.compare(0, 6, "Tarvok") == 0;
    EXPECT_EQ(nWindows, 2) << ::testing::PrintToString(WindowCaptions());
    EXPECT_TRUE(second.Running());
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    ASSERT_TRUE(AltVAndWait(game, 1));
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "D");
    // The second copy held nothing, so its end lets nothing go, and the
    // first still has Alt+V.
    ASSERT_TRUE(second.Signal(SIGTERM));
    ASSERT_TRUE(second.WaitExit(5000));
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "D") << "after the second copy ended";
    ASSERT_TRUE(AltVAndWait(game, 2));
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "DU") << "Alt+V after the second copy ended";
}

TEST_F(WaylandTest, ToggleOptionTogglesTheRunningCopy)
{
    SKIP_UNLESS_TARVOK();
    lx::Process holder;
    Game game;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_TRUE(StartGame(game, kWaylandClient));
    for (size_t n = 1; n <= 2; ++n) {
        lx::Process toggle;
        ASSERT_TRUE(toggle.Start({HolderPath(), "--toggle"}));
        EXPECT_TRUE(RanOk(toggle)) << toggle.Stderr();
        EXPECT_TRUE(game.WaitForButtons(n, 5000));
    }
    WaitForQuiet(game, 500);
    EXPECT_EQ(game.Pattern(), "DU");
}

TEST_F(WaylandTest, ToggleOptionWithoutARunningCopySaysSo)
{
    SKIP_UNLESS_TARVOK();
    lx::Process toggle;
    ASSERT_TRUE(toggle.Start({HolderPath(), "--toggle"}));
    ASSERT_TRUE(toggle.WaitExit(10000));
    EXPECT_TRUE(WIFEXITED(toggle.Status()) && WEXITSTATUS(toggle.Status()) == 1) << "status " << toggle.Status();
    std::string err = toggle.Stderr();
    EXPECT_EQ(err.compare(0, 8, "tarvok: "), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// On a desktop whose portal has RemoteDesktop but no GlobalShortcuts (a
// stand-in portal on a bus of this test's own: KDE's has both), Alt+V
// cannot reach tarvok: --toggle is the way, and the button goes through
// that portal's RemoteDesktop.
TEST_F(WaylandTest, ToggleOptionWhereThePortalHasNoShortcuts)
{
    SKIP_UNLESS_TARVOK();
    lx::Process bus, standin, holder;
    std::string onBus = StartStandinPortal(bus, standin);
    ASSERT_NE(onBus, "") << bus.Stderr() << standin.Stderr();
    ASSERT_TRUE(holder.Start({HolderPath()}, {onBus, "NO_AT_BRIDGE=1"}));
    ASSERT_TRUE(standin.WaitForLine("start", nullptr, 10000)) << "tarvok started no remote desktop session: "
                                                               << holder.Stderr();
    ASSERT_TRUE(WaitForWindow("Tarvok", 10000));
    std::string line;
    for (const char* pszState : {"1", "0"}) {
        lx::Process toggle;
        ASSERT_TRUE(toggle.Start({HolderPath(), "--toggle"}, {onBus}));
        EXPECT_TRUE(RanOk(toggle)) << toggle.Stderr();
        EXPECT_TRUE(standin.WaitForLine("button", &line, 5000));
        EXPECT_EQ(line, std::string("button 272 ") + pszState);
    }
    holder.Signal(SIGTERM);
    EXPECT_TRUE(holder.WaitExit(5000));
    standin.Drain(300, 1000);
    int nButtons = 0;
    for (const std::string& l : standin.Lines())
        nButtons += l.compare(0, 6, "button") == 0;
    EXPECT_EQ(nButtons, 2) << "a button call after the release, with nothing held";
}

}  // namespace
