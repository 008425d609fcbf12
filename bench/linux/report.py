#!/usr/bin/env python3
"""report.py - the Linux benchmark table, from tarvok_bench_linux's lines.

    python3 bench/linux/report.py DRIVER_OUTPUT [HEADER_LINE ...]

Prints a Markdown table: tarvok's figure, the reference's, and their
ratio, the median of the per-round ratios with their spread.  Exit status
1 if a figure is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from stats import exit_status, format_ratio, median, p99, read_samples, round_ratio  # noqa: E402

A, B = "tarvok", "reference"
WAYS = [("core", "core ButtonPress"), ("xi2", "XInput 2 XI_ButtonPress"),
        ("xi2raw", "XInput 2 raw press"), ("poll", "XQueryPointer, read each frame")]


def main():
    with open(sys.argv[1]) as f:
        s = read_samples(f)
    missing = []

    def both(figure):
        if not (s.all(figure, A) and s.all(figure, B)):
            missing.append(figure)
            return False
        return True

    for line in sys.argv[2:]:
        print(line)
    print()
    print("| Figure | tarvok | reference | tarvok/reference |")
    print("|---|---:|---:|---:|")
    for way, label in WAYS:
        figure = f"press_{way}_us"
        if not both(figure):
            print(f"| Alt+V to the game seeing the press: {label} (µs) | n/a | n/a | – |")
            continue
        a, b = s.all(figure, A), s.all(figure, B)
        missed = [int(s.values.get((f"missed_{way}", p), 0)) for p in (A, B)]
        ratio_median = round_ratio(s.by_round(figure, A), s.by_round(figure, B))
        ratio_p99 = round_ratio(s.by_round(figure, A), s.by_round(figure, B), stat=p99)
        print(f"| Alt+V to the game seeing the press: {label}, median / p99 "
              f"(µs, n={len(a)}, missed {missed[0]} / {missed[1]}) "
              f"| {median(a):.0f} / {p99(a):.0f} | {median(b):.0f} / {p99(b):.0f} "
              f"| median {format_ratio(ratio_median)}; p99 {format_ratio(ratio_p99)} |")
    for figure, label, fmt in (("startup_ms", "Start-up to a mapped window, median (ms", "{:.1f}"),
                               ("rss_anon_kib", "Private memory after mapping, RssAnon, median (KiB", "{:.0f}")):
        if not both(figure):
            print(f"| {label}) | n/a | n/a | – |")
            continue
        a, b = s.all(figure, A), s.all(figure, B)
        rounds = len(s.by_round(figure, A))
        ratio = round_ratio(s.by_round(figure, A), s.by_round(figure, B))
        print(f"| {label}, {len(a)} starts in {rounds} rounds) | {fmt.format(median(a))} "
              f"| {fmt.format(median(b))} | {format_ratio(ratio)} |")
    return exit_status(missing)


if __name__ == "__main__":
    sys.exit(main())
