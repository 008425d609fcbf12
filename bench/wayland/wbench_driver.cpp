// wbench_driver.cpp - times tarvok against bare references on X11 and inside
// a headless KDE Wayland session (bench/wayland/run_bench.sh starts both).
//
//   wbench_driver startup --mapped x11|kwin [--starts S] [--rounds R]
//                 [--idle-seconds N]  NAME TITLE COMMAND ...
//       Starts each program S times a round, interleaved, and times start
//       (fork) to its window being mapped: a MapNotify on the root of a
//       window titled TITLE (x11: Xvfb without a window manager) or KWin
//       adding a window of that process (kwin: a KWin script's print() in
//       KWIN_LOG).  Half a second later it reads the program's memory.
//       Then one more start a program, idle for N seconds from 2 s after
//       its window was mapped (GTK animates the first focus of a button for
//       about half a second, 16 ms a frame, which is start-up, not idle):
//       its wake-ups, and its child processes' (tarvok's guardian) memory
//       and wake-ups.
//   wbench_driver press [--presses N] [--rounds R]
//                 NAME COMMAND WINDOW GAME GAME_TITLE BUTTON_WAY MOTION_WAY ...
//       Inside the KDE session: for each program, a block a round (the
//       programs in turn), the program is started (and its window titled
//       WINDOW awaited, unless WINDOW is "-"), then the game GAME (full
//       screen, so under the pointer); KWin minimises the program's window
//       and focuses the game's (titled GAME_TITLE), and Alt+V is
//       pressed through this driver's own RemoteDesktop keyboard, one key
//       at a time; a sample is the time from just before V goes down to
//       the game's "BUTTON_WAY press" line, both CLOCK_MONOTONIC.
//
// COMMAND and GAME are words split on spaces; leading VAR=VALUE words set
// and -VAR words unset an environment variable for that program.
// Output, for bench/stats.py: "sample FIGURE NAME ROUND VALUE",
// "missed FIGURE NAME ROUND" and "value FIGURE NAME VALUE" lines; progress
// on stderr.  Exit status 1 if a program or game never showed or answered.

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kPortal[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
const int kKeyAlt = 56, kKeyV = 47;   // evdev codes
const int kSeenTimeoutMs = 10000;     // a press not seen by then is missed (KWin stalls for seconds on a loaded machine)

long long NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void SleepMs(int ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::vector<std::string> Words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// A started program; its standard output is read here when asked for.
struct Child
{
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;

    bool Start(const std::string& command, bool read_output)
    {
        std::vector<std::string> words = Words(command);
        int fds[2] = {-1, -1};
        if (read_output && pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(read_output ? fds[1] : 2, 1);
            if (read_output)
                close(fds[0]), close(fds[1]);
            size_t i = 0;
            for (; i < words.size() && words[i].find('/') == std::string::npos; i++) {
                size_t eq = words[i].find('=');
                if (words[i][0] == '-')
                    unsetenv(words[i].c_str() + 1);
                else if (eq != std::string::npos)
                    setenv(words[i].substr(0, eq).c_str(), words[i].c_str() + eq + 1, 1);
            }
            std::vector<char*> argv;
            for (; i < words.size(); i++)
                argv.push_back(const_cast<char*>(words[i].c_str()));
            argv.push_back(nullptr);
            if (argv[0])
                execv(argv[0], argv.data());
            _exit(127);
        }
        if (read_output) {
            close(fds[1]);
            fd = fds[0];
        }
        return pid > 0;
    }

    // The next line, or "" after timeout_ms without one.
    std::string NextLine(int timeout_ms)
    {
        long long deadline = NowUs() + timeout_ms * 1000LL;
        for (;;) {
            size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            int left = static_cast<int>((deadline - NowUs()) / 1000);
            pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "";
            char chunk[4096];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffer.append(chunk, n);
        }
    }

    // Waits for a line "WAY WHAT T"; returns T, or 0 after timeout_ms.
    long long WaitFor(const std::string& way, const char* what, int timeout_ms)
    {
        long long deadline = NowUs() + timeout_ms * 1000LL;
        std::string prefix = way + " " + what + " ";
        for (;;) {
            int left = static_cast<int>((deadline - NowUs()) / 1000);
            std::string line = left > 0 ? NextLine(left) : "";
            if (line.empty())
                return 0;
            if (getenv("WBENCH_TRACE"))
                fprintf(stderr, "wbench trace: %lld %s\n", NowUs(), line.c_str());
            if (line.compare(0, prefix.size(), prefix) == 0)
                return atoll(line.c_str() + prefix.size());
        }
    }

    bool Exited()
    {
        int status;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }

    void Stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
            SleepMs(10);
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            fprintf(stderr, "wbench: pid %d ignored SIGTERM for 5 s\n", static_cast<int>(pid));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
        pid = -1, fd = -1;
        buffer.clear();
    }
};

// --- /proc ------------------------------------------------------------------

// A "Name: value" field of /proc/PID/FILE (kB fields in KiB), or -1.
long ProcField(pid_t pid, const char* file, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line, want = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.compare(0, want.size(), want) == 0)
            return atol(line.c_str() + want.size());
    return -1;
}

