// harness.cpp - processes, the driver's X connection and the event watch.

// Before harness.h, which takes away Xlib's None, Bool and Status.
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

#include "harness.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Runs child programs, an X client and an event recorder for the tests. Process::Start forks with
// an edited environment, sends stdout through a pipe that ReadLine splits into lines, and keeps
// stderr in a temporary file. XSession fakes input through XTEST and syncs after each step, so the
// server has handled one before the next. Watch must be started before its events are read: its
// thread blocks on one connection and appends under m_mutex, while the other connection controls
// it. Waits poll against deadlines taken from NowMs. The last part finds a blue link in a captured
// image and builds a temporary desktop setup that logs opened URLs.
extern char** environ;

namespace lx {

std::string Env(const char* pszName)
{
    // getenv gives null for an unset name, which std::string cannot be built from; callers see
    // unset and empty alike.
    const char* p = getenv(pszName);
    return p ? p : "";
}

std::string TarvokBin() { return Env("TARVOK_BIN"); }
std::string BuildDir() { return Env("TARVOK_BUILD"); }
std::string ArtifactDir() { return Env("TARVOK_ARTIFACTS"); }

// Monotonic, so setting the system clock cannot stretch or cut a deadline. 2 s and 345678901 ns
// give 2345.
long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

long long NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void SleepMs(int nMs) { usleep(nMs * 1000); }

// --- Process -----------------------------------------------------------------

Process::~Process()
{
    // Politely first, so that a tarvok a failed test left holding lets go.
    if (m_pid > 0 && Running()) {
        // The SIGKILL that follows cannot be caught, and the second wait reaps the child so that
        // no zombie stays behind.
        kill(m_pid, SIGTERM);
        if (!WaitExit(3000)) {
            kill(m_pid, SIGKILL);
            WaitExit(3000);
        }
    }
    if (m_fdOut >= 0)
        close(m_fdOut);
    // The file lives as long as the object, so Stderr() still works after the program has ended.
    if (!m_errPath.empty())
        unlink(m_errPath.c_str());
}

// Counts how often the main thread gave up the processor to wait; other threads are not included.
// An unchanged count between two calls means it did not wake and sleep again. Gives -1 if PID is
// gone.
long VoluntarySwitches(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    // Comparing from the start of the line keeps "nonvoluntary_ctxt_switches:" from matching.
    while (std::getline(in, line))
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
            return atol(line.c_str() + 24);
    return -1;
}

// ENV holds changes to our own environment, applied in order: NAME=value sets or replaces, -NAME
// removes. True means only that the fork worked; a program that could not be executed shows up
// later as exit status 127.
bool Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    // The child's environment, built here: a forked child of a threaded
    // program must not allocate.
    std::vector<std::string> vars;
    for (char** p = environ; *p; ++p)
        vars.push_back(*p);
    for (const std::string& change : env) {
        // "-WAYLAND_DISPLAY" gives WAYLAND_DISPLAY and "GDK_BACKEND=x11" gives GDK_BACKEND.
        std::string name = change[0] == '-' ? change.substr(1) : change.substr(0, change.find('='));
        // The '=' is part of the comparison, so a longer name with the same beginning survives.
        // Dropping the old entry first leaves no duplicate for the program to find.
        for (auto it = vars.begin(); it != vars.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? vars.erase(it) : it + 1;
        if (change[0] != '-')
            vars.push_back(change);
    }
    // These point into the strings of vars and argvCopy, so neither vector may change from here
    // until the exec.
    std::vector<char*> envp, args;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    // A writable array, because mkstemp puts the real name over the X's.
    char errPath[] = "/tmp/tarvok-test-stderr-XXXXXX";
    int fdErr = mkstemp(errPath);
    int fds[2];
    // The flag closes both original pipe ends at exec. The dup2 copy on descriptor 1 does not
    // inherit it, so the program keeps just its stdout.
    if (fdErr < 0 || pipe2(fds, O_CLOEXEC) != 0)
        return false;
    m_errPath = errPath;
    m_pid = fork();
    if (m_pid == 0) {
        // As a session starts programs: default signal handling (the
        // driver's own parent may ignore SIGPIPE) and nothing blocked.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and ignored signals survive exec, so they have to be put right before
        // it.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, 0);
        dup2(fds[1], 1);
        dup2(fdErr, 2);
        execvpe(args[0], args.data(), envp.data());
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the driver, which would otherwise run or be written twice.
        _exit(127);
    }
    // While we held a write end ourselves, ReadLine would never see end of file after the child
    // exits.
    close(fds[1]);
    close(fdErr);
    m_fdOut = fds[0];
    return m_pid > 0;
}

// Takes one whole line; an unfinished one stays in m_buffer for the next call. Reading "rea" and
// then "dy\ncore" returns "ready" and keeps "core". Each line returned also goes into m_lines, so
// lines that other methods skip are not lost.
bool Process::ReadLine(std::string& line, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    for (;;) {
        // The buffer is looked at before the clock, so a line already received is returned even
        // with no time left.
        size_t eol = m_buffer.find('\n');
        if (eol != std::string::npos) {
            line = m_buffer.substr(0, eol);
            m_buffer.erase(0, eol + 1);
            m_lines.push_back(line);
            return true;
        }
        long long left = deadline - NowMs();
        if (left < 0 || m_fdOut < 0)
            return false;
        pollfd pfd = {m_fdOut, POLLIN, 0};
        if (poll(&pfd, 1, (int)left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(m_fdOut, buf, sizeof(buf));
        if (n <= 0) {
            // Closed: no more lines will come.
            close(m_fdOut);
            // Stops later calls from polling a closed descriptor and the destructor from closing
            // it again.
            m_fdOut = -1;
            return false;
        }
        m_buffer.append(buf, n);
    }
}

// Lines before the match are consumed, so successive waits must follow the order in which the
// program prints. The timeout covers the whole search, not each line.
bool Process::WaitForLine(const std::string& prefix, std::string* pLine, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    std::string line;
    while (ReadLine(line, (int)std::max(0LL, deadline - NowMs()))) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            if (pLine)
                *pLine = line;
            return true;
        }
    }
    return false;
}

// Ends when no full line comes for nQuietMs, when the output closes, or after nMaxMs. That limit
// is checked between lines, so the last wait can run past it.
void Process::Drain(int nQuietMs, int nMaxMs)
{
    long long deadline = NowMs() + nMaxMs;
    std::string line;
    while (NowMs() < deadline && ReadLine(line, nQuietMs)) {
    }
}

// The check matters: WaitExit makes m_pid negative, and kill with a negative number would signal a
// whole process group.
bool Process::Signal(int nSignal) const { return m_pid > 0 && kill(m_pid, nSignal) == 0; }

// Reaps the child and stores its status once; later calls find m_pid negative and return true at
// once. With a timeout of 0 it looks at least once, and may sleep 10 ms and look again.
bool Process::WaitExit(int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    while (m_pid > 0) {
        int status;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_nStatus = status;
            m_pid = -m_pid;  // ended; keep the number for messages
            return true;
        }
        if (r < 0 || NowMs() > deadline)
            return false;
        SleepMs(10);
    }
    return true;
}

