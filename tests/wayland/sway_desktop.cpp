// sway_desktop.cpp - the driver's virtual keyboard and pointer, Sway's
// window list through swaymsg, and the portal's backends.

#include "sway_desktop.h"
#include "bus.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace sw {

using wl::NameOwnerPid;
using wl::NowMs;
using wl::SessionBus;

namespace {

// Wayland input events carry 32-bit milliseconds, so the clock is cut to its low bits and wraps
// about every 49.7 days.
uint32_t TimeMs() { return uint32_t(NowMs()); }

// Called once for each global the compositor offers. The first one of a wanted interface fills its
// entry; a later one, such as a second seat, is passed over because pBound is already set. The
// version bound is the lower of the two: offered 9 and wanted 1 binds 1.
void OnGlobal(void* pData, wl_registry* pRegistry, uint32_t id, const char* pszInterface, uint32_t nVersion)
{
    for (Global& global : *static_cast<std::vector<Global>*>(pData))
        if (!global.pBound && strcmp(pszInterface, global.pInterface->name) == 0)
            global.pBound = wl_registry_bind(pRegistry, id, global.pInterface, std::min(nVersion, global.nVersion));
}

// Does nothing, but the listener needs the slot filled: libwayland aborts on an event whose
// handler is null.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

}  // namespace

// Null means the connection failed. An interface the compositor doesn't offer is no failure here:
// its entry just stays unbound, so callers must check each pBound they need.
wl_display* ConnectAndBind(std::vector<Global>& globals)
{
    wl_display* pDisplay = wl_display_connect(nullptr);
    if (!pDisplay)
        return nullptr;
    // Static because libwayland keeps the pointer to the listener rather than a copy.
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    wl_registry* pRegistry = wl_display_get_registry(pDisplay);
    wl_registry_add_listener(pRegistry, &listener, &globals);
    // The globals arrive as events, so OnGlobal has run for those offered so far only once this
    // returns.
    wl_display_roundtrip(pDisplay);
    // The desktop tells of globals made later too: keep nothing listening.
    wl_registry_destroy(pRegistry);
    return pDisplay;
}

// --- SwayInput -------------------------------------------------------------------

SwayInput::~SwayInput()
{
    // Each check covers an Open() that stopped partway and left the later members unset.
    if (m_pKeyboard)
        zwp_virtual_keyboard_v1_destroy(m_pKeyboard);
    if (m_pPointer)
        zwlr_virtual_pointer_v1_destroy(m_pPointer);
    if (m_pState)
        xkb_state_unref(m_pState);
    if (m_pKeymap)
        xkb_keymap_unref(m_pKeymap);
    if (m_pContext)
        xkb_context_unref(m_pContext);
    // Last of all, since the keyboard and pointer objects belong to this connection and can't be
    // destroyed after it.
    if (m_pDisplay)
        wl_display_disconnect(m_pDisplay);
}

// Returns an empty string on success, otherwise what went wrong. Key, Button and Move use what
// this creates, so it must succeed first; after a failure the destructor releases the members
// already set.
std::string SwayInput::Open()
{
    // The order counts: the entries are read back below by index.
    std::vector<Global> globals = {{&wl_seat_interface, 1},
                                   {&zwp_virtual_keyboard_manager_v1_interface, 1},
                                   {&zwlr_virtual_pointer_manager_v1_interface, 1}};
    m_pDisplay = ConnectAndBind(globals);
    if (!m_pDisplay)
        return "cannot connect to the Wayland display";
    m_pSeat = static_cast<wl_seat*>(globals[0].pBound);
    m_pKeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(globals[1].pBound);
    m_pPointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(globals[2].pBound);
    if (!m_pSeat || !m_pKeyboardManager || !m_pPointerManager)
        return "the compositor lacks a seat, a virtual keyboard or a virtual pointer";

    // The keymap the keys are read with, as Sway's own keyboards have it.
    m_pContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    m_pKeymap = m_pContext ? xkb_keymap_new_from_names(m_pContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!m_pKeymap)
        return "xkbcommon made no keymap";
    // Follows which modifiers are down; Key() updates it and sends the result on.
    m_pState = xkb_state_new(m_pKeymap);
    char* pszKeymap = xkb_keymap_get_as_string(m_pKeymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The size includes the terminating NUL, as the keymap is handed over as a NUL-terminated
    // string.
    size_t nSize = strlen(pszKeymap) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    bool bWritten = fd >= 0 && write(fd, pszKeymap, nSize) == ssize_t(nSize);
    free(pszKeymap);
    if (!bWritten)
        return "cannot write the keymap to a memfd";
    m_pKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_pKeyboardManager, m_pSeat);
    // Has to come before the first key: the protocol makes a key without a keymap an error.
    zwp_virtual_keyboard_v1_keymap(m_pKeyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(nSize));
    // libwayland duplicates the descriptor when it queues the request, so ours can go at once.
    close(fd);
    m_pPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pPointerManager, m_pSeat);
    // Makes the compositor work through the requests above, so a protocol error in them shows up
    // here and not at the first key.
    if (wl_display_roundtrip(m_pDisplay) < 0)
        return "Sway closed the connection";
    return "";
}

void SwayInput::Sync() { wl_display_roundtrip(m_pDisplay); }