// Pages only this process maps, whether its own (heap, stacks, written
// data) or file pages no other process maps at the moment.
long PrivateKib(pid_t pid)
{
    long dirty = ProcField(pid, "smaps_rollup", "Private_Dirty");
    long clean = ProcField(pid, "smaps_rollup", "Private_Clean");
    return dirty < 0 || clean < 0 ? -1 : dirty + clean;
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* dir = opendir("/proc");
    if (!dir)
        return children;
    while (dirent* e = readdir(dir)) {
        pid_t pid = atoi(e->d_name);
        if (pid > 0 && ProcField(pid, "status", "PPid") == parent)
            children.push_back(pid);
    }
    closedir(dir);
    return children;
}

// --- Start-up to a mapped window ------------------------------------------

struct Program
{
    std::string name, title, command;
};

// Waits for the program's window, seen the one way or the other.
class MapWatch
{
public:
    virtual ~MapWatch() = default;
    virtual bool Open() = 0;                    // false, having said why, if it cannot watch
    virtual void Forget() = 0;                  // before a start
    virtual long long WaitMapped(const Program& program, pid_t pid, int timeout_ms) = 0;
};

// X11 without a window manager: a MapNotify on the root.
class X11MapWatch : public MapWatch
{
public:
    bool Open() override
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            fprintf(stderr, "wbench: no X display\n");
            return false;
        }
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        return true;
    }
    void Forget() override { XSync(m_display, True); }
    long long WaitMapped(const Program& program, pid_t, int timeout_ms) override
    {
        long long deadline = NowUs() + timeout_ms * 1000LL;
        while (NowUs() < deadline) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                char* name = nullptr;
                if (event.type != MapNotify || !XFetchName(m_display, event.xmap.window, &name) || !name)
                    continue;
                bool match = program.title == name;
                XFree(name);
                if (match)
                    return NowUs();
            }
            pollfd p = {ConnectionNumber(m_display), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return 0;
    }

private:
    Display* m_display = nullptr;
};

GVariant* Call(const char* name, const std::string& path, const char* interface, const char* method,
               GVariant* params, std::string* error = nullptr)
{
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), name,
                                                  path.c_str(), interface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (!reply) {
        if (error)
            *error = e->message;
        g_error_free(e);
    }
    return reply;
}

void Drop(GVariant* v)
{
    if (v)
        g_variant_unref(v);
}

// KWin: a script of ours, loaded for the whole run, prints each window
// KWin adds (a Wayland window once it has its first buffer, an X window
// once managed) with its process id to KWin's standard error, KWIN_LOG.
class KWinMapWatch : public MapWatch
{
public:
    bool Open() override
    {
        if (Watch())
            return true;
        fprintf(stderr, "wbench: cannot watch KWin's windows (no KWIN_LOG or no KWin scripting)\n");
        return false;
    }
    ~KWinMapWatch() override
    {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_script.empty())
            unlink(m_script.c_str());
    }
    void Forget() override
    {
        char chunk[4096];
        while (read(m_fd, chunk, sizeof chunk) > 0) {
        }
        m_buffer.clear();
    }
    long long WaitMapped(const Program& program, pid_t pid, int timeout_ms) override
    {
        // By process (a GTK window) or by title (bare Xlib sets no _NET_WM_PID).
        std::string want = "wbench-mapped " + std::to_string(pid) + " ";
        std::string titled = " " + program.title;
        long long deadline = NowUs() + timeout_ms * 1000LL;
        while (NowUs() < deadline) {
            char chunk[4096];
            ssize_t n;
            while ((n = read(m_fd, chunk, sizeof chunk)) > 0)
                m_buffer.append(chunk, n);
            for (size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
                std::string line = m_buffer.substr(0, end);
                bool match = line.find(want) != std::string::npos ||
                             (line.find("wbench-mapped ") != std::string::npos && line.size() >= titled.size() &&
                              line.compare(line.size() - titled.size(), titled.size(), titled) == 0);
                m_buffer.erase(0, end + 1);
                if (match)
                    return NowUs();
            }
            SleepMs(1);     // a file has no readiness to poll for
        }
        return 0;
    }

