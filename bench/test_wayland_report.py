"""Tests of bench/wayland/report.py, the Wayland benchmark table.

    python3 -m unittest discover -s bench -p 'test_*.py'
"""

import importlib.util
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from stats import read_samples  # noqa: E402

# Loaded under a name of its own: other report.py files sit beside it.
_spec = importlib.util.spec_from_file_location("wayland_report", os.path.join(HERE, "wayland", "report.py"))
wreport = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(wreport)


def samples(text):
    return read_samples(text.strip().splitlines())


def startup_lines(a, b, per_round):
    """Start-up and memory lines of a pair: per_round is a list of
    (tarvok's value, the reference's value) a round, the same for each figure
    and both starts of a round."""
    out = []
    for r, (va, vb) in enumerate(per_round, 1):
        for figure in ("startup_ms", "rss_anon_kib", "private_kib"):
            out += [f"sample {figure} {a} {r} {va}", f"sample {figure} {b} {r} {vb}"] * 2    # two starts
    return "\n".join(out)


def row(rows, text):
    found = [r for r in rows if text in r]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} rows with {text!r} in:\n" + "\n".join(rows))
    return found[0]


class StartupTest(unittest.TestCase):
    def test_ratio_and_goal(self):
        # Per-round ratios 1.05, 1.20, 1.08: the median 1.08 is within 1.10;
        # per-round ratios 1.2, 1.3, 1.1: the median 1.2 is over.
        for per_round, want in [([(105, 100), (120, 100), (108, 100)], "1.08 (1.05–1.20 over 3 rounds); within 1.10×"),
                                ([(120, 100), (130, 100), (110, 100)], "1.20 (1.10–1.30 over 3 rounds); **over 1.10×**")]:
            with self.subTest(per_round=per_round):
                text = startup_lines("tarvok-x11", "gtk-x11", per_round) + "\n" + \
                    startup_lines("tarvok-wayland", "gtk-wayland", per_round)
                missing = []
                rows = wreport.startup_rows(samples(text), missing)
                self.assertEqual(missing, [])
                self.assertEqual(len(rows), 6)
                r = row(rows, "Start-up to a mapped window, median (ms, 6 starts in 3 rounds), X11")
                self.assertTrue(r.endswith(f"| {want} |"), r)
                r = row(rows, "RssAnon, median (KiB, 6 starts in 3 rounds), Wayland")
                self.assertTrue(r.endswith(f"| {want} |"), r)

    def test_missing_pair(self):
        missing = []
        rows = wreport.startup_rows(samples(startup_lines("tarvok-x11", "gtk-x11", [(1, 1)])), missing)
        self.assertEqual(missing, ["startup_ms tarvok-wayland/gtk-wayland", "rss_anon_kib tarvok-wayland/gtk-wayland",
                                   "private_kib tarvok-wayland/gtk-wayland"])
        self.assertIn("| n/a | n/a | – |", row(rows, "Start-up to a mapped window, median (ms), Wayland"))


class PressTest(unittest.TestCase):
    def test_median_p99_and_missed(self):
        lines = []
        for r in (1, 2):
            lines += [f"sample press_us tarvok-portal {r} {v}" for v in (10, 20, 30, 400)]
            lines += [f"sample press_us reference-portal {r} {v}" for v in (10, 10, 10, 100)]
            lines += [f"sample press_us tarvok-xwayland {r} {v}" for v in (5, 5)]
            lines += [f"sample press_us reference-xwayland {r} {v}" for v in (5, 5)]
        lines += ["missed press_us tarvok-portal 2", "missed press_us tarvok-portal 1"]
        missing = []
        rows = wreport.press_rows(samples("\n".join(lines)), missing)
        self.assertEqual(missing, [])
        portal = row(rows, "portal way")
        # Medians 25 and 10 (ratio 2.5 both rounds), p99 400 and 100 (4.0).
        self.assertIn("(µs, n=8 / 8, missed 2 / 0) | 25 / 400 | 10 / 100 |", portal)
        self.assertIn("median 2.50 (2.50–2.50 over 2 rounds); p99 4.00 (4.00–4.00 over 2 rounds)", portal)
        self.assertIn("median 1.00", row(rows, "--x11"))

    def test_round_missing_on_one_side(self):
        # Round 2 of the reference failed: the ratio pairs rounds 1 and 3 only.
        lines = [f"sample press_us tarvok-portal {r} {v}" for r, v in ((1, 20), (2, 90), (3, 30))]
        lines += [f"sample press_us reference-portal {r} {v}" for r, v in ((1, 10), (3, 10))]
        lines += [f"sample press_us {p} 1 5" for p in ("tarvok-xwayland", "reference-xwayland")]
        rows = wreport.press_rows(samples("\n".join(lines)), [])
        self.assertIn("median 2.50 (2.00–3.00 over 2 rounds)", row(rows, "portal way"))

    def test_one_side_missing(self):
        missing = []
        rows = wreport.press_rows(samples("sample press_us tarvok-portal 1 10"), missing)
        self.assertEqual(missing, ["press_us tarvok-portal/reference-portal", "press_us tarvok-xwayland/reference-xwayland"])
        self.assertIn("| n/a | n/a | – |", row(rows, "portal way"))