// For example, V is 47 in evdev and 55 for xkb.
void SwayInput::Key(int nCode, bool bDown)
{
    zwp_virtual_keyboard_v1_key(m_pKeyboard, TimeMs(), uint32_t(nCode),
                                bDown ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // xkb's key codes are evdev's plus 8.
    xkb_state_update_key(m_pState, xkb_keycode_t(nCode + 8), bDown ? XKB_KEY_DOWN : XKB_KEY_UP);
    // A virtual keyboard's modifiers are not worked out from its keys, they must be sent. Without
    // this, V after Alt would count as a plain V.
    zwp_virtual_keyboard_v1_modifiers(m_pKeyboard, xkb_state_serialize_mods(m_pState, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(m_pState, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(m_pState, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(m_pState, XKB_STATE_LAYOUT_EFFECTIVE));
    Sync();
}

// Releases in reverse order: {Alt, V} gives Alt down, V down, V up, Alt up, so the modifier is in
// force for as long as V is down.
void SwayInput::Chord(const std::vector<int>& codes)
{
    for (int nCode : codes)
        Key(nCode, true);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        Key(*it, false);
}

void SwayInput::Button(int nCode, bool bDown)
{
    zwlr_virtual_pointer_v1_button(m_pPointer, TimeMs(), uint32_t(nCode),
                                   bDown ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    // A frame closes the group of pointer events that belong together.
    zwlr_virtual_pointer_v1_frame(m_pPointer);
    Sync();
}

void SwayInput::Move(double dx, double dy)
{
    zwlr_virtual_pointer_v1_motion(m_pPointer, TimeMs(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    zwlr_virtual_pointer_v1_frame(m_pPointer);
    Sync();
}

// --- Sway's windows ----------------------------------------------------------------

std::string SwayMsg(const std::string& args)
{
    // The arguments pass through a shell, so callers must quote whatever it would interpret.
    FILE* pPipe = popen(("swaymsg " + args + " 2>/dev/null").c_str(), "r");
    if (!pPipe)
        return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        out.append(buffer, n);
    // A non-zero exit discards the output already read, so a failure looks the same as no output.
    return pclose(pPipe) == 0 ? out : "";
}

// The closing quote makes the match exact: "Game" does not count "Game 2". The title is compared
// as JSON text, unescaped. A failed swaymsg gives 0.
int CountWindows(const std::string& title)
{
    // Each window's name appears once in the tree, as swaymsg prints it.
    std::string tree = SwayMsg("-t get_tree"), want = "\"name\": \"" + title + "\"";
    int n = 0;
    for (size_t at = tree.find(want); at != std::string::npos; at = tree.find(want, at + 1))
        ++n;
    return n;
}

bool WaitForWindow(const std::string& title, int nTimeoutMs)
{
    // The windows are counted before the clock is read, so even a timeout of 0 looks once.
    for (long long deadline = NowMs() + nTimeoutMs; CountWindows(title) == 0; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

bool WaitForNoWindow(const std::string& title, int nTimeoutMs)
{
    for (long long deadline = NowMs() + nTimeoutMs; CountWindows(title) > 0; usleep(50 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

// --- The portal --------------------------------------------------------------------

namespace {

// Ends whatever owns NAME (the bus started it for this session) and waits
// until it is off the bus; false if it stays.
bool EndOwner(const char* pszName)
{
    pid_t pid = NameOwnerPid(pszName);
    if (!pid)
        return true;
    kill(pid, SIGTERM);
    // Compares with the old pid, so a new process that has already taken the name counts as
    // success.
    for (long long deadline = NowMs() + 5000; NameOwnerPid(pszName) == pid; usleep(20 * 1000))
        if (NowMs() > deadline)
            return false;
    return true;
}

}  // namespace

// Replaces the backend files first and ends the running portal after, so that the next one to
// start reads the new set. Returns an empty string on success, otherwise the reason.
std::string UsePortalBackends(const std::vector<std::string>& portals)
{
    const char* pszDir = getenv("XDG_DESKTOP_PORTAL_DIR");
    if (!pszDir || !SessionBus())
        return "XDG_DESKTOP_PORTAL_DIR or the session bus is missing: not in a wlroots session";
    std::string dir = pszDir;
    // With nothing to match, the patterns reach rm as they are, and -f lets that pass as success.
    if (system(("rm -f " + dir + "/*.portal " + dir + "/*.conf").c_str()) != 0)
        return "cannot empty " + dir;
    // Portals from 1.18 on take only the backends that DESKTOP-portals.conf
    // prefers (sway-portals.conf: wlroots' and GTK's as Debian ships it;
    // labwc-portals.conf: wlroots' and then any, which found KDE's no
    // remote desktop), read from that same folder: one there names these
    // instead.
    std::string preferred;
    for (const std::string& portal : portals) {
        if (system(("cp /usr/share/xdg-desktop-portal/portals/" + portal + " " + dir + "/").c_str()) != 0)
            return "no " + portal + " among the system's portal backends";
        // "wlr.portal" and "gtk.portal" become "wlr;gtk;".
        preferred += portal.substr(0, portal.rfind('.')) + ";";
    }
    const char* pszDesktop = getenv("XDG_CURRENT_DESKTOP");
    // The variable may be a colon-separated list, of which the first name counts: "sway:wlroots"
    // gives sway-portals.conf. Unset or empty falls back to sway.
    std::string desktop = pszDesktop && *pszDesktop ? pszDesktop : "sway";
    std::string conf = dir + "/" + desktop.substr(0, desktop.find(':')) + "-portals.conf";
    if (!preferred.empty()
        && !g_file_set_contents(conf.c_str(), ("[preferred]\ndefault=" + preferred + "\n").c_str(), -1, nullptr))
        return "cannot write " + conf;
    for (const char* pszName : {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde"})
        if (!EndOwner(pszName))
            return std::string(pszName) + " did not end";
    return "";
}

}  // namespace sw
