// gnome_desktop.cpp - mutter's input API, GNOME Shell's window list, the
// portals and the custom shortcuts, over GIO's D-Bus.

#include "gnome_desktop.h"
#include "bus.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace gn {

using wl::Call;
using wl::NowMs;
using wl::SessionBus;

namespace {

// Drives the GNOME session over D-Bus for the tests: input goes through a mutter remote-desktop
// session, and window state comes back from the shell's window list. Open has to succeed before
// key, button or motion calls, since they are sent to the session path it stores, which the
// destructor also uses to stop the session. The waiting functions hold no state; they poll a new
// window list about every 50 ms until a deadline. The portal, desktop-file and shortcut helpers
// act on processes and user settings instead, and mostly report failure as text, with "" for
// success.
const char kMutter[] = "org.gnome.Mutter.RemoteDesktop";

}  // namespace

// --- MutterInput -----------------------------------------------------------------

MutterInput::~MutterInput()
{
    // Open stores the path before it calls Start, so a session that was created but failed to
    // start is still stopped here.
    if (m_session.empty())
        return;
    if (GVariant* pReply = Call(kMutter, m_session, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr))
        g_variant_unref(pReply);
}

std::string MutterInput::Open()
{
    if (!SessionBus())
        return "no session bus";
    std::string error;
    GVariant* pReply = Call(kMutter, "/org/gnome/Mutter/RemoteDesktop", kMutter, "CreateSession", nullptr, &error);
    if (!pReply)
        return "CreateSession: " + error;
    const char* pszPath;
    // "&o" borrows the path from the reply, so it must be copied into m_session before the reply
    // is released.
    g_variant_get(pReply, "(&o)", &pszPath);
    m_session = pszPath;
    g_variant_unref(pReply);
    pReply = Call(kMutter, m_session, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, &error);
    if (!pReply)
        return "Start: " + error;
    g_variant_unref(pReply);
    return "";
}

// A failed call is only logged to stderr; the caller learns of it by the input having no effect.
void MutterInput::Notify(const char* pszMethod, GVariant* pParams)
{
    std::string error;
    GVariant* pReply = Call(kMutter, m_session, "org.gnome.Mutter.RemoteDesktop.Session", pszMethod, pParams, &error);
    if (pReply)
        g_variant_unref(pReply);
    else
        fprintf(stderr, "gnome: %s: %s\n", pszMethod, error.c_str());
}

void MutterInput::Key(int nCode, bool bDown)
{
    // The key code travels unsigned ("u") but a button code signed ("i"); the casts matter because
    // g_variant_new is variadic and reads each argument by its format letter.
    Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", guint32(nCode), gboolean(bDown)));
}

// For Alt+V, codes {56, 47}, this sends 56 down, 47 down, 47 up, 56 up, so the modifier is held
// for the whole of the V press.
void MutterInput::Chord(const std::vector<int>& codes)
{
    for (int code : codes)
        Key(code, true);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        Key(*it, false);
}

void MutterInput::Button(int nCode, bool bDown)
{
    Notify("NotifyPointerButton", g_variant_new("(ib)", nCode, gboolean(bDown)));
}

