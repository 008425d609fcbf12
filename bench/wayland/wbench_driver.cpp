// wbench_driver.cpp - times tarvok against bare references on X11 and inside
// headless KDE, GNOME and Sway sessions (bench/wayland/run_bench.sh,
// run_bench_gnome.sh, run_bench_sway.sh and run_bench_toggle.sh start them).
//
//   wbench_driver startup --mapped x11|kwin|gnome [--starts S] [--rounds R]
//                 [--idle-seconds N]  NAME TITLE COMMAND ...
//       Starts each program S times a round, interleaved, and times start
//       (fork) to its window being mapped: a MapNotify on the root of a
//       window titled TITLE (x11: Xvfb without a window manager) or KWin
//       adding a window of that process (kwin: a KWin script's print() in
//       KWIN_LOG) or GNOME Shell listing a window titled TITLE (gnome:
//       asked every 3 ms; GNOME's first-start questions are answered
//       as they show, in the warm-up).  Half a second later it reads the
//       program's memory.
//       Then one more start a program, idle for N seconds from 2 s after
//       its window was mapped (GTK animates the first focus of a button for
//       about half a second, 16 ms a frame, which is start-up, not idle):
//       its wake-ups, and its child processes' (tarvok's guardian) memory
//       and wake-ups.
//   wbench_driver press [--desktop kwin|gnome|sway] [--presses N] [--rounds R]
//                 NAME COMMAND WINDOW GAME GAME_TITLE BUTTON_WAY MOTION_WAY
//                 [BUS_NAME BINDING] ...
//       Inside the KDE (or GNOME, or Sway) session: for each program, a block a
//       round (the programs in turn), the program is started (and its window
//       titled WINDOW awaited, unless WINDOW is "-"), then the game GAME (full
//       screen, so under the pointer); KWin minimises the program's window
//       and focuses the game's (titled GAME_TITLE; GNOME focuses it
//       itself, Sway is told to), and Alt+V is pressed through this driver's
//       own keyboard (a RemoteDesktop session; on GNOME mutter's input API;
//       on Sway a virtual keyboard), one key at a time; a sample is the time
//       from just before V goes down to the game's "BUTTON_WAY press" line,
//       both CLOCK_MONOTONIC.
//       On Sway each set has two words more: Alt+V is bound (swaymsg) to
//       `exec BINDING` for the block, and the program counts as started once
//       it owns BUS_NAME on the session bus (and, with WINDOW "-", has said
//       "ready").
//   wbench_driver toggle [--calls N] [--rounds R] HOLDER TITLE BUS_NAME
//                 NAME COMMAND NAME COMMAND
//       On X11 with a session bus: starts HOLDER, awaits its window titled
//       TITLE and its owning BUS_NAME, then runs the two COMMANDs N times
//       each over R rounds, in turn (A B, B A, A B ...), each a few ms after
//       the last has ended; a sample is the time from spawn to exit.  Each
//       call toggles HOLDER, so each program's calls alternate press and
//       release.
//
// COMMAND and GAME are words split on spaces; leading VAR=VALUE words set
// and -VAR words unset an environment variable for that program.
// Output, for bench/stats.py: "sample FIGURE NAME ROUND VALUE",
// "missed FIGURE NAME ROUND" and "value FIGURE NAME VALUE" lines; progress
// on stderr (with a program's own standard error when it fails).  Exit
// status 1 if a program or game never showed or answered.
//
// Processes, the X connection and the time come from the Linux tests'
// harness (tests/linux/harness.h), the RemoteDesktop session, KWin's
// shortcut service and KWin scripts from the Wayland tests'
// (tests/wayland/desktop.h), the virtual keyboard and pointer on Sway from
// the Sway tests' (tests/wayland/sway_desktop.h).

#include "desktop.h"
#include "gnome_desktop.h"
#include "harness.h"
#include "sway_desktop.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lx::NowUs;
using lx::SleepMs;