// Asks by trying to reap, so finding the program ended also stores its exit status.
bool Process::Running() { return m_pid > 0 && !WaitExit(0); }

std::string Process::Stderr() const
{
    std::ifstream in(m_errPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool StartTarvok(Process& process, const std::vector<std::string>& env, const std::string& path)
{
    std::vector<std::string> all = {"NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "-WAYLAND_DISPLAY"};
    // Start applies changes in order, so the caller's settings win over these defaults.
    all.insert(all.end(), env.begin(), env.end());
    return process.Start({path.empty() ? TarvokBin() : path}, all);
}

// --- XSession ------------------------------------------------------------

namespace {

// Set by the handler and never cleared there: whoever wants to know about one request clears it
// first and syncs before reading it.
bool g_bAccessError = false;

// Windows come and go while the tests look at them: ignore X errors
// about them instead of ending the driver.  Note a refused grab.
int IgnoreXError(Display*, XErrorEvent* pError)
{
    g_bAccessError = g_bAccessError || pError->error_code == BadAccess;
    return 0;
}

KeyCode Code(Display* pDisplay, unsigned long keysym) { return XKeysymToKeycode(pDisplay, keysym); }

}  // namespace

XSession::XSession()
{
    m_pDisplay = XOpenDisplay(nullptr);
    if (m_pDisplay)
        XSetErrorHandler(IgnoreXError);
}

XSession::~XSession()
{
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
}

// Gives the raw bytes, or an empty string if the window is gone, the property is absent or its
// type is not the one asked for. A null pszType accepts any type.
std::string XSession::Property(Window win, const char* pszName, const char* pszType)
{
    Atom type;
    int format;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    std::string out;
    Atom req = pszType ? GetAtom(pszType) : AnyPropertyType;
    if (XGetWindowProperty(m_pDisplay, win, GetAtom(pszName), 0, 1 << 24, False, req, &type, &format, &nItems,
                           &nAfter, &pData) == Success &&
        pData) {
        // Xlib hands out format 32 items as C longs: on a 64-bit system one such item takes 8
        // bytes, not 4.
        size_t nUnit = format == 32 ? sizeof(long) : format / 8;
        out.assign(reinterpret_cast<char*>(pData), nItems * nUnit);
    }
    if (pData)
        XFree(pData);
    return out;
}

std::vector<unsigned long> XSession::Cardinals(Window win, const char* pszName)
{
    std::string bytes = Property(win, pszName, "CARDINAL");
    std::vector<unsigned long> out(bytes.size() / sizeof(long));
    // Only the low 32 bits belong to the property; a long may have its upper half filled by sign
    // extension.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = reinterpret_cast<const unsigned long*>(bytes.data())[i] & 0xffffffffUL;
    return out;
}

std::string XSession::WmName(Window win)
{
    XTextProperty prop;
    std::string out;
    if (XGetWMName(m_pDisplay, win, &prop) && prop.value) {
        char** ppList = nullptr;
        int n = 0;
        // A positive result counts characters that could not be converted and still comes with a
        // list; errors are negative.
        if (Xutf8TextPropertyToTextList(m_pDisplay, &prop, &ppList, &n) >= Success && n > 0)
            out = ppList[0];
        if (ppList)
            XFreeStringList(ppList);
        XFree(prop.value);
    }
    return out;
}

std::string XSession::Title(Window win)
{
    std::string name = Property(win, "_NET_WM_NAME", "UTF8_STRING");
    return name.empty() ? WmName(win) : name;
}

// On failure neither output is touched.
bool XSession::Class(Window win, std::string& instance, std::string& cls)
{
    XClassHint hint;
    if (!XGetClassHint(m_pDisplay, win, &hint))
        return false;
    instance = hint.res_name ? hint.res_name : "";
    cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

Rect XSession::Geometry(Window win)
{
    Rect r;
    XWindowAttributes attrs;
    Window child;
    if (XGetWindowAttributes(m_pDisplay, win, &attrs)) {
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame, so the window's origin is translated to the root.
        XTranslateCoordinates(m_pDisplay, win, Root(), 0, 0, &r.x, &r.y, &child);
        r.w = attrs.width;
        r.h = attrs.height;
    }
    return r;
}

// Looks at viewable direct children of the root, not inside frames. A pid of 0 or an empty string
// leaves that test out. XQueryTree lists from the bottom of the stack up, so of several matches
// the lowest wins.
Window XSession::FindWindow(pid_t pid, const std::string& instance, const std::string& title)
{
    Window rootRet, parent, *pChildren = nullptr;
    unsigned n = 0;
    Window found = kNoWindow;
    if (!XQueryTree(m_pDisplay, Root(), &rootRet, &parent, &pChildren, &n))
        return kNoWindow;
    for (unsigned i = 0; i < n && found == kNoWindow; ++i) {
        Window w = pChildren[i];
        XWindowAttributes attrs;
        // The window may have gone since the list was made; the call then fails and it is passed
        // over.
        if (!XGetWindowAttributes(m_pDisplay, w, &attrs) || attrs.map_state != IsViewable)
            continue;
        std::vector<unsigned long> pids = Cardinals(w, "_NET_WM_PID");
        if (pid > 0 && (pids.empty() || pids[0] != (unsigned long)pid))
            continue;
        std::string inst, cls;
        if (!instance.empty() && (!Class(w, inst, cls) || inst != instance))
            continue;
        if (!title.empty() && Title(w) != title)
            continue;
        found = w;
    }
    if (pChildren)
        XFree(pChildren);
    return found;
}

Window XSession::WaitForWindow(pid_t pid, const std::string& instance, const std::string& title, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    // Looks at least once, even with a timeout of 0.
    do {
        Window w = FindWindow(pid, instance, title);
        if (w != kNoWindow)
            return w;
        SleepMs(20);
    } while (NowMs() < deadline);
    return kNoWindow;
}

void XSession::Key(unsigned long keysym, bool bDown)
{
    XTestFakeKeyEvent(m_pDisplay, Code(m_pDisplay, keysym), bDown, CurrentTime);
    XSync(m_pDisplay, False);
}

void XSession::Tap(unsigned long keysym)
{
    Key(keysym, true);
    Key(keysym, false);
}

void XSession::AltV() { ChordV({}); }

// The extra modifiers go down before Alt and come up after it, so V is pressed while all of them
// are held.
void XSession::ChordV(const std::vector<unsigned long>& modifiers)
{
    for (unsigned long m : modifiers)
        Key(m, true);
    Key(XK_Alt_L, true);
    Tap(XK_v);
    Key(XK_Alt_L, false);
    for (unsigned long m : modifiers)
        Key(m, false);
}

void XSession::MoveTo(int x, int y)
{
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(m_pDisplay, -1, x, y, CurrentTime);
    XSync(m_pDisplay, False);
}

void XSession::Button(bool bDown)
{
    XTestFakeButtonEvent(m_pDisplay, 1, bDown, CurrentTime);
    XSync(m_pDisplay, False);
}

void XSession::Click(int x, int y)
{
    MoveTo(x, y);
    Button(true);
    Button(false);
}

void XSession::Focus(Window win)
{
    // If the window goes away, the focus falls back to PointerRoot rather than None, so keys still
    // reach grabs on the root.
    XSetInputFocus(m_pDisplay, win, RevertToPointerRoot, CurrentTime);
    XSync(m_pDisplay, False);
}

// Asks the window to close as a window manager would, so the program runs its own closing code
// instead of losing its connection.
void XSession::SendDelete(Window win)
{
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = GetAtom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = GetAtom("WM_DELETE_WINDOW");
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_pDisplay, win, False, NoEventMask, &ev);
    XSync(m_pDisplay, False);
}

// The server's own view of buttons and modifiers, whichever client pressed them.
unsigned XSession::PointerMask()
{
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(m_pDisplay, Root(), &r, &c, &rx, &ry, &wx, &wy, &mask);
    return mask;
}

void XSession::Reset()
{
    if (PointerMask() & Button1Mask)
        Button(false);
    // Any key a failed test left down (Alt, above all).
    char keys[32];
    XQueryKeymap(m_pDisplay, keys);
    // The keymap has one bit per keycode, and keycodes start at 8. Code 64 is bit 0 of byte 8.
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) {
            XTestFakeKeyEvent(m_pDisplay, code, False, CurrentTime);
        }
    // Unlocks all eight modifiers. A grab matches the exact modifier state, so a Caps Lock or Num
    // Lock left on would keep Alt+V from matching.
    XkbLockModifiers(m_pDisplay, XkbUseCoreKbd, 0xff, 0);
    // A window that had the focus and is gone leaves the focus at None,
    // where no key reaches a grab on the root.
    XSetInputFocus(m_pDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
    // Away from tarvok's and the games' windows.
    MoveTo(1010, 10);
    XSync(m_pDisplay, False);
    // A tarvok that has just ended may hold Alt+V until the server has
    // seen its connection close; the next one would find it taken.
    WaitForAltVFree(3000);
}

// Tests by taking the grab itself: the server answers BadAccess while another client has the same
// key and modifiers.
bool XSession::WaitForAltVFree(int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    KeyCode v = Code(m_pDisplay, XK_v);
    for (;;) {
        g_bAccessError = false;
        XGrabKey(m_pDisplay, v, Mod1Mask, Root(), False, GrabModeAsync, GrabModeAsync);
        // Errors arrive asynchronously; without this round trip the flag would be read before the
        // server had answered.
        XSync(m_pDisplay, False);
        // Given back at once, or our own grab would refuse the tarvok that starts next.
        XUngrabKey(m_pDisplay, v, Mod1Mask, Root());
        XSync(m_pDisplay, False);
        if (!g_bAccessError)
            return true;
        if (NowMs() > deadline)
            return false;
        SleepMs(20);
    }
}

// Returns an image of width 0 if the window is gone or cannot be read, which SavePng turns down.
Image XSession::Capture(Window win)
{
    Image image;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(m_pDisplay, win, &attrs))
        return image;
    XImage* pImage = XGetImage(m_pDisplay, win, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!pImage)
        return image;
    image.w = attrs.width;
    image.h = attrs.height;
    image.rgb.resize((size_t)image.w * image.h);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            image.rgb[(size_t)y * image.w + x] = XGetPixel(pImage, x, y) & 0xffffff;
    XDestroyImage(pImage);
    return image;
}

bool SavePng(const Image& image, const std::string& path)
{
    if (image.w == 0)
        return false;
    GdkPixbuf* pPixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.w, image.h);
    guchar* pRows = gdk_pixbuf_get_pixels(pPixbuf);
    // Rows are padded to 4 bytes: 5 pixels take 15 bytes but the next row starts at 16, so offsets
    // must use the stride.
    int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x) {
            uint32_t c = image.At(x, y);
            guchar* p = pRows + y * nStride + x * 3;
            p[0] = c >> 16, p[1] = (c >> 8) & 0xff, p[2] = c & 0xff;
        }
    bool bOk = gdk_pixbuf_save(pPixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pPixbuf);
    return bOk;
}

