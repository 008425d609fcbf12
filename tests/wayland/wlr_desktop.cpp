// wlr_desktop.cpp - which wlroots desktop runs, and its window list.

#include "wlr_desktop.h"
#include "bus.h"
#include "sway_desktop.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>

namespace sw {

using wl::NowMs;

// --- Which desktop -----------------------------------------------------------------

// What tarvok tells each (linux/tarvok_wlr.cpp), word for word.
const Desktop kSway = {"Sway gives programs no shortcuts: for Alt+V, add "
                       "`bindsym --no-repeat Mod1+v exec tarvok --toggle` to its config"};
const Desktop kLabwc = {"labwc gives programs no shortcuts: for Alt+V, add `<keybind key=\"A-v\" onRelease=\"yes\">"
                        "<action name=\"Execute\" command=\"tarvok --toggle\"/></keybind>` to its rc.xml, and bind "
                        "A-Left's Press and Drag to None in its <mouse> section, so that labwc lets the click through"};

// Hands out the address of one of the two constants, so callers can tell the desktops apart by
// comparing pointers, as the tests' case tables do. Sway is asked first, so it wins if both
// variables are set.
const Desktop* ThisDesktop()
{
    // A variable that is set but empty counts as not set.
    auto set = [](const char* pszName) { return getenv(pszName) && *getenv(pszName); };
    if (set("SWAYSOCK"))
        return &kSway;
    if (set("LABWC_PID"))
        return &kLabwc;
    return nullptr;
}

// --- labwc's configuration ----------------------------------------------------------

namespace {

// "" when XDG_CONFIG_HOME is not set; there is no fallback to a home directory, and SetLabwcConfig
// refuses to write then.
std::string LabwcConfigPath()
{
    const char* pszDir = getenv("XDG_CONFIG_HOME");
    return pszDir ? std::string(pszDir) + "/labwc/rc.xml" : "";
}

}  // namespace

std::string LabwcConfig()
{
    gchar* pszText = nullptr;
    // An empty path and an unreadable file both end here, so "" tells the caller there is nothing
    // to edit or put back.
    if (!g_file_get_contents(LabwcConfigPath().c_str(), &pszText, nullptr, nullptr))
        return "";
    std::string text = pszText;
    g_free(pszText);
    return text;
}

// Writes first and signals after, since labwc rereads the file on SIGHUP. Returns "" on success,
// else what went wrong.
std::string SetLabwcConfig(const std::string& xml)
{
    const char* pszPid = getenv("LABWC_PID");
    if (!pszPid || LabwcConfigPath().empty())
        return "LABWC_PID or XDG_CONFIG_HOME is missing: not in the labwc session";
    // The length of -1 has GLib take the text up to its terminating NUL.
    if (!g_file_set_contents(LabwcConfigPath().c_str(), xml.c_str(), -1, nullptr))
        return "cannot write " + LabwcConfigPath();
    if (kill(atoi(pszPid), SIGHUP) != 0)
        return "labwc is not there to read it again";
    // labwc reads it on its loop's next turn.
    usleep(300 * 1000);
    return "";
}

// --- The window list -----------------------------------------------------------------

// A window's title and focus as they come, made current on "done".
struct WindowList::Window
{
    zwlr_foreign_toplevel_handle_v1* pHandle = nullptr;
    // The pending values outlive a "done": the desktop sends only what changed, so an event for
    // the focus alone must leave the title as it was.
    std::string title, pendingTitle;
    bool bFocused = false, bPendingFocused = false;
    // Only marked by the handler; Current() takes the window out and frees it.
    bool bClosed = false;
};

namespace {

using Window = WindowList::Window;

void OnTitle(void* pData, zwlr_foreign_toplevel_handle_v1*, const char* pszTitle)
{
    static_cast<Window*>(pData)->pendingTitle = pszTitle;
}

void OnAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void OnOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

// Each event carries the full set of states, so a set without "activated" means the focus is gone.
// The array's size is in bytes: 8 bytes are two states.
void OnState(void* pData, zwlr_foreign_toplevel_handle_v1*, wl_array* pStates)
{
    auto* pWindow = static_cast<Window*>(pData);
    const auto* pState = static_cast<const uint32_t*>(pStates->data);
    pWindow->bPendingFocused = std::find(pState, pState + pStates->size / sizeof *pState,
                                         ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                               != pState + pStates->size / sizeof *pState;
}

void OnDone(void* pData, zwlr_foreign_toplevel_handle_v1*)
{
    auto* pWindow = static_cast<Window*>(pData);
    pWindow->title = pWindow->pendingTitle;
    pWindow->bFocused = pWindow->bPendingFocused;
}

void OnClosed(void* pData, zwlr_foreign_toplevel_handle_v1*) { static_cast<Window*>(pData)->bClosed = true; }
void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// In the protocol's order of events; OnOutput stands twice, for entering and leaving an output.
// The empty handlers must be there, as libwayland aborts on an event whose handler is null.
const zwlr_foreign_toplevel_handle_v1_listener kWindowListener = {OnTitle, OnAppId, OnOutput, OnOutput,
                                                                  OnState, OnDone,  OnClosed, OnParent};

// The listener goes on within this very event, before the window's title and state are dispatched.
// Each Window is allocated by itself, so the pointer its listener holds stays good when the vector
// grows.
void OnToplevel(void* pData, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* pHandle)
{
    auto* pWindow = new Window;
    pWindow->pHandle = pHandle;
    zwlr_foreign_toplevel_handle_v1_add_listener(pHandle, &kWindowListener, pWindow);
    static_cast<std::vector<Window*>*>(pData)->push_back(pWindow);
}

void OnFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kListListener = {OnToplevel, OnFinished};


}  // namespace

// Proxies go before the connection they belong to. The checks cover an Open() that failed or was
// never called.
WindowList::~WindowList()
{
    for (Window* pWindow : m_windows) {
        zwlr_foreign_toplevel_handle_v1_destroy(pWindow->pHandle);
        delete pWindow;
    }
    if (m_pManager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_pManager);
    if (m_pDisplay)
        wl_display_disconnect(m_pDisplay);
}

std::string WindowList::Open()
{
    // The order matters: the bound objects are read back below by index.
    std::vector<Global> globals = {{&wl_seat_interface, 1}, {&zwlr_foreign_toplevel_manager_v1_interface, 3}};
    m_pDisplay = ConnectAndBind(globals);
    if (!m_pDisplay)
        return "cannot connect to the Wayland display";
    m_pSeat = static_cast<wl_seat*>(globals[0].pBound);
    m_pManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(globals[1].pBound);
    if (!m_pSeat || !m_pManager)
        return "the desktop offers no seat or no foreign-toplevel list";
    // The handlers get the address of m_windows and append to it, so this object must stay where
    // it is while connected.
    zwlr_foreign_toplevel_manager_v1_add_listener(m_pManager, &kListListener, &m_windows);
    if (wl_display_roundtrip(m_pDisplay) < 0)
        return "the desktop closed the connection";
    return "";
}

// The round trip sends queued requests and runs the handlers above, so the list is fresh on
// return. The next call may free windows, so keep no Window pointer across calls.
const std::vector<Window*>& WindowList::Current()
{
    wl_display_roundtrip(m_pDisplay);
    // A partition rather than std::remove_if, which would leave unspecified pointers at the end:
    // with B closed, A B C becomes A C B, and B can still be freed.
    auto closed = std::stable_partition(m_windows.begin(), m_windows.end(), [](Window* p) { return !p->bClosed; });
    for (auto it = closed; it != m_windows.end(); ++it) {
        zwlr_foreign_toplevel_handle_v1_destroy((*it)->pHandle);
        delete *it;
    }
    m_windows.erase(closed, m_windows.end());
    return m_windows;
}

int WindowList::Count(const std::string& title)
{
    const auto& windows = Current();
    return int(std::count_if(windows.begin(), windows.end(), [&](Window* p) { return p->title == title; }));
}

// Counts before it looks at the clock, so even a timeout of 0 gets one look at the list.
bool WindowList::WaitFor(const std::string& title, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs; Count(title) == 0; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

bool WindowList::WaitForNone(const std::string& title, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs; Count(title) > 0; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

// "" if no window has the focus, or if the one that has it bears no title.
std::string WindowList::Focused()
{
    for (const Window* pWindow : Current())
        if (pWindow->bFocused)
            return pWindow->title;
    return "";
}

// Asks once, for every window with the title; one that appears later is waited for but not
// activated. The request is only queued here, and the round trip in Focused() sends it.
bool WindowList::Focus(const std::string& title, int nTimeoutMs)
{
    for (const Window* pWindow : Current())
        if (pWindow->title == title)
            zwlr_foreign_toplevel_handle_v1_activate(pWindow->pHandle, m_pSeat);
    for (long long deadline = NowMs() + nTimeoutMs; Focused() != title; usleep(20 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

}  // namespace sw