// A press not seen by then is missed (KWin stalls for seconds on a loaded machine).
const int kSeenTimeoutMs = 10000;
const char kMapScript[] = "wbench_mapwatch";  // the KWin script of the map watch

enum class Desktop
{
    kKWin,
    kGnome,
    kSway,
};

std::vector<std::string> Words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Starts COMMAND (see above): its leading VAR=VALUE and -VAR words are
// changes to its environment, the rest the program and its arguments.
bool Start(lx::Process& process, const std::string& command)
{
    std::vector<std::string> env, argv;
    for (const std::string& word : Words(command)) {
        size_t eq = word.find('=');
        bool change = argv.empty() && (word[0] == '-' || (eq != std::string::npos && word.find('/') > eq));
        (change ? env : argv).push_back(word);
    }
    return !argv.empty() && process.Start(argv, env);
}

// Ends a program, politely first.
void Stop(lx::Process& process)
{
    if (!process.Running())
        return;
    process.Signal(SIGTERM);
    if (!process.WaitExit(5000)) {
        fprintf(stderr, "wbench: pid %d ignored SIGTERM for 5 s\n", static_cast<int>(process.Pid()));
        process.Signal(SIGKILL);
        process.WaitExit(5000);
    }
}

// A failed program's standard error, for the progress output.
void TellStderr(const std::string& who, const lx::Process& process)
{
    std::string text = process.Stderr();
    if (!text.empty())
        fprintf(stderr, "wbench: %s's standard error:\n%s", who.c_str(), text.c_str());
}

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
        if (!m_x.Dpy()) {
            fprintf(stderr, "wbench: no X display\n");
            return false;
        }
        XSelectInput(m_x.Dpy(), m_x.Root(), SubstructureNotifyMask);
        return true;
    }
    void Forget() override { XSync(m_x.Dpy(), True); }
    long long WaitMapped(const Program& program, pid_t, int timeout_ms) override
    {
        long long deadline = NowUs() + timeout_ms * 1000LL;
        while (NowUs() < deadline) {
            while (XPending(m_x.Dpy())) {
                XEvent event;
                XNextEvent(m_x.Dpy(), &event);
                if (event.type == MapNotify && m_x.Title(event.xmap.window) == program.title)
                    return NowUs();
            }
            pollfd p = {ConnectionNumber(m_x.Dpy()), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return 0;
    }

private:
    lx::XSession m_x;
};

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
        if (m_bLoaded)
            wl::UnloadKWinScript(kMapScript);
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
        std::string log = lx::Env("KWIN_LOG");
        if (log.empty() || (m_fd = open(log.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            return false;
        m_script = std::string(g_get_tmp_dir()) + "/wbench_mapwatch_" + std::to_string(getpid()) + ".js";
        // KWin 6 names the signal windowAdded.
        std::ofstream(m_script) << "(workspace.windowAdded || workspace.clientAdded).connect(function (w) {\n"
                                   "  print('wbench-mapped ' + w.pid + ' ' + w.caption);\n"
                                   "});\n";
        m_bLoaded = wl::LoadKWinScript(m_script, kMapScript);
        return m_bLoaded;
    }

    int m_fd = -1;
    bool m_bLoaded = false;
    std::string m_buffer, m_script;
};

// GNOME Shell: its window list, asked every few milliseconds (it tells
// no one when a window maps).  Opening it readies the session as a
// player's is: tarvok installed, the portals running, and the desktop's
// first-start questions answered whenever they show (in the warm-up).
class GnomeMapWatch : public MapWatch
{
public:
    bool Open() override
    {
        std::string error = m_input.Open();
        if (error.empty() && gn::InstallDesktopFile(lx::Env("TARVOK_SOURCE"), lx::TarvokBin()).empty())
            error = "cannot install tarvok's desktop file";
        if (error.empty())
            error = gn::StartPortals();
        if (!error.empty())
            fprintf(stderr, "wbench: GNOME: %s\n", error.c_str());
        return error.empty();
    }
    // A question that showed after the last program's window (the
    // shortcut dialog may) outlives the program: answered now.
    void Forget() override
    {
        for (int i = 0; i < 10 && gn::ApproveDialogs(m_input); i++)
            SleepMs(300);
    }
    long long WaitMapped(const Program& program, pid_t, int timeout_ms) override
    {
        long long deadline = NowUs() + timeout_ms * 1000LL;
        while (NowUs() < deadline) {
            std::vector<gn::Window> windows = gn::Windows();
            for (const gn::Window& w : windows)
                if (w.title == program.title)
                    return NowUs();
            if (gn::ApproveDialogs(m_input))
                deadline = NowUs() + timeout_ms * 1000LL;   // the wait was the user's
            SleepMs(3);
        }
        return 0;
    }
    gn::MutterInput& Input() { return m_input; }

private:
    gn::MutterInput m_input;
};

// --- Sway's IPC (swaymsg): the binding, the focus, the window tree ----------

// Runs a Sway command; whether Sway says it succeeded.
bool SwayCommand(const std::string& command)
{
    std::string reply = sw::SwayMsg("-r -- " + command), bare;
    for (char c : reply)
        if (c != ' ' && c != '\n')
            bare += c;
    return bare.find("\"success\":true") != std::string::npos && bare.find("\"success\":false") == std::string::npos;
}

// Sway (the press blocks only): its window tree (sway_desktop.h).
class SwayMapWatch : public MapWatch
{
public:
    bool Open() override
    {
        if (!lx::Env("SWAYSOCK").empty())
            return true;
        fprintf(stderr, "wbench: not in a Sway session (no SWAYSOCK)\n");
        return false;
    }
    void Forget() override {}
    long long WaitMapped(const Program& program, pid_t, int timeout_ms) override
    {
        return sw::WaitForWindow(program.title, timeout_ms) ? NowUs() : 0;
    }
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
                lx::Process child;
                watch.Forget();
                long long t0 = NowUs();
                long long mapped = Start(child, program.command) ? watch.WaitMapped(program, child.Pid(), 10000) : 0;
                if (!mapped) {
                    fprintf(stderr, "wbench: %s showed no window%s\n", program.name.c_str(),
                            child.Running() ? "" : " (it has ended: is it built?)");
                    TellStderr(program.name, child);
                    Stop(child);
                    return 1;
                }
                SleepMs(500);
                const char* n = program.name.c_str();
                pid_t pid = child.Pid();
                if (round == 0) {
                } else if (!idle) {
                    printf("sample startup_ms %s %d %.1f\n", n, round, (mapped - t0) / 1000.0);
                    printf("sample rss_anon_kib %s %d %ld\n", n, round, ProcField(pid, "status", "RssAnon"));
                    printf("sample private_kib %s %d %ld\n", n, round, PrivateKib(pid));
                } else {
                    SleepMs(1500);
                    fprintf(stderr, "wbench: %s idle for %d s\n", n, idle_seconds);
                    std::vector<pid_t> guards = ChildrenOf(pid);
                    std::vector<pid_t> watched = guards;
                    watched.insert(watched.begin(), pid);
                    std::vector<long> before;
                    for (pid_t p : watched)
                        before.push_back(lx::VoluntarySwitches(p));
                    SleepMs(idle_seconds * 1000);
                    for (size_t i = 0; i < watched.size(); i++) {
                        long wakeups = lx::VoluntarySwitches(watched[i]) - before[i];
                        const char* figure = i == 0 ? "idle_wakeups" : "guard_idle_wakeups";
                        printf("value %s %s %ld\n", figure, n, wakeups * 10 / idle_seconds);
                    }
                    printf("value guard_count %s %zu\n", n, guards.size());
                    for (pid_t p : guards) {
                        printf("value guard_rss_anon_kib %s %ld\n", n, ProcField(p, "status", "RssAnon"));
                        printf("value guard_private_kib %s %ld\n", n, PrivateKib(p));
                    }
                }
                fflush(stdout);
                Stop(child);
            }
        }
    }
    return 0;
}

