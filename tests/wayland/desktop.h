// desktop.h - what the Wayland tests need from the headless KDE session
// they run in (tests/wayland/run_wayland.sh starts it): keys and pointer
// motion through a RemoteDesktop session of the driver's own, so that KWin
// sees real input; KWin's shortcut service; windows through KWin scripts.
#pragma once

#include <gio/gio.h>

#include "bus.h"
#include <sys/types.h>

#include <string>
#include <vector>

namespace wl {

// evdev codes (linux/input-event-codes.h).
enum : int
{
    kKeyEsc = 1,
    kKeyEnter = 28,
    kKeyCtrl = 29,
    kKeyShift = 42,
    kKeyAlt = 56,
    kKeyV = 47,
    kBtnLeft = 272,
};

// A RemoteDesktop session with a keyboard and a pointer.  KWin feeds every
// such session through one virtual device, so this one can also release a
// button that another session left down.
class RemoteInput
{
public:
    RemoteInput() = default;
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;
    ~RemoteInput();

    // Opens the session; "" on success, else what went wrong.  The portal's
    // KDE backend answers Start with 2 until it has seen the outputs (just
    // after it was started on demand), so this tries again for a while.
    std::string Open();
    // Opens a new session in place of one the portal took with it when it
    // died.
    std::string Reopen();
    void Key(int nCode, bool bDown);
    // Presses the keys in order, then lets them go in reverse order.
    void Chord(const std::vector<int>& codes);
    void AltV() { Chord({kKeyAlt, kKeyV}); }
    void Button(int nCode, bool bDown);
    void Move(double dx, double dy);

private:
    GDBusConnection* m_pBus = nullptr;
    std::string m_session;
};

// The result of a portal call that answers through a Request: "" and the
// results, or what went wrong.  TOKEN names the request.
std::string PortalRequest(GDBusConnection* pBus, const char* pszInterface, const char* pszMethod,
                          GVariant* pParams, const std::string& token, GVariant** ppResults);

// KWin's shortcut service: the components (beside KWin's own) that hold a
// shortcut named "toggle", active or not.
struct ShortcutOwner
{
    std::string component;
    bool bActive = false;
};
std::vector<ShortcutOwner> ToggleOwners();
// True once some component holds an active "toggle" (false after TIMEOUT_MS).
bool WaitForToggleShortcut(int nTimeoutMs);
// True once no component holds an active "toggle".
bool WaitForNoToggleShortcut(int nTimeoutMs);
// Drops what COMPONENT registered with the shortcut service and no longer
// holds active (its cleanUp); "" or the error.
std::string CleanUpShortcuts(const std::string& component);

// The version the portal reports for RemoteDesktop (0 if it has none):
// 1 on KDE 5.27, 2 (restore tokens) on KDE 6.
guint32 RemoteDesktopVersion();
// Grants or takes back the permission store's standing approval of remote
// control that KDE 6's portal backend checks before it asks the user
// (the session starter grants it); "" or the error.
std::string SetRemoteControlApproved(bool bApproved);
// The keys (Qt key codes with modifiers, e.g. Alt+V = 0x08000056) of every
// active "toggle" entry in KWin's shortcut service.
std::vector<int> ActiveToggleKeys();

// The portal's KDE backend keeps one object a session, at the session's
// handle: /org/freedesktop/portal/desktop/session/SENDER/TOKEN.  The
// handles of every session it keeps for others than this driver.
std::vector<std::string> BackendSessions();
// Closes a session from the backend's side, as the desktop does when it
// ends one (the portal then tells its owner Closed); "" or the error.
std::string CloseFromBackend(const std::string& handle);

// Loads the JavaScript in FILE into KWin as script NAME and asks KWin to run
// it; it stays loaded, and its handlers of KWin's signals with it, until
// UnloadKWinScript(NAME).  False if KWin would not load it.
bool LoadKWinScript(const std::string& file, const std::string& name);
void UnloadKWinScript(const std::string& name);
// Runs JavaScript in KWin (its scripting API) and returns what it print()ed
// (the lines KWin writes to KWIN_LOG, without the "js: " prefix).
std::vector<std::string> RunKWinScript(const std::string& code);
// The captions of the windows KWin manages, as "caption" lines.
std::vector<std::string> WindowCaptions();
// True once a window with caption CAPTION exists (false after TIMEOUT_MS).
bool WaitForWindow(const std::string& caption, int nTimeoutMs);
// Closes the window with that caption as its close button would.
bool CloseWindow(const std::string& caption);
// Closes every message box (a window that is modal, a dialog or transient
// for another; GTK 3 on Wayland shows KWin 5.27 only the last); their
// captions.
std::vector<std::string> CloseDialogs();
// Gives that window the keyboard focus and raises it.
bool ActivateWindow(const std::string& caption);

// Kills the desktop's portal and its KDE backend (SIGKILL, as a crash
// would), waits until both are off the bus, and starts them again as the
// session did, backend first; then reopens INPUT, which died with it.  "" or what went wrong.
std::string RestartPortals(RemoteInput& input);

}  // namespace wl