private:
    // Loads the script; false if there is no KWin log or KWin will not.
    bool Watch()
    {
        const char* log = getenv("KWIN_LOG");
        if (!log)
            return false;
        m_fd = open(log, O_RDONLY | O_CLOEXEC);
        m_script = std::string(g_get_tmp_dir()) + "/wbench_mapwatch_" + std::to_string(getpid()) + ".js";
        std::ofstream(m_script) << "workspace.clientAdded.connect(function (w) {\n"
                                   "  print('wbench-mapped ' + w.pid + ' ' + w.caption);\n"
                                   "});\n";
        GVariant* id = Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            g_variant_new("(ss)", m_script.c_str(), "wbench_mapwatch"));
        if (!id)
            return false;
        int n = -1;
        g_variant_get(id, "(i)", &n);
        Drop(id);
        Drop(Call("org.kde.KWin", "/" + std::to_string(n), "org.kde.kwin.Script", "run", nullptr));
        return m_fd >= 0;
    }

    int m_fd = -1;
    std::string m_buffer, m_script;
};

int Startup(MapWatch& watch, const std::vector<Program>& programs, int starts, int rounds, int idle_seconds)
{
    fprintf(stderr, "wbench: start-up and memory, %d starts a program in each of %d rounds\n", starts, rounds);
    // Round 0 is a warm-up, not printed: the first start of a GTK program
    // in a fresh HOME builds caches (fontconfig's) that later starts find.
    for (int round = 0; round <= rounds + 1; round++) {
        bool idle = round > rounds;      // the last start, for the idle figures
        for (int s = 0; s < (idle || round == 0 ? 1 : starts); s++) {
            for (const Program& program : programs) {
                Child child;
                watch.Forget();
                long long t0 = NowUs();
                child.Start(program.command, false);
                long long mapped = watch.WaitMapped(program, child.pid, 10000);
                if (!mapped) {
                    fprintf(stderr, "wbench: %s showed no window%s\n", program.name.c_str(),
                            child.Exited() ? " (it has ended: is it built?)" : "");
                    child.Stop();
                    return 1;
                }
                SleepMs(500);
                const char* n = program.name.c_str();
                if (round == 0) {
                } else if (!idle) {
                    printf("sample startup_ms %s %d %.1f\n", n, round, (mapped - t0) / 1000.0);
                    printf("sample rss_anon_kib %s %d %ld\n", n, round, ProcField(child.pid, "status", "RssAnon"));
                    printf("sample private_kib %s %d %ld\n", n, round, PrivateKib(child.pid));
                } else {
                    SleepMs(1500);
                    fprintf(stderr, "wbench: %s idle for %d s\n", n, idle_seconds);
                    std::vector<pid_t> guards = ChildrenOf(child.pid);
                    std::vector<pid_t> watched = guards;
                    watched.insert(watched.begin(), child.pid);
                    std::vector<long> before;
                    for (pid_t pid : watched)
                        before.push_back(ProcField(pid, "status", "voluntary_ctxt_switches"));
                    SleepMs(idle_seconds * 1000);
                    for (size_t i = 0; i < watched.size(); i++) {
                        long wakeups = ProcField(watched[i], "status", "voluntary_ctxt_switches") - before[i];
                        const char* figure = i == 0 ? "idle_wakeups" : "guard_idle_wakeups";
                        printf("value %s %s %ld\n", figure, n, wakeups * 10 / idle_seconds);
                    }
                    printf("value guard_count %s %zu\n", n, guards.size());
                    for (pid_t pid : guards) {
                        printf("value guard_rss_anon_kib %s %ld\n", n, ProcField(pid, "status", "RssAnon"));
                        printf("value guard_private_kib %s %ld\n", n, PrivateKib(pid));
                    }
                }
                fflush(stdout);
                child.Stop();
            }
        }
    }
    return 0;
}

