// sway_desktop.h - what the Sway tests need from the headless Sway session
// they run in (tools/sessions/sway.sh starts it): a keyboard and a pointer
// of the driver's own (wlroots' virtual devices, which Sway treats as real
// ones, its key bindings included), Sway's window list, and the portal,
// restarted with the backends a test wants.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace sw {

// evdev codes (linux/input-event-codes.h).
enum : int
{
    kKeyAlt = 56,
    kKeyV = 47,
    kBtnLeft = 272,
};

// A global of the desktop to bind: its interface, the highest version
// wanted; once bound, the object (nullptr if the desktop has none).
struct Global
{
    const wl_interface* pInterface;
    uint32_t nVersion;
    void* pBound = nullptr;
};
// Connects to the Wayland display and binds GLOBALS (the first of each
// interface); nullptr if it cannot connect.
wl_display* ConnectAndBind(std::vector<Global>& globals);

// The driver's virtual keyboard (a US keymap from xkbcommon) and virtual
// pointer on the seat, on a Wayland connection of its own.
class SwayInput
{
public:
    SwayInput() = default;
    SwayInput(const SwayInput&) = delete;
    SwayInput& operator=(const SwayInput&) = delete;
    ~SwayInput();

    // "" on success, else what went wrong.
    std::string Open();
    // A key down or up, with the modifiers it leaves held (wlroots does
    // not work them out for a virtual keyboard).
    void Key(int nCode, bool bDown);
    // Presses the keys in order, then lets them go in reverse order.
    void Chord(const std::vector<int>& codes);
    void AltV() { Chord({kKeyAlt, kKeyV}); }
    void Button(int nCode, bool bDown);
    void Move(double dx, double dy);

private:
    // Sends what is queued and waits until Sway has handled it.
    void Sync();

    wl_display* m_pDisplay = nullptr;
    wl_seat* m_pSeat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_pKeyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* m_pPointerManager = nullptr;
    zwp_virtual_keyboard_v1* m_pKeyboard = nullptr;
    zwlr_virtual_pointer_v1* m_pPointer = nullptr;
    xkb_context* m_pContext = nullptr;
    xkb_keymap* m_pKeymap = nullptr;
    xkb_state* m_pState = nullptr;
};

// swaymsg with ARGS; its output, or "" if it failed.
std::string SwayMsg(const std::string& args);
// How many windows titled TITLE Sway shows.
int CountWindows(const std::string& title);
bool WaitForWindow(const std::string& title, int nTimeoutMs);
bool WaitForNoWindow(const std::string& title, int nTimeoutMs);

// Gives the portal the backends whose .portal files are named (from the
// system's, into XDG_DESKTOP_PORTAL_DIR; none: as on a desktop whose
// portal offers no remote desktop), and ends the portal and the backends
// that run now, so that the bus starts them again as they now are on the
// next call.  "" or what went wrong.
std::string UsePortalBackends(const std::vector<std::string>& portals);

}  // namespace sw