// --- Alt+V to the game seeing the press ------------------------------------

// The driver's keyboard and pointer: a RemoteDesktop session through the
// portal on KDE, mutter's own input API on GNOME.
class Keys
{
public:
    virtual ~Keys() = default;
    virtual void Key(int code, bool down) = 0;
    virtual void Move(double dx, double dy) = 0;
    virtual void Button(int code, bool down) = 0;
    void AltV()
    {
        Key(wl::kKeyAlt, true);
        Key(wl::kKeyV, true);
        Key(wl::kKeyV, false);
        Key(wl::kKeyAlt, false);
    }
};

template <class Input>
class KeysOf : public Keys
{
public:
    explicit KeysOf(Input& input) : m_input(input) {}
    void Key(int code, bool down) override { m_input.Key(code, down); }
    void Move(double dx, double dy) override { m_input.Move(dx, dy); }
    void Button(int code, bool down) override { m_input.Button(code, down); }

private:
    Input& m_input;
};

struct PressSet
{
    std::string name, command, window, game, game_title, button_way, motion_way;
    std::string bus_name, binding;      // on Sway
};

// Waits for the game's line "WAY WHAT T"; returns T, or 0 after TIMEOUT_MS.
long long SeenAt(lx::Process& game, const std::string& way, const char* what, int timeout_ms)
{
    std::string prefix = way + " " + what + " ", line;
    long long deadline = NowUs() + timeout_ms * 1000LL;
    while (game.ReadLine(line, static_cast<int>(std::max(0LL, (deadline - NowUs()) / 1000)))) {
        if (getenv("WBENCH_TRACE"))
            fprintf(stderr, "wbench trace: %lld %s\n", NowUs(), line.c_str());
        if (line.compare(0, prefix.size(), prefix) == 0)
            return atoll(line.c_str() + prefix.size());
    }
    return 0;
}

