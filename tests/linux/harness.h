// harness.h - what the Linux tests need to drive tarvok on a real X server:
// child processes with their output, the driver's own X connection (find
// windows, read properties, send keys and moves with XTEST) and a watch
// that records every key and button event the server processes.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// Xlib's macros take names GoogleTest uses.
#undef None
#undef Bool
#undef Status

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lx {

// No window (Xlib's None).
constexpr Window kNoWindow = 0;

// The environment variable NAME, or "" if unset.
std::string Env(const char* pszName);
// Paths and displays the runner hands over.
std::string TarvokBin();      // TARVOK_BIN
std::string BuildDir();       // TARVOK_BUILD (build/linux)
std::string ArtifactDir();    // TARVOK_ARTIFACTS
long long NowMs();
long long NowUs();     // CLOCK_MONOTONIC, as the games report it
void SleepMs(int nMs);
// How often a process's main thread has given up the processor of its own
// accord: each wake-up from a blocking call counts one.  -1 if it is gone.
long VoluntarySwitches(pid_t pid);

// A child process with its standard output read line by line and its
// standard error kept in a file.
class Process
{
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // ends it if still running

    // Starts ARGV[0] with the driver's environment changed by ENV: "K=V"
    // sets K, "-K" removes it.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // The next line of standard output, or false after TIMEOUT_MS.
    bool ReadLine(std::string& line, int nTimeoutMs);
    // Reads lines until one starts with PREFIX; false after TIMEOUT_MS.
    bool WaitForLine(const std::string& prefix, std::string* pLine, int nTimeoutMs);
    // Every line read so far (including the ones ReadLine returned).
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Reads whatever arrives for QUIET_MS with nothing new, at most MAX_MS.
    void Drain(int nQuietMs, int nMaxMs = 5000);

    bool Signal(int nSignal) const;
    // True once it has ended within TIMEOUT_MS; its wait status in Status().
    bool WaitExit(int nTimeoutMs);
    bool Running();
    int Status() const { return m_nStatus; }
    std::string Stderr() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_fdOut = -1;
    int m_nStatus = -1;
    std::string m_errPath;
    std::string m_buffer;
    std::vector<std::string> m_lines;
    size_t m_nReturned = 0;
};

// Runs tarvok (TarvokBin(), or the program PATH) with the tests' usual
// environment plus ENV.
bool StartTarvok(Process& process, const std::vector<std::string>& env = {}, const std::string& path = "");

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
};

// Pixels as 0xRRGGBB, row by row.
struct Image
{
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[(size_t)y * w + x]; }
};
bool SavePng(const Image& image, const std::string& path);

// The driver's X connection (DISPLAY).
class XSession
{
public:
    XSession();
    ~XSession();
    Display* Dpy() const { return m_pDisplay; }
    Window Root() const { return DefaultRootWindow(m_pDisplay); }

    // A viewable top-level window of process PID whose WM_CLASS instance is
    // INSTANCE (any if empty) and whose title is TITLE (any if empty).
    Window FindWindow(pid_t pid, const std::string& instance, const std::string& title);
    Window WaitForWindow(pid_t pid, const std::string& instance, const std::string& title, int nTimeoutMs);

    std::string Title(Window win);      // _NET_WM_NAME, else WM_NAME
    std::string WmName(Window win);     // WM_NAME alone, decoded
    std::string Property(Window win, const char* pszName, const char* pszType);  // bytes
    std::vector<unsigned long> Cardinals(Window win, const char* pszName);
    bool Class(Window win, std::string& instance, std::string& cls);
    Rect Geometry(Window win);          // in root coordinates

    // Keys by keysym, pressed and released through XTEST and flushed.
    void Key(unsigned long keysym, bool bDown);
    void Tap(unsigned long keysym);
    // Presses Alt+V (with Alt held around V only).
    void AltV();
    // The same chord with another modifier held too.
    void ChordV(const std::vector<unsigned long>& modifiers);
    void MoveTo(int x, int y);
    void Button(bool bDown);
    void Click(int x, int y);
    void Focus(Window win);
    // Asks a window to close the way a window manager does.
    void SendDelete(Window win);
    unsigned PointerMask();
    // True once no client grabs Alt+V (false after TIMEOUT_MS).
    bool WaitForAltVFree(int nTimeoutMs);
    // Leaves button 1 up, every key up and Alt+V free, for the next test.
    void Reset();
    // What WIN shows now.
    Image Capture(Window win);

    Atom GetAtom(const char* pszName) { return XInternAtom(m_pDisplay, pszName, False); }

private:
    Display* m_pDisplay;
};

// Every key and button event the X server processes (from any client,
// through the RECORD extension, so that grabbed keys and server
// auto-repeat count too).  A thread of its own reads them.
class Watch
{
public:
    struct Event
    {
        int type;       // KeyPress, KeyRelease, ButtonPress, ButtonRelease
        int detail;     // keycode or button
        long long atMs; // when the driver saw it
    };

    bool Start();
    void Stop();
    void Clear();
    std::vector<Event> Events();
    // Every event so far, for failure messages: "K64 K55 k55 k64 B1 b1"
    // (key press, key release by keycode; button press, release).
    std::string Describe();
    // Button 1 events so far, as "D" (press) and "U" (release).
    std::string Pattern();
    // How many key presses of KEYSYM (auto-repeats included).
    int KeyPresses(unsigned long keysym);
    // Waits until Pattern() has N letters; false after TIMEOUT_MS.
    bool WaitForButtons(size_t n, int nTimeoutMs);
    // Waits until nothing new has come for QUIET_MS.
    void WaitForQuiet(int nQuietMs);

private:
    static void OnRecord(char* pClosure, void* pData);
    void Run();

    Display* m_pControl = nullptr;
    Display* m_pData = nullptr;
    unsigned long m_context = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

Watch& TheWatch();

}  // namespace lx

// --- The credit link: where it is drawn, and a stand-in browser -------------
namespace lx {

// The blue of the link's text: its bounding box in IMAGE (w == 0 if none).
Rect FindLink(const Image& image);

// A stand-in for the desktop's browser: a script that appends each address
// it is given to a file, made the default handler of http and https (and
// of whatever else is named) through the XDG files GIO reads, so that
// neither D-Bus nor a desktop is needed (StartTarvok's NO_AT_BRIDGE=1
// keeps GTK off the accessibility bus).  In a folder of its own:
//   data/applications/recorder.desktop   Exec=<folder>/recorder %u,
//                                        MimeType= the handled kinds
//   config/mimeapps.list                 [Default Applications] kind=recorder.desktop
// and Env() points tarvok there:
//   XDG_DATA_HOME, XDG_CONFIG_HOME       the folder's data and config
//   XDG_CONFIG_DIRS=<folder>/config      no system-wide default browser
//   XDG_DATA_DIRS=<folder>/data:/usr/share  GTK and GdkPixbuf still need
//                                        the system's MIME database and icons
class StandInBrowser
{
public:
    StandInBrowser() = default;
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;
    ~StandInBrowser();  // removes its folder

    // Sets it up as the handler of http, https and ALSO_HANDLED (such as
    // "text/plain", the type GIO gives a file: address of a text file).
    bool Create(const std::vector<std::string>& alsoHandled = {});
    // What StartTarvok's environment needs to reach it.
    std::vector<std::string> Env() const;
    // The addresses it was given, in order.
    std::vector<std::string> Opened() const;

private:
    std::string m_dir;
};

}  // namespace lx
