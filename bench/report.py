#!/usr/bin/env python3
"""report.py - the Windows benchmark's figures from its raw samples.

    bench/report.py SAMPLES [--wine VERSION] [--png PATH] [--tail] [--against SAMPLES]

SAMPLES is what bench/run_bench.sh gathered (the driver's lines and the
readings taken from Linux, in bench/stats.py's format).  Prints the
Markdown table for the README; with --png draws the latency distributions
and the start-up spread; with --tail adds what the game's loop was doing
for the slowest presses (the driver's "press" lines); with --against,
whether another run's ratios agree with these.
"""

import argparse
import datetime
import os
import platform
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stats  # noqa: E402

PROGRAMS = ["tarvok", "floor", "bare"]
TITLES = {"tarvok": "Tarvok", "floor": "Floor", "bare": "Bare"}

# The game's ways of reading the button, and the injection the hook sees.
WAYS = [
    ("inject_us", "the injected button event (low-level hook)"),
    ("game_messages_us", "the game: window messages"),
    ("game_GetAsyncKeyState_us", "the game: GetAsyncKeyState, read each frame"),
    ("game_GetKeyState_us", "the game: GetKeyState, read each frame"),
    ("game_raw_input_us", "the game: raw input"),
    ("game_DirectInput_us", "the game: DirectInput 8, read each frame"),
]


def fmt(x, digits=0):
    return "n/a" if x is None else f"{x:.{digits}f}"


class Report:
    def __init__(self, samples):
        self.s = samples
        self.missing = False

    def stat_of(self, figure, program, stat):
        xs = self.s.all(figure, program)
        return stat(xs) if xs else None

    def ratio(self, figure, a, b, stat):
        return stats.round_ratio(self.s.by_round(figure, a), self.s.by_round(figure, b), stat)

    def row(self, label, figure, stat, digits=0):
        """A row of per-round samples: each program's figure over all
        rounds, and the ratios as medians of the rounds' ratios."""
        cells = [self.stat_of(figure, p, stat) for p in PROGRAMS]
        self.missing |= any(c is None for c in cells)
        ratios = [stats.format_ratio(self.ratio(figure, "tarvok", ref, stat), rounds=False) for ref in ("floor", "bare")]
        return f"| {label} | " + " | ".join(fmt(c, digits) for c in cells) + " | " + " | ".join(ratios) + " |"

    def value_row(self, label, figure):
        """A row of single readings, with plain ratios."""
        cells = [self.s.values.get((figure, p)) for p in PROGRAMS]
        self.missing |= any(c is None for c in cells)
        ratios = []
        for ref in cells[1:]:
            ratios.append(f"{cells[0] / ref:.2f}" if cells[0] is not None and ref else "–")
        return f"| {label} | " + " | ".join(fmt(c) for c in cells) + " | " + " | ".join(ratios) + " |"

    def table(self):
        rounds = max((len(self.s.by_round(f, "tarvok")) for f, _ in WAYS), default=0)
        lines = [
            f"| Figure | Tarvok | Floor | Bare | Tarvok / floor | Tarvok / bare |",
            "|---|---:|---:|---:|---:|---:|",
        ]
        for figure, what in WAYS:
            n = len(self.s.all(figure, "tarvok"))
            missed = sum(self.s.missed.get((figure, p), 0) for p in PROGRAMS)
            lines.append(self.row(f"Alt+V to {what}, median (µs, n={n} each, missed {missed})", figure, stats.median))
            lines.append(self.row(f"Alt+V to {what}, 99th percentile (µs)", figure, stats.p99))
        runs = len(self.s.all("startup_ms", "tarvok"))
        startup_rounds = len(self.s.by_round("startup_ms", "tarvok"))
        lines.append(self.row(f"Start-up to visible window, median (ms, {runs} runs each in {startup_rounds} rounds)",
                              "startup_ms", stats.median, 1))
        memory_rounds = len(self.s.by_round("rssanon_kib", "tarvok"))
        lines.append(self.row(f"Resident memory, VmRSS, median (KiB, {memory_rounds} rounds)", "vmrss_kib",
                              stats.median))
        lines.append(self.row(f"Private memory, RssAnon, median (KiB, {memory_rounds} rounds)", "rssanon_kib",
                              stats.median))
        lines.append(self.value_row("Idle CPU time over 10 s (ms, utime+stime)", "idle_cpu_ms"))
        lines.append(self.value_row("Idle wake-ups over 10 s (context switches)", "idle_wakeups"))
        lines.append(self.value_row("Executable, i686 (bytes)", "exe_bytes"))
        lines.append(self.value_row("Resources, .rsrc (bytes)", "rsrc_bytes"))
        note = (f"Ratios: the median of the rounds' ratios (lowest–highest).  Latency: {rounds} rounds; in each, "
                "the programs took turns in blocks of presses against the same game.")
        return "\n".join(lines) + "\n\n" + note