// Alt+V, one key at a time (each waits for the portal's reply: sent all at
// once, Xwayland now and then lost a release); returns the time just before
// V goes down.
long long TimedAltV(Keys& input)
{
    input.Key(wl::kKeyAlt, true);
    long long t0 = NowUs();
    input.Key(wl::kKeyV, true);
    input.Key(wl::kKeyV, false);
    input.Key(wl::kKeyAlt, false);
    return t0;
}

// As a player's game would be: the program's window minimised, the game
// raised and focused (KWin may keep a window started later below the
// active one).  Titles are plain words, put in quotes as they are.
void FocusGame(const PressSet& set, Desktop desktop)
{
    // GNOME focuses a new window itself.
    if (desktop == Desktop::kGnome) {
        if (!gn::WaitForFocus(set.game_title, 5000))
            fprintf(stderr, "wbench: %s: GNOME did not focus the game\n", set.name.c_str());
        return;
    }
    // Sway does too, but is told anyway: the session's rule makes it full screen.
    if (desktop == Desktop::kSway) {
        if (!sw::WaitForWindow(set.game_title, 5000) ||
            !SwayCommand("'[title=\"^" + set.game_title + "$\"]' focus"))
            fprintf(stderr, "wbench: %s: Sway did not focus the game\n", set.name.c_str());
        return;
    }
    if (set.window != "-")
        wl::RunKWinScript("var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                          "for (var i = 0; i < list.length; i++)\n"
                          "  if (list[i].caption == '" + set.window + "') list[i].minimized = true;\n");
    // A Wayland game's window comes to KWin with its first frame, which
    // may be after the game said it was ready.
    if (!wl::WaitForWindow(set.game_title, 5000) || !wl::ActivateWindow(set.game_title))
        fprintf(stderr, "wbench: %s: KWin did not focus the game\n", set.name.c_str());
}

// Presses Alt+V until the game sees WHAT (the program may still be taking
// Alt+V); false if it never does.
bool Settle(Keys& input, lx::Process& game, const PressSet& set, const char* what)
{
    for (int i = 0; i < 3; i++) {
        input.AltV();
        if (SeenAt(game, set.button_way, what, kSeenTimeoutMs))
            return true;
    }
    return false;
}