// --- Watch -----------------------------------------------------------------

bool Watch::Start()
{
    // Two connections, because enabling the record context keeps its connection busy until the
    // context is disabled, and that request must come over another one.
    m_pControl = XOpenDisplay(nullptr);
    m_pData = XOpenDisplay(nullptr);
    int nMajor, nMinor;
    if (!m_pControl || !m_pData || !XRecordQueryVersion(m_pControl, &nMajor, &nMinor))
        return false;
    XRecordRange* pRange = XRecordAllocRange();
    pRange->device_events.first = KeyPress;
    // The range runs from KeyPress to ButtonRelease, so keys and buttons are recorded and pointer
    // motion is not.
    pRange->device_events.last = ButtonRelease;
    XRecordClientSpec clients = XRecordAllClients;
    m_context = XRecordCreateContext(m_pControl, 0, &clients, 1, &pRange, 1);
    XFree(pRange);
    // The context must exist at the server before the thread names it over the other connection.
    XSync(m_pControl, False);
    if (!m_context)
        return false;
    m_thread = std::thread(&Watch::Run, this);
    return true;
}

// Blocks for as long as recording lasts, calling OnRecord on this thread.
void Watch::Run() { XRecordEnableContext(m_pData, m_context, reinterpret_cast<XRecordInterceptProc>(OnRecord), (XPointer)this); }