def header(wine):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"Measured {when} on {platform.machine()}, {cpu} ({os.cpu_count()} CPUs),\n"
            f"{wine or 'Wine'} on Xvfb without a window manager.  Run: the 64-bit builds; sizes: the 32-bit builds.")


def read_presses(lines):
    """The driver's press lines: (program, way) -> [Press]."""
    presses = defaultdict(list)
    for line in lines:
        f = line.split()
        if len(f) == 12 and f[0] == "press":
            try:
                presses[(f[1], f[5])].append(Press(int(f[4]), float(f[6]), int(f[7]), int(f[8]), float(f[9]),
                                                   int(f[10]), float(f[11])))
            except ValueError:
                continue
    return presses


class Press:
    """One press as one way of the game saw it (see bench_driver.cpp)."""

    def __init__(self, index, us, frames_late, in_frame, gap_us, front, inject_us):
        self.index = index              # its place in its block, from 1
        self.us = us
        self.frames_late = frames_late
        self.in_frame = in_frame
        self.gap_us = gap_us
        self.front = front
        self.inject_us = inject_us


def tail(presses):
    """Where the slowest 1 % of each program's presses on each way lost
    their time: before the hook saw the injection (the program, or the
    system, answered late), or after it (the game's thread took the press
    late); and whether they were among a block's first presses or came
    with another window in front."""
    out = ["| Way | Program | p99 (µs) | slowest 1 % | late before the injection | late after it"
           " | in a block's first 5 | game not in front |",
           "|---|---|---:|---:|---:|---:|---:|---:|"]
    for figure, what in WAYS[1:]:
        for p in PROGRAMS:
            rows = presses.get((p, figure), [])
            if not rows:
                continue
            inject_median = stats.median([r.inject_us for r in rows if r.inject_us >= 0])
            cut = stats.p99([r.us for r in rows])
            slow = [r for r in rows if r.us >= cut]
            before = sum(1 for r in slow if r.inject_us > 3 * inject_median)
            first = sum(1 for r in slow if r.index <= 5)
            away = sum(1 for r in slow if r.front == 0)
            out.append(f"| {what[10:]} | {TITLES[p]} | {cut:.0f} | {len(slow)} | {before} | {len(slow) - before}"
                       f" | {first} | {away} |")
    out.append("")
    out.append("Late before the injection: the hook saw the injection more than 3 times its median time after "
               "the key; late after it: the rest.  A block's first 5 presses are 10 % of all.")
    return "\n".join(out)