// --- Alt+V to the game seeing the press ------------------------------------

// The driver's own RemoteDesktop session (keyboard and pointer).
class RemoteInput
{
public:
    std::string Open()
    {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus)
            return "no session bus";
        // The KDE backend answers Start with 2 until it has seen the
        // outputs, just after the bus started it: try again a while.
        std::string error;
        for (int attempt = 1; attempt <= 50; attempt++) {
            std::string tag = "wbench" + std::to_string(attempt);
            GVariant* results = nullptr;
            error = Request("CreateSession", tag + "a", nullptr, &results);
            if (!error.empty())
                return error;
            const char* handle = nullptr;
            g_variant_lookup(results, "session_handle", "&s", &handle);
            m_session = handle ? handle : "";
            Drop(results);
            error = Request("SelectDevices", tag + "b", g_variant_new_uint32(1 | 2), nullptr);
            if (error.empty())
                error = Request("Start", tag + "c", nullptr, nullptr);
            if (error.empty())
                return "";
            SleepMs(200);
        }
        return error;
    }

    // Sent without waiting for replies, so that the four go out together.
    void Key(int code, bool down) { Send("NotifyKeyboardKeycode", code, down); }
    // Alt+V; returns the time just before V goes down.
    long long AltV()
    {
        Key(kKeyAlt, true);
        long long t0 = NowUs();
        Key(kKeyV, true), Key(kKeyV, false), Key(kKeyAlt, false);
        return t0;
    }
    void ReleaseButton() { Send("NotifyPointerButton", 272, false); }
    void Move(double dx, double dy)
    {
        g_dbus_connection_call(m_bus, kPortal, kPortalPath, kRemoteDesktop, "NotifyPointerMotion",
                               g_variant_new("(oa{sv}dd)", m_session.c_str(), nullptr, dx, dy), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

private:
    // Each key waits for the portal's reply, as the tests' keys do: sent all
    // at once, Xwayland now and then lost a release, and the X game then
    // saw V repeat seconds later, for tarvok and bare Xlib alike.
    void Send(const char* method, int code, bool down)
    {
        Drop(g_dbus_connection_call_sync(m_bus, kPortal, kPortalPath, kRemoteDesktop, method,
                                         g_variant_new("(oa{sv}iu)", m_session.c_str(), nullptr, code, down ? 1u : 0u),
                                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    }

    static void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer data)
    {
        *static_cast<GVariant**>(data) = g_variant_ref(params);
    }

    // A portal call answered by a Response signal: "" or what went wrong.
    std::string Request(const char* method, const std::string& token, GVariant* types, GVariant** results)
    {
        std::string sender = g_dbus_connection_get_unique_name(m_bus) + 1;
        std::replace(sender.begin(), sender.end(), '.', '_');
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        GVariant* answer = nullptr;
        guint id = g_dbus_connection_signal_subscribe(m_bus, kPortal, "org.freedesktop.portal.Request", "Response",
                                                      path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse,
                                                      &answer, nullptr);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariant* params;
        if (!strcmp(method, "CreateSession")) {
            g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
            params = g_variant_new("(a{sv})", &b);
        } else if (!strcmp(method, "SelectDevices")) {
            g_variant_builder_add(&b, "{sv}", "types", types);
            params = g_variant_new("(oa{sv})", m_session.c_str(), &b);
        } else {
            params = g_variant_new("(osa{sv})", m_session.c_str(), "", &b);
        }
        std::string error;
        GVariant* reply = Call(kPortal, kPortalPath, kRemoteDesktop, method, params, &error);
        long long deadline = NowUs() + 5000000;
        while (reply && !answer && NowUs() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE))
                SleepMs(2);
        g_dbus_connection_signal_unsubscribe(m_bus, id);
        Drop(reply);
        if (!reply)
            return std::string(method) + ": " + error;
        if (!answer)
            return std::string(method) + ": no answer";
        guint32 response;
        GVariant* r;
        g_variant_get(answer, "(u@a{sv})", &response, &r);
        Drop(answer);
        if (response != 0) {
            Drop(r);
            return std::string(method) + " answered " + std::to_string(response);
        }
        if (results)
            *results = r;
        else
            Drop(r);
        return "";
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_session;
};

struct PressSet
{
    std::string name, command, window, game, game_title, button_way, motion_way;
};

// Runs JavaScript in KWin (its scripting API), for what it does.
void RunKWinScript(const std::string& code)
{
    static int count = 0;
    std::string name = "wbench_" + std::to_string(getpid()) + "_" + std::to_string(++count);
    std::string file = std::string(g_get_tmp_dir()) + "/" + name + ".js";
    std::ofstream(file) << code;
    if (GVariant* id = Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            g_variant_new("(ss)", file.c_str(), name.c_str()))) {
        int n = -1;
        g_variant_get(id, "(i)", &n);
        Drop(id);
        // run() evaluates the script before it returns.
        Drop(Call("org.kde.KWin", "/" + std::to_string(n), "org.kde.kwin.Script", "run", nullptr));
    }
    Drop(Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
              g_variant_new("(s)", name.c_str())));
    unlink(file.c_str());
}