void Watch::OnRecord(char* pClosure, void* pData)
{
    auto* pWatch = reinterpret_cast<Watch*>(pClosure);
    auto* p = static_cast<XRecordInterceptData*>(pData);
    // Start and end notices also come through here, with another category and no event in them.
    if (p->category == XRecordFromServer && p->data_len > 0) {
        const unsigned char* pEvent = p->data;
        std::lock_guard<std::mutex> lock(pWatch->m_mutex);
        // The top bit of the type marks sent events and is masked off. The second byte is the
        // keycode or button number. The time is when the event reached us, not the server's
        // timestamp.
        pWatch->m_events.push_back({pEvent[0] & 0x7f, pEvent[1], NowMs()});
    }
    XRecordFreeData(p);
}

// Disabling makes the call in Run return, so the join can finish; only then may the thread's
// connection be closed. A second Stop finds m_context 0 and does nothing.
void Watch::Stop()
{
    if (!m_context)
        return;
    XRecordDisableContext(m_pControl, m_context);
    XSync(m_pControl, False);
    m_thread.join();
    XRecordFreeContext(m_pControl, m_context);
    XCloseDisplay(m_pData);
    XCloseDisplay(m_pControl);
    m_context = 0;
}

// Makes no round trip, so an event the server has not yet sent can still arrive afterwards. Wait
// for quiet first.
void Watch::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