// Reads what the program has written so far: no one else reads its output,
// and a full pipe would stall it.
void Discard(lx::Process& process)
{
    std::string line;
    while (process.ReadLine(line, 0)) {
    }
}

// Where a program shows no window, until it says it is ready; on GNOME
// answering the desktop's questions meanwhile.  False if it never is.
bool WaitReady(lx::Process& program, GnomeMapWatch* gnome)
{
    std::string line;
    long long deadline = NowUs() + 10000 * 1000LL;
    while (NowUs() < deadline) {
        if (program.ReadLine(line, 20) && line == "ready")
            return true;
        if (gnome && gn::ApproveDialogs(gnome->Input()))
            deadline = NowUs() + 10000 * 1000LL;
    }
    return false;
}

// Until PROGRAM owns NAME on the session bus; false if it never does.
bool WaitOwner(const std::string& name, lx::Process& program, int timeout_ms)
{
    for (long long deadline = NowUs() + timeout_ms * 1000LL; NowUs() < deadline; SleepMs(20))
        if (wl::NameOwnerPid(name.c_str()) == program.Pid())
            return true;
    return false;
}

bool PressBlock(Keys& input, MapWatch& watch, GnomeMapWatch* gnome, Desktop desktop, const PressSet& set,
                int presses, int round)
{
    lx::Process program, game;
    bool sway = desktop == Desktop::kSway;
    // The game comes after the program's window, so that it is on top.
    watch.Forget();
    const char* failed = nullptr;
    std::string ready;
    bool started = false;
    // Alt+V as a player binds it for this program.
    if (sway && !SwayCommand("bindsym --no-repeat Mod1+v exec " + set.binding))
        failed = "could not have Alt+V bound";
    else if (!(started = Start(program, set.command)))
        failed = "did not start";
    else if (set.window != "-" && !watch.WaitMapped({set.name, set.window, ""}, program.Pid(), 10000))
        failed = "showed no window";
    else if (set.window == "-" && (gnome || sway) && !WaitReady(program, gnome))
        failed = "never got ready";
    else if (sway && !WaitOwner(set.bus_name, program, 10000))
        failed = "never took its bus name";
    // GNOME asks about Alt+V once tarvok's window shows (the first time in a
    // session): answered before the game comes, while the question has the
    // keyboard.
    for (long long end = NowUs() + 2000 * 1000LL; !failed && gnome && NowUs() < end; SleepMs(50)) {
        if (gn::ApproveDialogs(gnome->Input())) {
            SleepMs(500);   // gone, and the game that comes next gets the focus
            break;
        }
    }
    if (!failed && (!Start(game, set.game) || !game.ReadLine(ready, 10000) || ready.compare(0, 5, "ready") != 0))
        failed = "had no game";
    bool ok = !failed;
    if (ok)
        FocusGame(set, desktop);
    // Nudge the pointer until the game sees it there, so the button goes there.
    for (int i = 0; ok && i < 200; i++) {
        input.Move(i % 2 ? -1 : 1, 0);
        if (SeenAt(game, set.motion_way, "free", 20))
            break;
        ok = i < 199;
        failed = ok ? nullptr : "had a game that never saw the pointer";
    }
    if (ok && !(Settle(input, game, set, "press") && Settle(input, game, set, "release")))
        ok = false, failed = "never answered Alt+V";
    if (!ok) {
        fprintf(stderr, "wbench: %s %s%s\n", set.name.c_str(), failed,
                started && !program.Running() ? " (it has ended: is it built?)" : "");
        TellStderr(set.name, program);
        TellStderr(set.name + "'s game", game);
    }
    unsigned int seed = round;
    for (int i = 0; ok && i < presses; i++) {
        long long t0 = TimedAltV(input);
        long long seen = SeenAt(game, set.button_way, "press", kSeenTimeoutMs);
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
        Discard(program);
        // 5 to 21 ms apart, out of step with the game's frames.
        SleepMs(5 + rand_r(&seed) % 17);
    }
    fflush(stdout);
    Stop(game);
    Stop(program);
    input.Button(wl::kBtnLeft, false);      // whatever a stopped program may have left down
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
    if (!wl::WaitForNoToggleShortcut(5000))
        return false;
    for (const wl::ShortcutOwner& owner : wl::ToggleOwners())
        if (!owner.bActive)
            wl::CleanUpShortcuts(owner.component);
    return true;
}

