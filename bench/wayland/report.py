#!/usr/bin/env python3
"""report.py - the Wayland benchmark table, from wbench_driver's lines.

    python3 bench/wayland/report.py [--gnome|--sway|--toggle] DRIVER_OUTPUT [HEADER_LINE ...]

--gnome: the GNOME run's pairs (run_bench_gnome.sh), --sway the Sway run's
(run_bench_sway.sh), --toggle `tarvok --toggle` against the bare caller
(run_bench_toggle.sh); without: the X11 and KDE run's (run_bench.sh).

Prints a Markdown table: tarvok's figure, its reference's, and their ratio
(the median of the per-round ratios, with their spread); for start-up and
memory, Alt+V on Sway and --toggle also whether tarvok is within its goal
(GOAL, SWAY_GOAL, TOGGLE_GOAL) times the reference.  Exit status 1 if a
figure is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from stats import exit_status, format_ratio, median, p99, read_samples, round_ratio  # noqa: E402

GOAL = 1.10         # tarvok / the bare GTK window, start-up and memory
SWAY_GOAL = 1.10    # tarvok / the bare virtual-pointer program, Alt+V on Sway (median)
TOGGLE_GOAL = 1.50  # tarvok --toggle / the bare caller, spawn to exit (median)

# (tarvok's name, the reference's, what the pair is) as the runner names them.
STARTUP_PAIRS = [("tarvok-x11", "gtk-x11", "X11 (Xvfb, GDK_BACKEND=x11)"),
                 ("tarvok-wayland", "gtk-wayland", "Wayland (KWin, GDK_BACKEND=wayland)")]
STARTUP_FIGURES = [("startup_ms", "Start-up to a mapped window, median (ms", "{:.1f}"),
                   ("rss_anon_kib", "Private memory after mapping, RssAnon, median (KiB", "{:.0f}"),
                   ("private_kib", "Private_Dirty + Private_Clean after mapping, median (KiB", "{:.0f}")]
PRESS_PAIRS = [("tarvok-portal", "reference-portal",
                "portal way to a native Wayland client (SDL), against the bare portal program"),
               ("tarvok-xwayland", "reference-xwayland",
                "--x11 to an X client under Xwayland, against bare Xlib")]
GNOME_STARTUP_PAIRS = [("tarvok-gnome", "gtk-gnome", "GNOME Shell 48 (GDK_BACKEND=wayland)")]
GNOME_PRESS_PAIRS = [("tarvok-gnome-portal", "reference-gnome-portal",
                      "portal way on GNOME Shell 48 to a native Wayland client (SDL), "
                      "against the bare portal program")]
SWAY_PRESS_PAIRS = [("tarvok-sway", "reference-sway",
                     "wlroots way on Sway, Alt+V bound to `tarvok --toggle`, to a native Wayland "
                     "client (GTK), against the bare virtual-pointer program bound to the bare caller")]
TOGGLE_PAIRS = [("tarvok-toggle", "reference-toggle",
                 "`tarvok --toggle` against the bare caller (the same D-Bus call in bare GIO), "
                 "each toggling a running tarvok --x11 on Xvfb: spawn to exit")]


def paired_rounds(s, figure, a, b):
    """The samples of each round that both programs have, in round order
    (a round where one of them failed pairs with nothing)."""
    ra, rb = s.rounds[(figure, a)], s.rounds[(figure, b)]
    both = sorted(set(ra) & set(rb))
    return [ra[r] for r in both], [rb[r] for r in both]


def verdict(ratio, goal=GOAL):
    """Whether a ratio's median meets the goal, as the table says it."""
    if ratio is None:
        return ""
    return f"; within {goal:.2f}×" if ratio[0] <= goal else f"; **over {goal:.2f}×**"


def startup_rows(s, missing, pairs=STARTUP_PAIRS):
    rows = []
    for a, b, where in pairs:
        for figure, label, fmt in STARTUP_FIGURES:
            if not (s.all(figure, a) and s.all(figure, b)):
                missing.append(f"{figure} {a}/{b}")
                rows.append(f"| {label}), {where} | n/a | n/a | – |")
                continue
            xa, xb = s.all(figure, a), s.all(figure, b)
            ratio = round_ratio(s.by_round(figure, a), s.by_round(figure, b))
            rows.append(f"| {label}, {len(xa)} starts in {len(s.by_round(figure, a))} rounds), {where} "
                        f"| {fmt.format(median(xa))} | {fmt.format(median(xb))} "
                        f"| {format_ratio(ratio)}{verdict(ratio)} |")
    return rows


