// tarvok_bench_linux.cpp - times tarvok against the bare Xlib reference on
// one X display, the two programs interleaved in short blocks.
//
//   tarvok_bench_linux --game GAME [--presses N] [--rounds R] [--starts S]
//                      NAME PATH TITLE  NAME PATH TITLE
//
// For each program (NAME, the executable PATH, its window's TITLE):
//   press_<way>_us  Alt+V sent with XTEST from here to game_x11 (GAME)
//                   seeing the press, each way it reads the button (core
//                   events, XI2 raw events, polling each frame, and in a
//                   second game window XI2 events); N presses a program
//                   and game window, in R rounds, each round a block of
//                   the one program, then of the other, twice.
//   startup_ms      start (fork) to its window's MapNotify; S starts a
//                   program in each round, alternating.
//   rss_anon_kib    RssAnon from /proc/PID/status, half a second after
//                   the window is mapped, at each start.
// It prints "sample FIGURE NAME ROUND VALUE" lines (bench/stats.py reads
// them) and "value missed_<way> NAME COUNT" for presses a way never saw.
// Progress goes to stderr.  Exit status 1 if a program or the game did not
// start.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// game_x11 reads core events, XI2 raw events and polls by default; with
// --xi2 its window reads XI2 events in place of core ones.
struct GameMode
{
    const char* option;
    std::vector<const char*> ways;
};
const GameMode GAME_MODES[] = {{nullptr, {"core", "xi2raw", "poll"}}, {"--xi2", {"xi2"}}};
const int SEEN_TIMEOUT_MS = 1000;

struct Program
{
    std::string name, path, title;
};

Display* display;

long long now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void sleep_ms(int ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Starts a program; its stdout goes to *out_fd if given, else to stderr.
pid_t spawn(const std::vector<std::string>& args, int* out_fd)
{
    int fds[2] = {-1, -1};
    if (out_fd && pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd ? fds[1] : 2, 1);
        if (out_fd)
            close(fds[0]), close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out_fd) {
        close(fds[1]);
        *out_fd = fds[0];
    }
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The game's report lines, read as they come.
struct GameOutput
{
    int fd = -1;
    std::vector<const char*> ways;      // the ways timed
    std::string buffer;

    // The next line, or "" after timeout_ms without one.
    std::string next_line(int timeout_ms)
    {
        long long deadline = now_us() + timeout_ms * 1000LL;
        for (;;) {
            size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            int left = static_cast<int>((deadline - now_us()) / 1000);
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
};

std::string window_name(Window window)
{
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name)
        result = name;
    if (name)
        XFree(name);
    return result;
}

// Waits for a top-level window titled `title` to be mapped (MapNotify on
// the root: there is no window manager); returns the time it came, or 0.
long long wait_mapped(const std::string& title, int timeout_ms)
{
    long long deadline = now_us() + timeout_ms * 1000LL;
    while (now_us() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window_name(event.xmap.window) == title)
                return now_us();
        }
        pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 10);
    }
    return 0;
}

long rss_anon_kib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "RssAnon: %ld", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

// Starts a program and waits for its window; returns its pid (0 if its
// window never came) and the start-up time in *ms.
pid_t start_program(const Program& program, double* ms)
{
    XSync(display, True);     // forget earlier MapNotify events
    long long t0 = now_us();
    pid_t pid = spawn({program.path}, nullptr);
    long long mapped = wait_mapped(program.title, 10000);
    if (!mapped) {
        stop(pid);
        return 0;
    }
    *ms = (mapped - t0) / 1000.0;
    return pid;
}

void alt_v()
{
    static KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    static KeyCode v = XKeysymToKeycode(display, XK_v);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
}

// Waits until every way has reported `what`; stores each way's time.
// Returns false if some way did not within the timeout.
bool wait_ways(GameOutput& game, const char* what, std::map<std::string, long long>& seen)
{
    seen.clear();
    long long deadline = now_us() + SEEN_TIMEOUT_MS * 1000LL;
    while (seen.size() < game.ways.size()) {
        int left = static_cast<int>((deadline - now_us()) / 1000);
        std::string line = left > 0 ? game.next_line(left) : "";
        if (line.empty())
            return false;
        char way[32], kind[32];
        long long t;
        if (sscanf(line.c_str(), "%31s %31s %lld", way, kind, &t) != 3 || strcmp(kind, what) != 0)
            continue;
        for (const char* w : game.ways)
            if (strcmp(w, way) == 0 && !seen.count(way))
                seen[way] = t;
    }
    return true;
}