int Press(const std::vector<PressSet>& sets, int presses, int rounds, Desktop desktop)
{
    std::unique_ptr<MapWatch> watch;
    std::unique_ptr<Keys> keys;
    wl::RemoteInput kde_input;
    sw::SwayInput sway_input;
    GnomeMapWatch* gnome_watch = nullptr;
    if (desktop == Desktop::kGnome) {
        gnome_watch = new GnomeMapWatch;
        watch.reset(gnome_watch);
        if (!watch->Open())
            return 1;
        keys.reset(new KeysOf<gn::MutterInput>(gnome_watch->Input()));
    } else if (desktop == Desktop::kSway) {
        watch.reset(new SwayMapWatch);
        if (!watch->Open())
            return 1;
        std::string error = sway_input.Open();
        if (!error.empty()) {
            fprintf(stderr, "wbench: no virtual keyboard on Sway: %s\n", error.c_str());
            return 1;
        }
        keys.reset(new KeysOf<sw::SwayInput>(sway_input));
    } else {
        watch.reset(new KWinMapWatch);
        if (!watch->Open())
            return 1;
        std::string error = kde_input.Open();
        if (!error.empty()) {
            fprintf(stderr, "wbench: no RemoteDesktop session: %s\n", error.c_str());
            return 1;
        }
        keys.reset(new KeysOf<wl::RemoteInput>(kde_input));
    }
    int block = std::max(1, presses / rounds);
    fprintf(stderr, "wbench: Alt+V to the game, %d presses a program in %d rounds\n", block * rounds, rounds);
    // A block that fails is told and left out; the others go on (a round
    // then counts for a pair only if both have it).
    int status = 0;
    for (int round = 1; round <= rounds; round++) {
        for (const PressSet& set : sets) {
            // (GNOME unbinds a program's shortcuts when it ends; Sway's
            // binding is the driver's.)
            if (desktop == Desktop::kKWin && !FreeToggle())
                fprintf(stderr, "wbench: Alt+V is still taken before %s\n", set.name.c_str());
            if (!PressBlock(*keys, *watch, gnome_watch, desktop, set, block, round)) {
                fprintf(stderr, "wbench: %s: round %d left out\n", set.name.c_str(), round);
                status = 1;
            }
        }
    }
    return status;
}

// --- tarvok --toggle against a bare caller --------------------------------