std::vector<Watch::Event> Watch::Events()
{
    // The server keeps recorded events in a buffer that it sends only when
    // it next writes to some client: a round trip of ours makes it write.
    XSync(m_pControl, False);
    // Taken after the round trip, and a copy is returned, so callers can walk the events while the
    // thread adds more. The sync does not wait for that thread, so the newest event may show only
    // in a later call.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Button 1 alone, as D and U: a press, a key, a click of button 3 and a release give "DU".
std::string Watch::Pattern()
{
    std::string s;
    for (const Event& e : Events())
        if ((e.type == ButtonPress || e.type == ButtonRelease) && e.detail == 1)
            s += e.type == ButtonPress ? 'D' : 'U';
    return s;
}

// For failure messages: capitals are presses, small letters releases. Tapping keycode 55 while 64
// is held gives " K64 K55 k55 k64".
std::string Watch::Describe()
{
    std::string s;
    for (const Event& e : Events()) {
        const char* psz = e.type == KeyPress ? " K" : e.type == KeyRelease ? " k" : e.type == ButtonPress ? " B" : " b";
        s += psz + std::to_string(e.detail);
    }
    return s;
}

int Watch::KeyPresses(unsigned long keysym)
{
    int code = XKeysymToKeycode(m_pControl, keysym), n = 0;
    for (const Event& e : Events())
        n += e.type == KeyPress && e.detail == code;
    return n;
}

// N counts presses and releases together since the last Clear. More than N also succeeds, so a
// test for an exact sequence must still compare Pattern().
bool Watch::WaitForButtons(size_t n, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    while (Pattern().size() < n) {
        if (NowMs() > deadline)
            return false;
        SleepMs(5);
    }
    return true;
}

void Watch::WaitForQuiet(int nQuietMs)
{
    long long start = NowMs();
    for (;;) {
        std::vector<Event> events = Events();
        // Quiet counts from this call or the latest event, whichever is later. With 300 ms asked
        // at 1000 and an event at 1100, it wakes at 1300, finds 200 ms idle, sleeps 100 more and
        // returns at 1400. Steady input keeps it waiting without limit.
        long long last = std::max(start, events.empty() ? 0 : events.back().atMs);
        long long idle = NowMs() - last;
        if (idle >= nQuietMs)
            return;
        SleepMs((int)(nQuietMs - idle));
    }
}

Watch& TheWatch()
{
    static Watch watch;
    return watch;
}

}  // namespace lx

