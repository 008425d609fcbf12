// gnome_desktop.h - what the GNOME tests need from the headless GNOME Shell
// session they run in (tools/sessions/gnome.sh starts it): keys and pointer
// through mutter's own remote-desktop API, which asks nobody; the shell's
// window list; the portals, started and killed by the driver; the user's
// custom shortcuts.
#pragma once

#include <gio/gio.h>

#include "bus.h"
#include <sys/types.h>

#include <string>
#include <vector>

namespace gn {

// evdev codes (linux/input-event-codes.h).
enum : int
{
    kKeyEsc = 1,
    kKeyEnter = 28,
    kKeyAlt = 56,
    kKeyA = 30,
    kKeyS = 31,
    kKeyI = 23,
    kKeyC = 46,
    kKeyV = 47,
    kBtnLeft = 272,
};

// A session of mutter's org.gnome.Mutter.RemoteDesktop: the seat's keyboard
// and pointer for the whole run.  Mutter shares one pointer between all
// its input sessions, the portal's included.
class MutterInput
{
public:
    MutterInput() = default;
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;
    ~MutterInput();

    // "" on success, else what went wrong.
    std::string Open();
    void Key(int nCode, bool bDown);
    // Presses the keys in order, then lets them go in reverse order.
    void Chord(const std::vector<int>& codes);
    void AltV() { Chord({kKeyAlt, kKeyV}); }
    void Button(int nCode, bool bDown);
    void Move(double dx, double dy);

private:
    void Notify(const char* pszMethod, GVariant* pParams);
    std::string m_session;
};

// A window as GNOME Shell lists it.
struct Window
{
    std::string title;
    std::string appId;       // the desktop file GNOME matched it to, or ""
    std::string wmClass;     // the Wayland app_id or the X class
    bool bFocus = false;
};
std::vector<Window> Windows();
// Saves what the screen shows as a PNG FILE; false if the shell would not.
bool Screenshot(const std::string& file);
// The titles, for failure messages.
std::string Titles();
// How many windows have that title.
int CountWindows(const std::string& title);
// True once N windows with TITLE show (false after TIMEOUT_MS).
bool WaitForWindows(const std::string& title, int n, int nTimeoutMs);
bool WaitForWindow(const std::string& title, int nTimeoutMs);
// True once no window with TITLE shows.
bool WaitForNoWindow(const std::string& title, int nTimeoutMs);
// True once the window with TITLE has the focus.
bool WaitForFocus(const std::string& title, int nTimeoutMs);

// The portal and its GNOME backend, as the session would start them
// (GNOME_PORTALS_START); "" or what went wrong.
std::string StartPortals();
// Kills both (SIGKILL, as a crash would), waits until they are off the
// bus, and starts them again; "" or what went wrong.
std::string RestartPortals();

// Puts tarvok's desktop file (SOURCE/linux/org.tarvok.Tarvok.desktop, run
// as PROGRAM) where its package puts it, in the session's data folder, so
// that the portal gives it its app ID; before the portal starts, which
// watches only folders that exist then.  The path, or "" if it failed.
std::string InstallDesktopFile(const std::string& source, const std::string& program);

// Approves whichever of GNOME's two first-start questions shows, as a user
// would from the keyboard: "Remote Desktop" (Alt+I allows interaction,
// Alt+S shares) and "Add Keyboard Shortcuts" (Alt+A).  True if one showed.
bool ApproveDialogs(MutterInput& input);

// The process that owns NAME on the session bus, or 0.
using wl::NameOwnerPid;

// A GNOME custom shortcut (Settings, Keyboard, Custom Shortcuts) that runs
// COMMAND on BINDING ("<Alt>v"), or none with an empty COMMAND; "" or the
// error.
std::string SetCustomShortcut(const std::string& binding, const std::string& command);

}  // namespace gn