// Spawns ARGV and waits for it: microseconds from spawn to exit, or -1 if it
// did not start or ended with an error (having said why on stderr, which
// is the driver's).
long long TimedCall(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    long long t0 = NowUs();
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    long long took = NowUs() - t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct Caller
{
    std::string name;
    std::vector<std::string> argv;
};

int Toggle(const Program& holder, const std::string& bus_name, const std::vector<Caller>& callers, int calls,
           int rounds)
{
    X11MapWatch watch;
    if (!watch.Open())
        return 1;
    lx::Process process;
    watch.Forget();
    if (!Start(process, holder.command) || !watch.WaitMapped(holder, process.Pid(), 10000) ||
        !WaitOwner(bus_name, process, 10000)) {
        fprintf(stderr, "wbench: %s never showed its window and took %s%s\n", holder.name.c_str(),
                bus_name.c_str(), process.Running() ? "" : " (it has ended: is it built?)");
        TellStderr(holder.name, process);
        Stop(process);
        return 1;
    }
    // Warm-up, not printed: the first runs load the programs' files.
    for (int i = 0; i < 3; i++) {
        for (const Caller& caller : callers) {
            if (TimedCall(caller.argv) < 0) {
                fprintf(stderr, "wbench: %s did not toggle %s\n", caller.name.c_str(), holder.name.c_str());
                TellStderr(holder.name, process);
                Stop(process);
                return 1;
            }
            SleepMs(10);
        }
    }
    int per_round = std::max(1, calls / rounds);
    fprintf(stderr, "wbench: toggling %s, %d calls a program in %d rounds\n", holder.name.c_str(),
            per_round * rounds, rounds);
    int status = 0;
    unsigned int seed = 1;
    for (int round = 1; round <= rounds; round++) {
        for (int i = 0; i < per_round; i++) {
            // A B, then B A: each goes first as often, and presses as often as it releases.
            for (size_t k = 0; k < callers.size(); k++) {
                const Caller& caller = callers[i % 2 ? callers.size() - 1 - k : k];
                long long took = TimedCall(caller.argv);
                if (took >= 0) {
                    printf("sample toggle_ms %s %d %.3f\n", caller.name.c_str(), round, took / 1000.0);
                } else {
                    printf("missed toggle_ms %s %d\n", caller.name.c_str(), round);
                    status = 1;
                }
                // 5 to 15 ms apart: the holder has done its part by then.
                SleepMs(5 + rand_r(&seed) % 11);
            }
            Discard(process);
        }
        fflush(stdout);
        if (!process.Running()) {
            fprintf(stderr, "wbench: %s has ended\n", holder.name.c_str());
            TellStderr(holder.name, process);
            return 1;
        }
    }
    Stop(process);
    return status;
}

int Usage()
{
    fprintf(stderr, "usage: wbench_driver startup --mapped x11|kwin|gnome [--starts S] [--rounds R]"
                    " [--idle-seconds N] NAME TITLE COMMAND ...\n"
                    "       wbench_driver press [--desktop kwin|gnome|sway] [--presses N] [--rounds R]"
                    " NAME COMMAND WINDOW GAME GAME_TITLE BUTTON_WAY MOTION_WAY [BUS_NAME BINDING] ...\n"
                    "       wbench_driver toggle [--calls N] [--rounds R] HOLDER TITLE BUS_NAME"
                    " NAME COMMAND NAME COMMAND\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string mode = argv[1], mapped;
    int starts = 5, rounds = 3, presses = 300, idle_seconds = 10, calls = 300;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--mapped" || a == "--desktop") && i + 1 < argc)
            mapped = argv[++i];
        else if (a == "--starts" && i + 1 < argc)
            starts = atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "--presses" && i + 1 < argc)
            presses = atoi(argv[++i]);
        else if (a == "--calls" && i + 1 < argc)
            calls = atoi(argv[++i]);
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
        else if (mapped == "gnome")
            watch = std::make_unique<GnomeMapWatch>();
        if (watch)
            return watch->Open() ? Startup(*watch, programs, starts, rounds, idle_seconds) : 1;
    }
    size_t words = mapped == "sway" ? 9 : 7;
    if (mode == "press" && !rest.empty() && rest.size() % words == 0) {
        std::vector<PressSet> sets;
        for (size_t i = 0; i < rest.size(); i += words) {
            bool sway = words == 9;
            sets.push_back({rest[i], rest[i + 1], rest[i + 2], rest[i + 3], rest[i + 4], rest[i + 5], rest[i + 6],
                            sway ? rest[i + 7] : "", sway ? rest[i + 8] : ""});
        }
        if (mapped == "" || mapped == "kwin")
            return Press(sets, presses, rounds, Desktop::kKWin);
        if (mapped == "gnome")
            return Press(sets, presses, rounds, Desktop::kGnome);
        if (mapped == "sway")
            return Press(sets, presses, rounds, Desktop::kSway);
        return Usage();
    }
    if (mode == "toggle" && rest.size() == 7 && calls > 0) {
        Program holder = {"the running copy", rest[1], rest[0]};
        std::vector<Caller> callers = {{rest[3], Words(rest[4])}, {rest[5], Words(rest[6])}};
        return Toggle(holder, rest[2], callers, calls, rounds);
    }
    return Usage();
}
