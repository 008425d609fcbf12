// tarvok_bench_linux.cpp - times tarvok against the bare Xlib reference on
// one X display, the two programs interleaved in short blocks.
//
//   tarvok_bench_linux --game GAME [--presses N] [--rounds R] [--starts S]
//                      NAME PATH TITLE  NAME PATH TITLE
//
// For each program (NAME, the executable PATH, its window's TITLE):
//   press_<way>_us  V of Alt+V sent with XTEST from here to game_x11 (GAME)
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

#include "harness.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

using lx::NowUs;
using lx::Process;
using lx::SleepMs;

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

// Waits for a top-level window titled `title` to be mapped (MapNotify on
// the root, for the exact time: there is no window manager); returns the
// time it came, or 0.
long long wait_mapped(lx::XSession& x, const std::string& title, int timeout_ms)
{
    long long deadline = NowUs() + timeout_ms * 1000LL;
    while (NowUs() < deadline) {
        while (XPending(x.Dpy())) {
            XEvent event;
            XNextEvent(x.Dpy(), &event);
            if (event.type == MapNotify && x.Title(event.xmap.window) == title)
                return NowUs();
        }
        pollfd p = {ConnectionNumber(x.Dpy()), POLLIN, 0};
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

// Starts a program and waits for its window; false if the window never
// came, else the start-up time in *ms.  Ending `process` stops it.
bool start_program(lx::XSession& x, Process& process, const Program& program, double* ms)
{
    XSync(x.Dpy(), True);     // forget earlier MapNotify events
    long long t0 = NowUs();
    lx::StartTarvok(process, {}, program.path);
    long long mapped = wait_mapped(x, program.title, 10000);
    if (!mapped) {
        fprintf(stderr, "bench: %s showed no window\n%s", program.name.c_str(), process.Stderr().c_str());
        return false;
    }
    *ms = (mapped - t0) / 1000.0;
    return true;
}

// Alt+V; returns the time just before V goes down.
long long alt_v(lx::XSession& x)
{
    x.Key(XK_Alt_L, true);
    long long t0 = NowUs();
    x.Tap(XK_v);
    x.Key(XK_Alt_L, false);
    return t0;
}

// Waits until every way has reported `what`; stores each way's time.
// Returns false if some way did not within the timeout.
bool wait_ways(Process& game, const std::vector<const char*>& ways, const char* what,
               std::map<std::string, long long>& seen)
{
    seen.clear();
    long long deadline = NowUs() + SEEN_TIMEOUT_MS * 1000LL;
    while (seen.size() < ways.size()) {
        int left = static_cast<int>((deadline - NowUs()) / 1000);
        std::string line;
        if (left <= 0 || !game.ReadLine(line, left))
            return false;
        char way[32], kind[32];
        long long t;
        if (sscanf(line.c_str(), "%31s %31s %lld", way, kind, &t) != 3 || strcmp(kind, what) != 0)
            continue;
        for (const char* w : ways)
            if (strcmp(w, way) == 0 && !seen.count(way))
                seen[way] = t;
    }
    return true;
}

// One block of presses of one program; prints a sample per way and press.
bool press_block(lx::XSession& x, const Program& program, Process& game, const std::vector<const char*>& ways,
                 int presses, int round, std::map<std::string, int>& missed)
{
    Process process;
    double ms;
    if (!start_program(x, process, program, &ms))
        return false;
    SleepMs(200);    // let it settle after showing its window
    std::map<std::string, long long> seen;
    for (int i = 0; i < presses; i++) {
        long long t0 = alt_v(x);
        bool all = wait_ways(game, ways, "press", seen);
        for (const char* way : ways) {
            if (seen.count(way))
                printf("sample press_%s_us %s %d %lld\n", way, program.name.c_str(), round, seen[way] - t0);
            else
                missed[std::string(way) + " " + program.name]++;
        }
        alt_v(x);      // and let go, untimed
        if (!wait_ways(game, ways, "release", seen) && all)
            fprintf(stderr, "bench: %s: a release was not seen\n", program.name.c_str());
        // A pause of 5 to 21 ms, so that the presses do not keep step
        // with the game's frames (which would bias the polling figure).
        static unsigned int seed = 1;
        SleepMs(5 + rand_r(&seed) % 17);
    }
    fflush(stdout);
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
    lx::XSession x;
    if (!x.Dpy()) {
        fprintf(stderr, "bench: no X display\n");
        return 1;
    }
    XSelectInput(x.Dpy(), x.Root(), SubstructureNotifyMask);

    // --- Start-up and private memory ---------------------------------------
    fprintf(stderr, "bench: start-up and memory, %d starts a program in each of %d rounds\n", starts, rounds);
    for (int round = 1; round <= rounds; round++) {
        for (int s = 0; s < starts; s++) {
            for (const Program& program : programs) {
                Process process;
                double ms;
                if (!start_program(x, process, program, &ms))
                    return 1;
                SleepMs(500);
                printf("sample startup_ms %s %d %.1f\n", program.name.c_str(), round, ms);
                printf("sample rss_anon_kib %s %d %ld\n", program.name.c_str(), round, rss_anon_kib(process.Pid()));
                fflush(stdout);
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
        Process game;
        std::vector<std::string> args = {game_path, "--geometry", "300x300+40+40"};
        if (mode.option)
            args.push_back(mode.option);
        std::string ready;
        if (!game.Start(args) || !game.ReadLine(ready, 10000) || ready.compare(0, 6, "ready ") != 0) {
            fprintf(stderr, "bench: the game did not start\n%s", game.Stderr().c_str());
            return 1;
        }
        x.MoveTo(190, 190);    // over the game
        fprintf(stderr, "bench: Alt+V to the game (%s), %d presses a program in %d rounds\n",
                mode.option ? mode.option : "core events", block_presses * rounds * blocks, rounds);
        for (int round = 1; round <= rounds; round++)
            for (int b = 0; b < blocks; b++)
                for (const Program& program : programs)
                    if (!press_block(x, program, game, mode.ways, block_presses, round, missed))
                        return 1;
        for (const Program& program : programs)
            for (const char* way : mode.ways)
                printf("value missed_%s %s %d\n", way, program.name.c_str(),
                       missed[std::string(way) + " " + program.name]);
    }
    return 0;
}