class IdleTest(unittest.TestCase):
    def test_guardian_or_none(self):
        text = """
            value idle_wakeups tarvok-x11 12
            value idle_wakeups gtk-x11 3
            value guard_count tarvok-x11 1
            value guard_idle_wakeups tarvok-x11 0
            value guard_rss_anon_kib tarvok-x11 320
            value guard_private_kib tarvok-x11 410
            value guard_count gtk-x11 0
            value idle_wakeups tarvok-wayland 5
            value idle_wakeups gtk-wayland 5
            value guard_count tarvok-wayland 0
        """
        missing = []
        rows = wreport.idle_rows(samples(text), missing)
        self.assertEqual(missing, [])
        self.assertIn("| 12 | 3 |", row(rows, "Wake-ups while idle, voluntary context switches a 10 s, X11"))
        self.assertIn("| 320 / 410, 0 |", row(rows, "Guardian (tarvok --guard), X11"))
        self.assertIn("| no guardian |", row(rows, "Guardian (tarvok --guard), Wayland"))

    def test_missing_idle(self):
        missing = []
        wreport.idle_rows(samples("value idle_wakeups tarvok-x11 1"), missing)
        self.assertEqual(missing, ["idle_wakeups tarvok-x11/gtk-x11", "idle_wakeups tarvok-wayland/gtk-wayland"])


class SwayTest(unittest.TestCase):
    def test_goal_on_the_median(self):
        # Medians 110 and 100 in round 1, 99 and 100 in round 2: ratios 1.10
        # and 0.99, their median 1.045, within 1.10; p99 300 / 100.
        lines = []
        for r, (va, vb) in ((1, (110, 100)), (2, (99, 100))):
            lines += [f"sample press_us tarvok-sway {r} {v}" for v in (va, va, 300)]
            lines += [f"sample press_us reference-sway {r} {v}" for v in (vb, vb, 100)]
        lines.append("missed press_us reference-sway 1")
        missing = []
        rows = wreport.rows_for("--sway", samples("\n".join(lines)), missing)
        self.assertEqual(missing, [])
        r = row(rows, "wlroots way on Sway")
        self.assertIn("(µs, n=6 / 6, missed 0 / 1) | 110 / 300 | 100 / 100 |", r)
        self.assertIn("median 1.04 (0.99–1.10 over 2 rounds); within 1.10×; p99 3.00", r)

    def test_over_the_goal(self):
        lines = [f"sample press_us tarvok-sway 1 {v}" for v in (120, 120)]
        lines += [f"sample press_us reference-sway 1 {v}" for v in (100, 100)]
        r = row(wreport.rows_for("--sway", samples("\n".join(lines)), []), "wlroots way")
        self.assertIn("median 1.20 (1.20–1.20 over 1 rounds); **over 1.10×**; p99 1.20", r)

    def test_missing(self):
        missing = []
        rows = wreport.rows_for("--sway", samples("sample press_us tarvok-sway 1 10"), missing)
        self.assertEqual(missing, ["press_us tarvok-sway/reference-sway"])
        self.assertIn("| n/a | n/a | – |", row(rows, "wlroots way"))


