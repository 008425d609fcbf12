// `tarvok --toggle` presses and releases through the copy already running,
// over the session bus; with no copy running it says so and exits 1.  The
// tests' run has no session bus: each test here starts a private one.
// tarvok takes its name there just after its window shows.

#include "fixture.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

namespace {

using namespace lx;

class ToggleTest : public TarvokTest
{
protected:
    void SetUp() override
    {
        TarvokTest::SetUp();
        ASSERT_TRUE(m_bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address"}));
        std::string address;
        ASSERT_TRUE(m_bus.ReadLine(address, 10000)) << "dbus-daemon gave no address: " << m_bus.Stderr();
        m_env = {"DBUS_SESSION_BUS_ADDRESS=" + address};
        m_address = address;
    }

    // Waits until tarvok has its name on the private bus; false after 5 s.
    bool WaitForName()
    {
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus)
            return false;
        bool owned = false;
        for (long long deadline = NowMs() + 5000; !owned && NowMs() < deadline; SleepMs(10)) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.tarvok.Tarvok"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (reply) {
                gboolean has = FALSE;
                g_variant_get(reply, "(b)", &has);
                owned = has;
                g_variant_unref(reply);
            }
        }
        g_object_unref(bus);
        return owned;
    }

    // Runs `tarvok --toggle` on the private bus; its wait status.
    int Toggle(Process& toggle)
    {
        EXPECT_TRUE(toggle.Start({TarvokBin(), "--toggle"}, m_env));
        EXPECT_TRUE(toggle.WaitExit(10000)) << "tarvok --toggle did not end";
        return toggle.Status();
    }

    Process m_bus;
    std::string m_address;
    std::vector<std::string> m_env;
};

TEST_F(ToggleTest, PressesThenReleasesThroughTheRunningCopy)
{
    Process game;
    ASSERT_TRUE(game.Start({BuildDir() + "/game_x11", "--geometry", "300x200+20+20"}));
    ASSERT_TRUE(game.WaitForLine("ready", nullptr, 10000)) << "game_x11 did not open";
    X().MoveTo(120, 120);
    Process tarvok;
    ASSERT_NE(Start(tarvok, m_env), kNoWindow);
    ASSERT_TRUE(WaitForName()) << "tarvok took no name on the bus";

    Process first;
    EXPECT_EQ(Toggle(first), 0) << first.Stderr();
    ASSERT_TRUE(Watch().WaitForButtons(1, 5000)) << "the first --toggle pressed nothing";
    EXPECT_TRUE(X().PointerMask() & Button1Mask);
    EXPECT_TRUE(game.WaitForLine("core press", nullptr, 3000)) << "the game did not see the press";

    Process second;
    EXPECT_EQ(Toggle(second), 0) << second.Stderr();
    ASSERT_TRUE(Watch().WaitForButtons(2, 5000)) << "the second --toggle released nothing";
    EXPECT_TRUE(game.WaitForLine("core release", nullptr, 3000)) << "the game did not see the release";
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "DU");
    EXPECT_FALSE(X().PointerMask() & Button1Mask);
}

// Each Alt+V a desktop binds to `tarvok --toggle` starts the program anew:
// it must load GIO alone, neither GTK nor the rest of tarvok.  The dynamic
// linker's own list of what it loads says so.
TEST_F(ToggleTest, LoadsNeitherGtkNorTheDesktopPart)
{
    Process tarvok;
    ASSERT_NE(Start(tarvok, m_env), kNoWindow);
    ASSERT_TRUE(WaitForName()) << "tarvok took no name on the bus";

    std::vector<std::string> env = m_env;
    env.push_back("LD_DEBUG=files");
    Process toggle;
    ASSERT_TRUE(toggle.Start({TarvokBin(), "--toggle"}, env));
    ASSERT_TRUE(toggle.WaitExit(10000)) << "tarvok --toggle did not end";
    EXPECT_EQ(toggle.Status(), 0) << toggle.Stderr();
    const std::string& loaded = toggle.Stderr();
    ASSERT_NE(loaded.find("libgio-2.0.so"), std::string::npos) << "no list of what was loaded: " << loaded;
    EXPECT_EQ(loaded.find("libgtk-3.so"), std::string::npos) << "--toggle loaded GTK";
    EXPECT_EQ(loaded.find("tarvok-desktop.so"), std::string::npos) << "--toggle loaded the desktop part";
    ASSERT_TRUE(Watch().WaitForButtons(1, 5000)) << "the --toggle pressed nothing";
}

