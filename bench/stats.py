"""stats.py - the benchmarks' statistics, in one place.

Drivers print raw samples, one a line:

    sample FIGURE PROGRAM ROUND VALUE      e.g.  sample startup_ms tarvok 2 143.2

and single readings (sizes, idle counts) as

    value FIGURE PROGRAM VALUE

and a sample that could not be taken (a press the program never answered)
as

    missed FIGURE PROGRAM ROUND

Other lines are ignored, so a driver's progress may be mixed in.  The
report scripts read them with read_samples() and compute every median,
percentile, ratio and spread here.
"""

import sys
from collections import defaultdict


def median(xs):
    v = sorted(xs)
    if not v:
        raise ValueError("median of no values")
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def percentile(xs, pct):
    """Nearest-rank percentile: the smallest value with at least pct% of
    the values at or below it (pct 0 is the minimum, 100 the maximum)."""
    v = sorted(xs)
    if not v:
        raise ValueError("percentile of no values")
    if pct <= 0:
        return v[0]
    rank = -(-pct * len(v) // 100)      # ceil(pct/100 * n), exact for ints
    return v[min(len(v), int(rank)) - 1]


def p99(xs):
    return percentile(xs, 99)


class Samples:
    """Samples by figure and program, kept per round."""

    def __init__(self):
        # (figure, program) -> {round: [values]}
        self.rounds = defaultdict(lambda: defaultdict(list))
        # (figure, program) -> value
        self.values = {}
        # (figure, program) -> samples that could not be taken
        self.missed = defaultdict(int)

    def all(self, figure, program):
        """Every sample of a figure and program, over all rounds."""
        return [x for r in sorted(self.rounds[(figure, program)]) for x in self.rounds[(figure, program)][r]]

    def by_round(self, figure, program):
        """The samples of each round, in round order."""
        per = self.rounds[(figure, program)]
        return [per[r] for r in sorted(per)]

    def has(self, figure, program):
        return bool(self.rounds.get((figure, program))) or (figure, program) in self.values


def read_samples(lines):
    s = Samples()
    for line in lines:
        f = line.split()
        try:
            if len(f) == 5 and f[0] == "sample":
                s.rounds[(f[1], f[2])][int(f[3])].append(float(f[4]))
            elif len(f) == 4 and f[0] == "value":
                s.values[(f[1], f[2])] = float(f[3])
            elif len(f) == 4 and f[0] == "missed":
                int(f[3])
                s.missed[(f[1], f[2])] += 1
        except ValueError:
            continue
    return s


def round_ratio(a_rounds, b_rounds, stat=median):
    """The ratio of two programs measured in the same rounds: stat(a) /
    stat(b) in each round, then the median of those ratios and their
    spread.  Returns (median, lowest, highest, rounds), or None when the
    rounds do not pair up."""
    pairs = [(a, b) for a, b in zip(a_rounds, b_rounds) if a and b]
    if not pairs or len(a_rounds) != len(b_rounds):
        return None
    ratios = []
    for a, b in pairs:
        denominator = stat(b)
        if denominator <= 0:
            return None
        ratios.append(stat(a) / denominator)
    return median(ratios), min(ratios), max(ratios), len(ratios)


def format_ratio(r, rounds=True):
    """"1.02 (0.98–1.05 over 3 rounds)", or "–" when there is none; without
    rounds, "1.02 (0.98–1.05)"."""
    if r is None:
        return "–"
    m, lo, hi, n = r
    return f"{m:.2f} ({lo:.2f}–{hi:.2f} over {n} rounds)" if rounds else f"{m:.2f} ({lo:.2f}–{hi:.2f})"


def spreads_overlap(r1, r2):
    """Whether each of two round ratios lies within the other's spread
    (two runs that agree)."""
    return r1 is not None and r2 is not None and r2[1] <= r1[0] <= r2[2] and r1[1] <= r2[0] <= r1[2]


def exit_status(missing):
    """A report's exit status: 1, having said on stderr which figures were
    not measured, if any were not; else 0."""
    if missing:
        print(f"report.py: not measured: {', '.join(missing)}", file=sys.stderr)
        return 1
    return 0