class ToggleTest(unittest.TestCase):
    def test_medians_ratio_and_goal(self):
        # Round 1: medians 30 and 12 (2.5); round 2: 26 and 13 (2.0).
        lines = [f"sample toggle_ms tarvok-toggle 1 {v}" for v in (29, 30, 31)]
        lines += [f"sample toggle_ms reference-toggle 1 {v}" for v in (11, 12, 13)]
        lines += [f"sample toggle_ms tarvok-toggle 2 {v}" for v in (26, 26)]
        lines += [f"sample toggle_ms reference-toggle 2 {v}" for v in (13, 13)]
        lines.append("missed toggle_ms tarvok-toggle 2")
        missing = []
        rows = wreport.rows_for("--toggle", samples("\n".join(lines)), missing)
        self.assertEqual(missing, [])
        r = row(rows, "`tarvok --toggle` against the bare caller")
        self.assertIn("(ms, n=5 / 5, failed 1 / 0) | 29.0 / 31.0 | 13.0 / 13.0 |", r)
        self.assertTrue(r.endswith("| 2.25 (2.00–2.50 over 2 rounds); **over 1.50×** |"), r)

    def test_within_the_goal(self):
        lines = ["sample toggle_ms tarvok-toggle 1 14", "sample toggle_ms reference-toggle 1 10"]
        r = row(wreport.rows_for("--toggle", samples("\n".join(lines)), []), "--toggle")
        self.assertTrue(r.endswith("| 1.40 (1.40–1.40 over 1 rounds); within 1.50× |"), r)

    def test_missing(self):
        missing = []
        rows = wreport.rows_for("--toggle", samples("sample toggle_ms reference-toggle 1 10"), missing)
        self.assertEqual(missing, ["toggle_ms tarvok-toggle/reference-toggle"])
        self.assertIn("| n/a | n/a | – |", row(rows, "--toggle"))


class MainTest(unittest.TestCase):
    def run_main(self, text, run=()):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(text)
        out, err = io.StringIO(), io.StringIO()
        argv = sys.argv
        sys.argv = ["report.py", *run, f.name, "Measured here."]
        try:
            with redirect_stdout(out), redirect_stderr(err):
                status = wreport.main()
        finally:
            sys.argv = argv
            os.unlink(f.name)
        return status, out.getvalue(), err.getvalue()

    def test_table_and_status(self):
        status, out, err = self.run_main("wbench: progress\n")
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("Measured here.\n\n| Figure | tarvok | reference | tarvok/reference |\n|---|"))
        self.assertIn("not measured: startup_ms tarvok-x11/gtk-x11", err)
        full = "\n".join([startup_lines("tarvok-x11", "gtk-x11", [(2, 1)]),
                          startup_lines("tarvok-wayland", "gtk-wayland", [(2, 1)])] +
                         [f"sample press_us {p} 1 7" for p in ("tarvok-portal", "reference-portal",
                                                               "tarvok-xwayland", "reference-xwayland")] +
                         [f"value idle_wakeups {p} 1" for p in ("tarvok-x11", "gtk-x11", "tarvok-wayland", "gtk-wayland")])
        status, out, err = self.run_main(full)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.count("\n| "), 1 + 12)      # the heading and 12 rows

    def test_sway_and_toggle_runs(self):
        for run, figure, a, b in (("--sway", "press_us", "tarvok-sway", "reference-sway"),
                                  ("--toggle", "toggle_ms", "tarvok-toggle", "reference-toggle")):
            with self.subTest(run=run):
                status, out, err = self.run_main(f"sample {figure} {a} 1 7\nsample {figure} {b} 1 7\n", [run])
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("Measured here.\n\n| Figure |"))
                self.assertEqual(out.count("\n| "), 1 + 1)      # the heading and one row
                status, out, err = self.run_main("", [run])
                self.assertEqual(status, 1)
                self.assertIn(f"not measured: {figure} {a}/{b}", err)


if __name__ == "__main__":
    unittest.main()