void MutterInput::Move(double dx, double dy)
{
    Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

// --- The window list -------------------------------------------------------------

namespace {

// The shell answers some calls only from some callers, the GTK portal
// backend among them; the session does not run that backend, so the
// driver is it for the moment of the call.
GVariant* CallAsPortalBackend(const char* pszName, const char* pszPath, const char* pszInterface,
                              const char* pszMethod, GVariant* pParams)
{
    const char kAllowed[] = "org.freedesktop.impl.portal.desktop.gtk";
    GVariant* pOwned = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                            g_variant_new("(su)", kAllowed, 4u /* do not queue */));
    if (!pOwned)
        return nullptr;
    g_variant_unref(pOwned);
    std::string error;
    GVariant* pReply = Call(pszName, pszPath, pszInterface, pszMethod, pParams, &error);
    // The name is given back whether or not the call worked, so the driver does not go on posing
    // as the backend.
    if (GVariant* pReleased = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", kAllowed)))
        g_variant_unref(pReleased);
    if (!pReply)
        fprintf(stderr, "gnome: %s: %s\n", pszMethod, error.c_str());
    return pReply;
}

}  // namespace

bool Screenshot(const std::string& file)
{
    // The two FALSE arguments leave out the mouse pointer and the flash.
    GVariant* pReply = CallAsPortalBackend("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                           "org.gnome.Shell.Screenshot", "Screenshot",
                                           g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
    if (pReply)
        g_variant_unref(pReply);
    return pReply != nullptr;
}

// An empty list means either no windows or a call that failed; the failure shows only on stderr.
std::vector<Window> Windows()
{
    std::vector<Window> windows;
    GVariant* pReply = CallAsPortalBackend("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                                           "org.gnome.Shell.Introspect", "GetWindows", nullptr);
    if (!pReply)
        return windows;
    GVariantIter* pIter;
    guint64 id;
    GVariant* pProps;
    g_variant_get(pReply, "(a{ta{sv}})", &pIter);
    // g_variant_iter_loop releases pProps itself before the next round, so it is not released
    // here, and leaving the loop early would leak it. The "&s" strings below point into pProps and
    // are copied into w for the same reason. A missing property leaves its field at the default.
    while (g_variant_iter_loop(pIter, "{t@a{sv}}", &id, &pProps)) {
        Window w;
        const char* psz = nullptr;
        if (g_variant_lookup(pProps, "title", "&s", &psz))
            w.title = psz;
        if (g_variant_lookup(pProps, "app-id", "&s", &psz))
            w.appId = psz;
        if (g_variant_lookup(pProps, "wm-class", "&s", &psz))
            w.wmClass = psz;
        // The lookup writes a gboolean, which is an int, so it cannot write straight into the bool
        // field.
        gboolean bFocus = FALSE;
        g_variant_lookup(pProps, "has-focus", "b", &bFocus);
        w.bFocus = bFocus;
        windows.push_back(w);
    }
    g_variant_iter_free(pIter);
    g_variant_unref(pReply);
    return windows;
}

// Two windows might give ["Tarvok" (focused), "Remote Desktop"], and no windows give [].
std::string Titles()
{
    std::string s;
    for (const Window& w : Windows())
        s += (s.empty() ? "" : ", ") + ("\"" + w.title + "\"") + (w.bFocus ? " (focused)" : "");
    return "[" + s + "]";
}

int CountWindows(const std::string& title)
{
    int n = 0;
    for (const Window& w : Windows())
        n += w.title == title;
    return n;
}

// Succeeds on N or more windows, not exactly N. The count is taken before the deadline is checked,
// so a window already there is found even with a zero timeout.
bool WaitForWindows(const std::string& title, int n, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs; CountWindows(title) < n; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

bool WaitForWindow(const std::string& title, int nTimeoutMs) { return WaitForWindows(title, 1, nTimeoutMs); }

bool WaitForNoWindow(const std::string& title, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs; CountWindows(title) > 0; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

// Title and focus must belong to the same window; with duplicate titles, any one of them having
// the focus is enough.
bool WaitForFocus(const std::string& title, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs;; usleep(50 * 1000)) {
        for (const Window& w : Windows())
            if (w.title == title && w.bFocus)
                return true;
        if (NowMs() > deadline)
            return false;
    }
}

// --- The portals ------------------------------------------------------------------

std::string StartPortals()
{
    const char* pszScript = getenv("GNOME_PORTALS_START");
    if (!pszScript)
        return "GNOME_PORTALS_START is not set: not in the GNOME session";
    // system() waits for the script to end, and any nonzero status counts as failure.
    if (system(pszScript) != 0)
        return std::string(pszScript) + " failed";
    return "";
}

std::string RestartPortals()
{
    const char kPortal[] = "org.freedesktop.portal.Desktop", kBackend[] = "org.freedesktop.impl.portal.desktop.gnome";
    pid_t portal = NameOwnerPid(kPortal), backend = NameOwnerPid(kBackend);
    // Stopping at 0 matters beyond the message: kill() with pid 0 would signal the driver's own
    // process group.
    if (!portal || !backend)
        return "the portal or its GNOME backend is not running";
    kill(portal, SIGKILL);
    kill(backend, SIGKILL);
    // Compares with the old pids instead of waiting for 0, so a replacement that has already taken
    // a name also ends the wait.
    for (long long deadline = NowMs() + 5000; NameOwnerPid(kPortal) == portal || NameOwnerPid(kBackend) == backend;
         usleep(20 * 1000))
        if (NowMs() > deadline)
            return "the killed portal is still on the bus";
    return StartPortals();
}

std::string InstallDesktopFile(const std::string& source, const std::string& program)
{
    std::string dir = std::string(g_get_user_data_dir()) + "/applications";
    std::string file = dir + "/org.tarvok.Tarvok.desktop";
    g_mkdir_with_parents(dir.c_str(), 0700);
    std::ifstream in(source + "/linux/org.tarvok.Tarvok.desktop");
    std::ofstream out(file);
    // GLib takes a desktop file only if its program is there.
    for (std::string line; std::getline(in, line);)
        out << (line == "Exec=tarvok" ? "Exec=" + program : line) << "\n";
    out.close();
    // Closing first flushes the output, so a late write error shows in out. A source that could
    // not be opened never reaches eof and so gives "" too.
    return in.eof() && out ? file : "";
}

bool ApproveDialogs(MutterInput& input)
{
    // Chords come from one look at the window list, so one call answers one dialog; if both show,
    // the later one in the list wins.
    std::vector<std::vector<int>> chords;
    for (const Window& w : Windows()) {
        if (w.title == "Remote Desktop")
            chords = {{kKeyAlt, kKeyI}, {kKeyAlt, kKeyS}};
        else if (w.title == "Add Keyboard Shortcuts")
            chords = {{kKeyAlt, kKeyA}};
    }
    if (chords.empty())
        return false;
    usleep(300 * 1000);     // it has the keyboard
    for (const std::vector<int>& chord : chords) {
        input.Chord(chord);
        // Gives the dialog time to act on each chord before the next. True means the keys were
        // sent, not that the dialog has closed.
        usleep(200 * 1000);
    }
    return true;
}

// --- Custom shortcuts --------------------------------------------------------------

std::string SetCustomShortcut(const std::string& binding, const std::string& command)
{
    const char kPath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
    const char kSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
    // The list is written whole: a command makes custom0 its sole entry, and an empty command
    // leaves it empty.
    std::string list = command.empty() ? "[]" : std::string("['") + kPath + "']";
    // The list comes last, so that the entry already has its name, command and binding when the
    // list points to it. The entry's schema needs its path after the colon because it can exist at
    // many paths.
    std::vector<std::vector<std::string>> settings = {
        {kSchema + std::string(".custom-keybinding:") + kPath, "name", "tarvok"},
        {kSchema + std::string(".custom-keybinding:") + kPath, "command", command},
        {kSchema + std::string(".custom-keybinding:") + kPath, "binding", binding},
        {kSchema, "custom-keybindings", list},
    };
    for (const auto& s : settings) {
        // No shell is involved, so "<Alt>v" and commands with spaces need no quoting.
        const char* argv[] = {"gsettings", "set", s[0].c_str(), s[1].c_str(), s[2].c_str(), nullptr};
        gint nStatus = 0;
        GError* pError = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                          nullptr, &nStatus, &pError)) {
            std::string why = pError->message;
            g_error_free(pError);
            return why;
        }
        // The spawn succeeding only means gsettings ran; its exit status is checked separately.
        // The first failure ends the loop and leaves earlier settings written.
        if (!g_spawn_check_wait_status(nStatus, nullptr))
            return "gsettings set " + s[0] + " " + s[1] + " failed";
    }
    return "";
}

}  // namespace gn