// --- The credit link: where it is drawn, and a stand-in browser -------------
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>

namespace lx {

// The smallest box around all clearly blue pixels, so anything else blue in the image widens it.
Rect FindLink(const Image& image)
{
    // Starts inside out, so the first hit sets all four edges; x1 still at -1 means nothing was
    // found and the default Rect is returned.
    int x0 = image.w, y0 = image.h, x1 = -1, y1 = -1;
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x) {
            uint32_t c = image.At(x, y);
            int r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff;
            // 0x1a5fb4 is 26, 95, 180 and passes, with differences of 154 and 85; white and greys
            // fail because their channels are equal.
            if (b > 140 && b - r > 80 && b - g > 30) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    Rect r;
    if (x1 >= 0)
        r = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return r;
}

namespace {

bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the mode changes.
    std::ofstream(path) << text;
    return chmod(path.c_str(), mode) == 0;
}

}  // namespace

StandInBrowser::~StandInBrowser()
{
    // Depth first, since remove takes only empty directories; symbolic links are removed, not
    // followed.
    if (!m_dir.empty())
        nftw(m_dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 8,
             FTW_DEPTH | FTW_PHYS);
}

bool StandInBrowser::Create(const std::vector<std::string>& alsoHandled)
{
    char dir[] = "/tmp/tarvok-browser-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    // Stored before anything is put inside, so the destructor clears up even if a later step
    // fails.
    m_dir = dir;
    std::vector<std::string> handled = {"x-scheme-handler/http", "x-scheme-handler/https"};
    handled.insert(handled.end(), alsoHandled.begin(), alsoHandled.end());
    std::string types, defaults;
    for (const std::string& kind : handled) {
        // Both strings name the same kinds: one says what the recorder can open, the other makes
        // it the default for them.
        types += kind + ";";
        defaults += kind + "=recorder.desktop\n";
    }
    // Parents come before their contents, and the first failure ends the chain. The script appends
    // its first argument, the URL that %u stands for, as one line of "opened".
    return mkdir((m_dir + "/data").c_str(), 0755) == 0
        && mkdir((m_dir + "/data/applications").c_str(), 0755) == 0
        && mkdir((m_dir + "/config").c_str(), 0755) == 0
        && WriteFile(m_dir + "/recorder", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_dir + "/opened'\n", 0755)
        && WriteFile(m_dir + "/data/applications/recorder.desktop",
                     "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + m_dir
                         + "/recorder %u\nMimeType=" + types + "\n")
        && WriteFile(m_dir + "/config/mimeapps.list", "[Default Applications]\n" + defaults);
}

// Meant for a program's environment changes. The user's own data and configuration directories are
// replaced, so their default browser is not picked, while /usr/share stays available for shared
// data.
std::vector<std::string> StandInBrowser::Env() const
{
    return {"XDG_DATA_HOME=" + m_dir + "/data", "XDG_CONFIG_HOME=" + m_dir + "/config",
            "XDG_DATA_DIRS=" + m_dir + "/data:/usr/share", "XDG_CONFIG_DIRS=" + m_dir + "/config"};
}

// The script creates the file on its first run, so before that the list is empty.
std::vector<std::string> StandInBrowser::Opened() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir + "/opened");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace lx