// As a player's game would be: the program's window minimised, the game
// raised and focused (KWin may keep a window started later below the
// active one).  Titles are plain words, put in quotes as they are.
void FocusGame(const PressSet& set)
{
    RunKWinScript("var list = workspace.clientList();\n"
                  "for (var i = 0; i < list.length; i++) {\n"
                  "  if (list[i].caption == '" + set.window + "') list[i].minimized = true;\n"
                  "  if (list[i].caption == '" + set.game_title + "') workspace.activeClient = list[i];\n"
                  "}\n");
}

// Presses Alt+V until the game sees WHAT (the program may still be taking
// Alt+V); false if it never does.
bool Settle(RemoteInput& input, Child& game, const PressSet& set, const char* what)
{
    for (int i = 0; i < 3; i++) {
        input.AltV();
        if (game.WaitFor(set.button_way, what, kSeenTimeoutMs))
            return true;
    }
    return false;
}

bool PressBlock(RemoteInput& input, MapWatch& watch, const PressSet& set, int presses, int round)
{
    Child program, game;
    // The game comes after the program's window, so that it is on top.
    watch.Forget();
    const char* failed = nullptr;
    if (!program.Start(set.command, false))
        failed = "did not start";
    else if (set.window != "-" && !watch.WaitMapped({set.name, set.window, ""}, program.pid, 10000))
        failed = "showed no window";
    else if (!game.Start(set.game, true) || game.NextLine(10000).compare(0, 5, "ready") != 0)
        failed = "had no game";
    bool ok = !failed;
    if (ok)
        FocusGame(set);
    // Nudge the pointer until the game sees it there, so the button goes there.
    for (int i = 0; ok && i < 200; i++) {
        input.Move(i % 2 ? -1 : 1, 0);
        if (game.WaitFor(set.motion_way, "free", 20))
            break;
        ok = i < 199;
        failed = ok ? nullptr : "had a game that never saw the pointer";
    }
    if (ok && !(Settle(input, game, set, "press") && Settle(input, game, set, "release")))
        ok = false, failed = "never answered Alt+V";
    if (!ok)
        fprintf(stderr, "wbench: %s %s%s\n", set.name.c_str(), failed,
                program.Exited() ? " (it has ended: is it built?)" : "");
    unsigned int seed = round;
    for (int i = 0; ok && i < presses; i++) {
        long long t0 = input.AltV();
        long long seen = game.WaitFor(set.button_way, "press", kSeenTimeoutMs);
        if (getenv("WBENCH_TRACE"))
            fprintf(stderr, "wbench trace: %lld sent\n", t0);
        if (seen)
            printf("sample press_us %s %d %lld\n", set.name.c_str(), round, seen - t0);
        else
            printf("missed press_us %s %d\n", set.name.c_str(), round);
        if (!Settle(input, game, set, "release")) {
            fprintf(stderr, "wbench: %s: no release\n", set.name.c_str());
            ok = false;
        }
        // 5 to 21 ms apart, out of step with the game's frames.
        SleepMs(5 + rand_r(&seed) % 17);
    }
    fflush(stdout);
    game.Stop();
    program.Stop();
    input.ReleaseButton();      // whatever a stopped program may have left down
    return ok;
}