// The program without its desktop part (a broken install): it says what
// is missing and exits 1, and --toggle still reaches a running copy.  It
// looks for the part only where it is itself: a file of that name where
// the environment points the loader is not taken.
TEST_F(ToggleTest, WithoutItsDesktopPartSaysSo)
{
    gchar* dir = g_dir_make_tmp("tarvok-alone-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    gchar* decoys = g_dir_make_tmp("tarvok-decoy-XXXXXX", nullptr);
    ASSERT_NE(decoys, nullptr);
    std::string decoy = std::string(decoys) + "/tarvok-desktop.so";
    ASSERT_TRUE(g_file_set_contents(decoy.c_str(), "not a library", -1, nullptr));
    std::string alone = std::string(dir) + "/tarvok";
    gchar* program = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(TarvokBin().c_str(), &program, &length, nullptr));
    ASSERT_TRUE(g_file_set_contents(alone.c_str(), program, length, nullptr));
    g_free(program);
    ASSERT_EQ(g_chmod(alone.c_str(), 0755), 0);

    Process broken;
    std::vector<std::string> env = m_env;
    env.push_back(std::string("LD_LIBRARY_PATH=") + decoys);
    ASSERT_TRUE(broken.Start({alone}, env));
    ASSERT_TRUE(broken.WaitExit(10000)) << "tarvok without its desktop part did not end";
    EXPECT_TRUE(WIFEXITED(broken.Status()) && WEXITSTATUS(broken.Status()) == 1) << broken.Status();
    EXPECT_NE(broken.Stderr().find("cannot load its desktop part: no tarvok-desktop.so in"), std::string::npos)
        << broken.Stderr();
    g_unlink(decoy.c_str());
    g_rmdir(decoys);
    g_free(decoys);

    Process tarvok;
    ASSERT_NE(Start(tarvok, m_env), kNoWindow);
    ASSERT_TRUE(WaitForName()) << "tarvok took no name on the bus";
    Process toggle;
    ASSERT_TRUE(toggle.Start({alone, "--toggle"}, m_env));
    ASSERT_TRUE(toggle.WaitExit(10000));
    EXPECT_EQ(toggle.Status(), 0) << toggle.Stderr();
    EXPECT_TRUE(Watch().WaitForButtons(1, 5000)) << "the --toggle pressed nothing";
    g_unlink(alone.c_str());
    g_rmdir(dir);
    g_free(dir);
}

TEST_F(ToggleTest, WithNoCopyRunningSaysSoAndExitsOne)
{
    Process toggle;
    int status = Toggle(toggle);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_NE(toggle.Stderr().find("tarvok is not running"), std::string::npos) << toggle.Stderr();
    Watch().WaitForQuiet(300);
    EXPECT_EQ(Watch().Pattern(), "");
}

}  // namespace

namespace {

// With no session bus, tarvok starts none: GIO would autolaunch one tied to
// the X display (dbus-launch, which claims a selection there) and it would
// outlive tarvok.  --toggle then says there is nothing to toggle.
TEST_F(TarvokTest, WithNoSessionBusStartsNone)
{
    gchar* text = nullptr;
    if (!g_file_get_contents("/etc/machine-id", &text, nullptr, nullptr))
        GTEST_SKIP() << "no /etc/machine-id, which names dbus-launch's selection";
    std::string machineId = g_strstrip(text);
    g_free(text);
    std::string selection = "_DBUS_SESSION_BUS_SELECTION_" + std::string(g_get_user_name()) + "_" + machineId;

    gchar* runtime = g_dir_make_tmp("tarvok-runtime-XXXXXX", nullptr);
    ASSERT_NE(runtime, nullptr);
    const std::vector<std::string> env = {"-DBUS_SESSION_BUS_ADDRESS", std::string("XDG_RUNTIME_DIR=") + runtime};
    Process tarvok;
    ASSERT_NE(Start(tarvok, env), kNoWindow);
    Process toggle;
    ASSERT_TRUE(toggle.Start({TarvokBin(), "--toggle"}, env));
    ASSERT_TRUE(toggle.WaitExit(10000));
    EXPECT_TRUE(WIFEXITED(toggle.Status()) && WEXITSTATUS(toggle.Status()) == 1) << toggle.Status();
    EXPECT_NE(toggle.Stderr().find("no session bus"), std::string::npos) << toggle.Stderr();
    EXPECT_EQ(XGetSelectionOwner(X().Dpy(), X().GetAtom(selection.c_str())), Window(0))
        << "a session bus was started on the display";
    g_rmdir(runtime);
    g_free(runtime);
}

}  // namespace
