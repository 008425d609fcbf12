// fixture.cpp - the holder, the game-like clients and the driver's input,
// and the entry point: one RemoteDesktop session for the whole run.

#include "fixture.h"

#include <locale.h>
#include <stdlib.h>

namespace wl {

RemoteInput& Input()
{
    static RemoteInput input;
    return input;
}

// Starts a session bus of the test's own and the stand-in portal on it
// (STANDIN_ARGS after its path); returns the environment entry that puts a
// program on that bus, or "" if either did not start.
std::string StartStandinPortal(lx::Process& bus, lx::Process& standin, const std::vector<std::string>& standinArgs)
{
    std::string address;
    if (!bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) || !bus.ReadLine(address, 5000))
        return "";
    std::string onBus = "DBUS_SESSION_BUS_ADDRESS=" + address;
    std::vector<std::string> argv = {"/usr/bin/python3", lx::Env("TARVOK_SOURCE") + "/tests/wayland/standin_portal.py"};
    argv.insert(argv.end(), standinArgs.begin(), standinArgs.end());
    if (!standin.Start(argv, {onBus}) || !standin.WaitForLine("ready", nullptr, 10000))
        return "";
    return onBus;
}

std::string HolderPath() { return lx::Env("TARVOK_HOLDER"); }

bool HolderIsTarvok()
{
    std::string path = HolderPath();
    return path.substr(path.rfind('/') + 1) != "reference_portal";
}

std::string X11ReferencePath() { return lx::BuildDir() + "/reference_x11"; }

}  // namespace wl

using namespace wl;

void WaylandTest::SetUp()
{
    // A holder that a test killed may have left the button down (every
    // RemoteDesktop session shares KWin's one virtual device), and Alt+V
    // must be free again before the next holder asks for it.
    Input().Button(kBtnLeft, false);
    ASSERT_TRUE(WaitForNoToggleShortcut(5000)) << "a holder from an earlier test still holds Alt+V";
}

void WaylandTest::TearDown() { Input().Button(kBtnLeft, false); }

bool WaylandTest::StartHolder(lx::Process& holder, const std::vector<std::string>& args, const std::string& path)
{
    m_pHolder = &holder;
    std::vector<std::string> argv = {path.empty() ? HolderPath() : path};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!holder.Start(argv, {"NO_AT_BRIDGE=1"}))
        return false;
    if (!WaitForToggleShortcut(10000)) {
        ADD_FAILURE() << argv[0] << " did not take Alt+V; its errors: " << holder.Stderr();
        return false;
    }
    if (HolderIsTarvok() && path.empty() && !WaitForWindow("Tarvok", 10000)) {
        ADD_FAILURE() << "tarvok's window did not show";
        return false;
    }
    return true;
}

bool WaylandTest::StartGame(Game& game, const ClientKind& kind)
{
    std::string error = game.StartUnderPointer(kind, [] {
        Input().Move(1, 0);
        Input().Move(-1, 0);
    });
    if (!error.empty())
        ADD_FAILURE() << error;
    return error.empty();
}

bool WaylandTest::AltVAndWait(Game& game, size_t n)
{
    Input().AltV();
    bool bSeen = game.WaitForButtons(n, 5000);
    if (!bSeen)
        ADD_FAILURE() << "Alt+V gave no button event " << n << "; the game saw:" << game.Log() << HolderLog();
    return bSeen;
}

std::string WaylandTest::HolderLog()
{
    if (!m_pHolder)
        return "";
    m_pHolder->Drain(50, 200);
    std::string s = "\nthe holder said:";
    for (const std::string& line : m_pHolder->Lines())
        s += "\n  " + line;
    return s + "\nand on stderr:\n" + m_pHolder->Stderr();
}

void WaylandTest::WaitForQuiet(Game& game, int nQuietMs)
{
    std::string line;
    while (game.Process().ReadLine(line, nQuietMs)) {
    }
}

namespace {

class InputEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(HolderPath().empty()) << "TARVOK_HOLDER is not set";
        ASSERT_FALSE(lx::Env("WAYLAND_DISPLAY").empty()) << "not in a Wayland session";
        std::string error = Input().Open();
        ASSERT_EQ(error, "") << "the driver's RemoteDesktop session";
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
