"""Tests of bench/stats.py, the benchmarks' statistics.

    python3 -m unittest discover -s bench -p 'test_*.py'
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stats  # noqa: E402


class MedianTest(unittest.TestCase):
    def test_cases(self):
        for xs, want in [([3], 3), ([5, 1, 3], 3), ([4, 1, 3, 2], 2.5), ([2.0, 2.0], 2.0), ([9, -1], 4)]:
            with self.subTest(xs=xs):
                self.assertEqual(stats.median(xs), want)

    def test_none(self):
        with self.assertRaises(ValueError):
            stats.median([])


class PercentileTest(unittest.TestCase):
    def test_nearest_rank(self):
        xs = list(range(1, 101))        # 1 .. 100, shuffled below
        xs = xs[37:] + xs[:37]
        for pct, want in [(0, 1), (1, 1), (50, 50), (99, 99), (99.5, 100), (100, 100)]:
            with self.subTest(pct=pct):
                self.assertEqual(stats.percentile(xs, pct), want)

    def test_small_sets(self):
        # p99 of fewer than 100 values is the largest; of 200, the second largest.
        self.assertEqual(stats.p99([7, 3, 5]), 7)
        self.assertEqual(stats.p99(list(range(200))), 197)

    def test_none(self):
        with self.assertRaises(ValueError):
            stats.percentile([], 99)


class ReadSamplesTest(unittest.TestCase):
    LINES = [
        "sample startup_ms tarvok 1 140.5\n",
        "sample startup_ms tarvok 2 150\n",
        "sample startup_ms tarvok 1 142.5\n",
        "sample startup_ms bare 1 100\n",
        "value exe_bytes tarvok 38912\n",
        "missed inject_us bare 2\n",
        "missed inject_us bare 3\n",
        "progress: round 1 of 3 done\n",
        "sample startup_ms tarvok x 1\n",         # not a round: ignored
        "press tarvok 1 rawinput game_messages_us 1515 1 0 5582 1\n",
    ]

    def test_reads_each_kind(self):
        s = stats.read_samples(self.LINES)
        self.assertEqual(s.by_round("startup_ms", "tarvok"), [[140.5, 142.5], [150.0]])
        self.assertEqual(s.all("startup_ms", "tarvok"), [140.5, 142.5, 150.0])
        self.assertEqual(s.values[("exe_bytes", "tarvok")], 38912)
        self.assertEqual(s.missed[("inject_us", "bare")], 2)
        self.assertTrue(s.has("startup_ms", "bare"))
        self.assertTrue(s.has("exe_bytes", "tarvok"))
        self.assertFalse(s.has("startup_ms", "floor"))

    def test_rounds_in_order(self):
        s = stats.read_samples(["sample f a 3 30\n", "sample f a 1 10\n", "sample f a 2 20\n"])
        self.assertEqual(s.by_round("f", "a"), [[10.0], [20.0], [30.0]])


class RoundRatioTest(unittest.TestCase):
    def assertRatio(self, got, want):
        self.assertEqual(len(got), len(want))
        for g, w in zip(got, want):
            self.assertAlmostEqual(g, w)

    def test_median_and_spread_of_the_rounds(self):
        a = [[10, 12, 11], [30], [20, 22]]
        b = [[10], [10], [10]]
        self.assertRatio(stats.round_ratio(a, b), (2.1, 1.1, 3.0, 3))

    def test_other_statistic(self):
        a = [list(range(1, 101)), list(range(1, 101))]
        b = [[50], [25]]
        self.assertRatio(stats.round_ratio(a, b, stats.p99), (2.97, 1.98, 3.96, 2))

    def test_unpaired_or_zero(self):
        self.assertIsNone(stats.round_ratio([[1], [2]], [[1]]))
        self.assertIsNone(stats.round_ratio([], []))
        self.assertIsNone(stats.round_ratio([[1]], [[0]]))

    def test_format(self):
        self.assertEqual(stats.format_ratio((1.016, 0.98, 1.05, 3)), "1.02 (0.98–1.05 over 3 rounds)")
        self.assertEqual(stats.format_ratio((1.016, 0.98, 1.05, 3), rounds=False), "1.02 (0.98–1.05)")
        self.assertEqual(stats.format_ratio(None), "–")

    def test_spreads_overlap(self):
        self.assertTrue(stats.spreads_overlap((1.0, 0.9, 1.2, 3), (1.1, 0.95, 1.3, 3)))
        self.assertFalse(stats.spreads_overlap((1.0, 0.9, 1.05, 3), (1.1, 0.95, 1.3, 3)))
        # Each median must lie in the other's spread, not just one of them.
        self.assertFalse(stats.spreads_overlap((1.0, 0.5, 2.0, 3), (1.5, 1.2, 1.8, 3)))
        self.assertFalse(stats.spreads_overlap(None, (1.1, 0.95, 1.3, 3)))


if __name__ == "__main__":
    unittest.main()