def compare(first, second):
    """Whether two runs agree: for each latency figure and reference, the
    ratios of both runs, and whether each lies within the other's spread."""
    out = ["| Figure | Tarvok / ref | this run | other run | within each other's spread |",
           "|---|---|---:|---:|:---:|"]
    agree = defaultdict(list)
    for figure, what in WAYS:
        for name, stat in (("median", stats.median), ("p99", stats.p99)):
            for ref in ("floor", "bare"):
                r1 = stats.round_ratio(first.by_round(figure, "tarvok"), first.by_round(figure, ref), stat)
                r2 = stats.round_ratio(second.by_round(figure, "tarvok"), second.by_round(figure, ref), stat)
                ok = stats.spreads_overlap(r1, r2)
                agree[name].append(ok)
                out.append(f"| {what}, {name} | {ref} | {stats.format_ratio(r1, rounds=False)} | "
                           f"{stats.format_ratio(r2, rounds=False)} | {'yes' if ok else 'no'} |")
    out.append("")
    out.append("; ".join(f"{name} ratios: {sum(oks)} of {len(oks)} agree" for name, oks in agree.items()))
    return "\n".join(out), all(all(oks) for oks in agree.values())


def draw(samples, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    colours = {"tarvok": "tab:red", "floor": "tab:blue", "bare": "tab:gray"}
    fig, axes = plt.subplots(2, 4, figsize=(16, 8))
    for ax, (figure, what) in zip(axes.flat, WAYS + [("startup_ms", "start-up")]):
        if figure == "startup_ms":
            data = [samples.all(figure, p) for p in PROGRAMS]
            if all(data):
                ax.boxplot(data, labels=[TITLES[p] for p in PROGRAMS], whis=(0, 100))
            ax.set_title("Start-up to visible window", fontsize=9)
            ax.set_ylabel("ms")
            continue
        # The share of presses not yet seen after x: on log scales the
        # tail (where the 99th percentile lies) gets as much room as the body.
        for p in PROGRAMS:
            xs = sorted(x / 1000.0 for x in samples.all(figure, p))
            if xs:
                ys = [1 - i / len(xs) for i in range(len(xs))]
                ax.step(xs, ys, where="post", color=colours[p], label=f"{TITLES[p]} (n={len(xs)})")
        ax.axhline(0.01, color="black", linestyle=":", linewidth=0.8)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title("Alt+V to " + what.replace("the game: ", "game: ").replace(", read each frame", ""), fontsize=9)
        ax.set_xlabel("ms")
        ax.set_ylabel("share of presses slower (dotted: 1 %)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7, loc="lower left")
    # The 99th percentile of each round: the programs move together with
    # the machine's moment, far more than they differ from one another.
    ax = axes.flat[-1]
    for p in PROGRAMS:
        for figure, marker in (("game_messages_us", "o"), ("game_raw_input_us", "s")):
            per_round = [stats.p99(r) / 1000.0 for r in samples.by_round(figure, p) if r]
            if per_round:
                ax.plot(range(1, len(per_round) + 1), per_round, marker=marker, color=colours[p],
                        label=f"{TITLES[p]}, {'messages' if marker == 'o' else 'raw input'}")
    ax.set_title("99th percentile of each round (game)", fontsize=9)
    ax.set_xlabel("round")
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    ax.set_ylabel("ms")
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7)
    fig.suptitle("Tarvok, the floor and the bare program under Wine: latency of Alt+V (presses interleaved), start-up")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("samples")
    ap.add_argument("--wine", default="")
    ap.add_argument("--png")
    ap.add_argument("--tail", action="store_true")
    ap.add_argument("--against", metavar="SAMPLES", help="another run's samples: do the ratios agree?")
    args = ap.parse_args(argv)
    with open(args.samples, encoding="utf-8") as f:
        lines = f.readlines()
    samples = stats.read_samples(lines)
    report = Report(samples)
    print(header(args.wine))
    print()
    print(report.table())
    if args.tail:
        print()
        print(tail(read_presses(lines)))
    if args.against:
        with open(args.against, encoding="utf-8") as f:
            text, agree = compare(samples, stats.read_samples(f))
        print()
        print(text)
        print(f"\nThe two runs {'agree' if agree else 'do not agree'} on every latency ratio.")
    if args.png:
        draw(samples, args.png)
        print(f"\nPicture: {args.png}", file=sys.stderr)
    return 1 if report.missing else 0


if __name__ == "__main__":
    sys.exit(main())