// KWin's shortcut service keeps a program's Alt+V after the program ends
// (inactive, under the program's session token), and a program with another
// token then gets no Alt+V.  Between programs, once the last one's shortcut
// is inactive, its registration is dropped (the component's cleanUp), so
// that each program takes Alt+V as on a desktop where it runs alone.
// Returns false if a "toggle" shortcut stays active.
bool FreeToggle()
{
    const char service[] = "org.kde.kglobalaccel", component[] = "org.kde.kglobalaccel.Component";
    for (int attempt = 0; attempt < 250; attempt++) {
        GVariant* reply = Call(service, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr);
        if (!reply)
            return true;
        std::vector<std::string> owners;
        bool active = false;
        GVariantIter* iter;
        const char* path;
        g_variant_get(reply, "(ao)", &iter);
        while (g_variant_iter_next(iter, "&o", &path)) {
            GVariant* names = Call(service, path, component, "shortcutNames", nullptr);
            GVariant* is_active = Call(service, path, component, "isActive", nullptr);
            if (names && is_active) {
                const char** list = nullptr;
                gboolean b = FALSE;
                g_variant_get(names, "(^a&s)", &list);
                g_variant_get(is_active, "(b)", &b);
                for (const char** p = list; p && *p; p++)
                    if (!strcmp(*p, "toggle")) {
                        owners.push_back(path);
                        active = active || b;
                    }
                g_free(list);
            }
            Drop(names), Drop(is_active);
        }
        g_variant_iter_free(iter);
        Drop(reply);
        if (!active) {
            for (const std::string& owner : owners)
                Drop(Call(service, owner, component, "cleanUp", nullptr));
            return true;
        }
        SleepMs(20);
    }
    return false;
}

int Press(const std::vector<PressSet>& sets, int presses, int rounds)
{
    KWinMapWatch watch;
    if (!watch.Open())
        return 1;
    RemoteInput input;
    std::string error = input.Open();
    if (!error.empty()) {
        fprintf(stderr, "wbench: no RemoteDesktop session: %s\n", error.c_str());
        return 1;
    }
    int block = std::max(1, presses / rounds);
    fprintf(stderr, "wbench: Alt+V to the game, %d presses a program in %d rounds\n", block * rounds, rounds);
    // A block that fails is told and left out; the others go on (a round
    // then counts for a pair only if both have it).
    int status = 0;
    for (int round = 1; round <= rounds; round++) {
        for (const PressSet& set : sets) {
            if (!FreeToggle())
                fprintf(stderr, "wbench: Alt+V is still taken before %s\n", set.name.c_str());
            if (!PressBlock(input, watch, set, block, round)) {
                fprintf(stderr, "wbench: %s: round %d left out\n", set.name.c_str(), round);
                status = 1;
            }
        }
    }
    return status;
}

int Usage()
{
    fprintf(stderr, "usage: wbench_driver startup --mapped x11|kwin [--starts S] [--rounds R] [--idle-seconds N]"
                    " NAME TITLE COMMAND ...\n"
                    "       wbench_driver press [--presses N] [--rounds R]"
                    " NAME COMMAND WINDOW GAME GAME_TITLE BUTTON_WAY MOTION_WAY ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string mode = argv[1], mapped;
    int starts = 5, rounds = 3, presses = 300, idle_seconds = 10;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mapped" && i + 1 < argc)
            mapped = argv[++i];
        else if (a == "--starts" && i + 1 < argc)
            starts = atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "--presses" && i + 1 < argc)
            presses = atoi(argv[++i]);
        else if (a == "--idle-seconds" && i + 1 < argc)
            idle_seconds = atoi(argv[++i]);
        else
            rest.push_back(a);
    }
    if (rounds < 1 || idle_seconds < 1)
        return Usage();
    if (mode == "startup" && !rest.empty() && rest.size() % 3 == 0) {
        std::vector<Program> programs;
        for (size_t i = 0; i < rest.size(); i += 3)
            programs.push_back({rest[i], rest[i + 1], rest[i + 2]});
        std::unique_ptr<MapWatch> watch;
        if (mapped == "x11")
            watch = std::make_unique<X11MapWatch>();
        else if (mapped == "kwin")
            watch = std::make_unique<KWinMapWatch>();
        if (watch)
            return watch->Open() ? Startup(*watch, programs, starts, rounds, idle_seconds) : 1;
    }
    if (mode == "press" && !rest.empty() && rest.size() % 7 == 0) {
        std::vector<PressSet> sets;
        for (size_t i = 0; i < rest.size(); i += 7)
            sets.push_back({rest[i], rest[i + 1], rest[i + 2], rest[i + 3], rest[i + 4], rest[i + 5], rest[i + 6]});
        return Press(sets, presses, rounds);
    }
    return Usage();
}