def press_rows(s, missing, pairs=PRESS_PAIRS, goal=None):
    """Alt+V to the game; with GOAL, whether the median ratio is within it."""
    rows = []
    figure = "press_us"
    for a, b, what in pairs:
        label = f"Alt+V to the game seeing the press: tarvok's {what}"
        if not (s.all(figure, a) and s.all(figure, b)):
            missing.append(f"{figure} {a}/{b}")
            rows.append(f"| {label} (µs) | n/a | n/a | – |")
            continue
        xa, xb = s.all(figure, a), s.all(figure, b)
        ra, rb = paired_rounds(s, figure, a, b)
        ratio = round_ratio(ra, rb)
        rows.append(f"| {label}, median / p99 (µs, n={len(xa)} / {len(xb)}, "
                    f"missed {s.missed[(figure, a)]} / {s.missed[(figure, b)]}) "
                    f"| {median(xa):.0f} / {p99(xa):.0f} | {median(xb):.0f} / {p99(xb):.0f} "
                    f"| median {format_ratio(ratio)}{verdict(ratio, goal) if goal else ''}; "
                    f"p99 {format_ratio(round_ratio(ra, rb, stat=p99))} |")
    return rows


def toggle_rows(s, missing, pairs=TOGGLE_PAIRS, goal=TOGGLE_GOAL):
    """The toggle call, spawn to exit: medians and p99, the ratio of the
    medians and whether it is within GOAL."""
    rows = []
    figure = "toggle_ms"
    for a, b, what in pairs:
        if not (s.all(figure, a) and s.all(figure, b)):
            missing.append(f"{figure} {a}/{b}")
            rows.append(f"| {what} (ms) | n/a | n/a | – |")
            continue
        xa, xb = s.all(figure, a), s.all(figure, b)
        ra, rb = paired_rounds(s, figure, a, b)
        ratio = round_ratio(ra, rb)
        rows.append(f"| {what}, median / p99 (ms, n={len(xa)} / {len(xb)}, "
                    f"failed {s.missed[(figure, a)]} / {s.missed[(figure, b)]}) "
                    f"| {median(xa):.1f} / {p99(xa):.1f} | {median(xb):.1f} / {p99(xb):.1f} "
                    f"| {format_ratio(ratio)}{verdict(ratio, goal)} |")
    return rows


def idle_rows(s, missing, pairs=STARTUP_PAIRS):
    """Idle wake-ups of both programs, and tarvok's guardian (a child
    process of tarvok) when there is one."""
    rows = []
    for a, b, where in pairs:
        va, vb = s.values.get(("idle_wakeups", a)), s.values.get(("idle_wakeups", b))
        if va is None or vb is None:
            missing.append(f"idle_wakeups {a}/{b}")
            continue
        rows.append(f"| Wake-ups while idle, voluntary context switches a 10 s, {where} "
                    f"| {va:.0f} | {vb:.0f} | – |")
        guards = s.values.get(("guard_count", a))
        if not guards:
            rows.append(f"| Guardian (tarvok --guard), {where} | no guardian | – | – |")
            continue
        rows.append(f"| Guardian (tarvok --guard), {where}: RssAnon / Private (KiB), "
                    f"wake-ups a 10 s idle "
                    f"| {s.values.get(('guard_rss_anon_kib', a), float('nan')):.0f} / "
                    f"{s.values.get(('guard_private_kib', a), float('nan')):.0f}, "
                    f"{s.values.get(('guard_idle_wakeups', a), float('nan')):.0f} | – | – |")
    return rows


def rows_for(run, s, missing):
    """The table's rows for a run: "" (X11 and KDE), "--gnome", "--sway" or "--toggle"."""
    if run == "--sway":
        return press_rows(s, missing, SWAY_PRESS_PAIRS, goal=SWAY_GOAL)
    if run == "--toggle":
        return toggle_rows(s, missing)
    startup = GNOME_STARTUP_PAIRS if run == "--gnome" else STARTUP_PAIRS
    press = GNOME_PRESS_PAIRS if run == "--gnome" else PRESS_PAIRS
    return startup_rows(s, missing, startup) + press_rows(s, missing, press) + idle_rows(s, missing, startup)


def main():
    args = sys.argv[1:]
    run = args[0] if args[:1] and args[0] in ("--gnome", "--sway", "--toggle") else ""
    args = args[1:] if run else args
    with open(args[0]) as f:
        s = read_samples(f)
    missing = []
    for line in args[1:]:
        print(line)
    print()
    print("| Figure | tarvok | reference | tarvok/reference |")
    print("|---|---:|---:|---:|")
    for row in rows_for(run, s, missing):
        print(row)
    return exit_status(missing)


if __name__ == "__main__":
    sys.exit(main())