// One block of presses of one program; prints a sample per way and press.
bool press_block(const Program& program, GameOutput& game, int presses, int round,
                 std::map<std::string, int>& missed)
{
    double ms;
    pid_t pid = start_program(program, &ms);
    if (!pid) {
        fprintf(stderr, "bench: %s showed no window\n", program.name.c_str());
        return false;
    }
    sleep_ms(200);    // let it settle after showing its window
    std::map<std::string, long long> seen;
    for (int i = 0; i < presses; i++) {
        long long t0 = now_us();
        alt_v();
        bool all = wait_ways(game, "press", seen);
        for (const char* way : game.ways) {
            if (seen.count(way))
                printf("sample press_%s_us %s %d %lld\n", way, program.name.c_str(), round, seen[way] - t0);
            else
                missed[std::string(way) + " " + program.name]++;
        }
        alt_v();      // and let go, untimed
        if (!wait_ways(game, "release", seen) && all)
            fprintf(stderr, "bench: %s: a release was not seen\n", program.name.c_str());
        // A pause of 5 to 21 ms, so that the presses do not keep step
        // with the game's frames (which would bias the polling figure).
        static unsigned int seed = 1;
        sleep_ms(5 + rand_r(&seed) % 17);
    }
    fflush(stdout);
    stop(pid);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string game_path;
    int presses = 600, rounds = 3, starts = 5;
    std::vector<Program> programs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--game" && i + 1 < argc)
            game_path = argv[++i];
        else if (a == "--presses" && i + 1 < argc)
            presses = atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "--starts" && i + 1 < argc)
            starts = atoi(argv[++i]);
        else if (i + 2 < argc) {
            programs.push_back({argv[i], argv[i + 1], argv[i + 2]});
            i += 2;
        } else {
            programs.clear();
            break;
        }
    }
    if (game_path.empty() || programs.size() != 2 || rounds < 1) {
        fprintf(stderr, "usage: tarvok_bench_linux --game GAME [--presses N] [--rounds R] [--starts S]"
                        " NAME PATH TITLE NAME PATH TITLE\n");
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "bench: no X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);

    // --- Start-up and private memory ---------------------------------------
    fprintf(stderr, "bench: start-up and memory, %d starts a program in each of %d rounds\n", starts, rounds);
    for (int round = 1; round <= rounds; round++) {
        for (int s = 0; s < starts; s++) {
            for (const Program& program : programs) {
                double ms;
                pid_t pid = start_program(program, &ms);
                if (!pid) {
                    fprintf(stderr, "bench: %s showed no window\n", program.name.c_str());
                    return 1;
                }
                sleep_ms(500);
                printf("sample startup_ms %s %d %.1f\n", program.name.c_str(), round, ms);
                printf("sample rss_anon_kib %s %d %ld\n", program.name.c_str(), round, rss_anon_kib(pid));
                fflush(stdout);
                stop(pid);
            }
        }
    }

    // --- Alt+V to the game seeing the press --------------------------------
    const int blocks = 2;   // a program's blocks in a round
    int block_presses = presses / (rounds * blocks);
    if (block_presses < 1)
        block_presses = 1;
    std::map<std::string, int> missed;
    for (const GameMode& mode : GAME_MODES) {
        GameOutput game;
        game.ways = mode.ways;
        std::vector<std::string> args = {game_path, "--geometry", "300x300+40+40"};
        if (mode.option)
            args.push_back(mode.option);
        pid_t game_pid = spawn(args, &game.fd);
        std::string ready = game.next_line(10000);
        if (ready.compare(0, 6, "ready ") != 0) {
            fprintf(stderr, "bench: the game did not start\n");
            stop(game_pid);
            return 1;
        }
        XTestFakeMotionEvent(display, -1, 190, 190, CurrentTime);    // over the game
        XFlush(display);
        fprintf(stderr, "bench: Alt+V to the game (%s), %d presses a program in %d rounds\n",
                mode.option ? mode.option : "core events", block_presses * rounds * blocks, rounds);
        for (int round = 1; round <= rounds; round++)
            for (int b = 0; b < blocks; b++)
                for (const Program& program : programs)
                    if (!press_block(program, game, block_presses, round, missed)) {
                        stop(game_pid);
                        return 1;
                    }
        stop(game_pid);
        for (const Program& program : programs)
            for (const char* way : mode.ways)
                printf("value missed_%s %s %d\n", way, program.name.c_str(),
                       missed[std::string(way) + " " + program.name]);
    }
    return 0;
}
