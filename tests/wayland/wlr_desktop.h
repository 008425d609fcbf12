// wlr_desktop.h - what the tests of the wlroots way need to know of the
// wlroots desktop they run on (Sway or labwc, in the headless session of
// tools/sessions/sway.sh or labwc.sh) beside the driver's keyboard and
// pointer (sway_desktop.h, which serve both): which desktop it is and what
// differs there, and its window list, read through wlroots'
// foreign-toplevel list, which both offer (labwc has no swaymsg).
#pragma once

#include <string>
#include <vector>

struct wl_display;
struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;

namespace sw {

// What differs between the wlroots desktops the tests run on (beside
// their configuration, which the test cases of one desktop name).
struct Desktop
{
    // The line of tarvok's standard error (after "tarvok: ") that tells
    // this desktop's player how to bind Alt+V.
    const char* pszHint;
};
extern const Desktop kSway;
extern const Desktop kLabwc;
// This session's desktop, from what it put in the environment; nullptr
// outside one.
const Desktop* ThisDesktop();

// labwc's configuration in the session (rc.xml in XDG_CONFIG_HOME), and
// putting XML there instead, which labwc then reads again, as it does for
// `labwc --reconfigure`; "" or what went wrong.
std::string LabwcConfig();
std::string SetLabwcConfig(const std::string& xml);

// The desktop's windows as its foreign-toplevel list tells them, on a
// Wayland connection of the list's own.
class WindowList
{
public:
    WindowList() = default;
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;
    ~WindowList();

    // "" on success, else what went wrong.
    std::string Open();
    // How many windows titled TITLE the desktop shows.
    int Count(const std::string& title);
    bool WaitFor(const std::string& title, int nTimeoutMs);
    bool WaitForNone(const std::string& title, int nTimeoutMs);
    // The title of the window with the keyboard focus, "" if none.
    std::string Focused();
    // Asks the desktop to focus the window titled TITLE, and waits until it
    // has; false if it did not.
    bool Focus(const std::string& title, int nTimeoutMs);

    struct Window;

private:
    // What the desktop has said so far, closed windows let go.
    const std::vector<Window*>& Current();

    wl_display* m_pDisplay = nullptr;
    wl_seat* m_pSeat = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_pManager = nullptr;
    std::vector<Window*> m_windows;
};

}  // namespace sw
