"""Tests of tools/results.py, the counting of the test run's results.

    python3 -m unittest discover -s tools -p 'test_*.py'
"""

import json
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import results  # noqa: E402
from results import CTEST, FIGURES, FUZZ, GTEST, PLAIN, PYUNIT, Part, Stage  # noqa: E402

# GoogleTest's XML report, as 1.12 writes it, cut down to what is read.
PASS = '<testcase name="a" status="run" result="completed"/>'
FAIL = '<testcase name="b" status="run" result="completed"><failure message="1 != 2"/></testcase>'
SKIP = '<testcase name="c" status="run" result="skipped"><skipped message="no XTEST"/></testcase>'
OFF = '<testcase name="DISABLED_d" status="notrun" result="suppressed"/>'


def gtest(*cases, outside=''):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites><testsuite name="T">%s</testsuite>%s'
            '</testsuites>\n' % (''.join(cases), outside))


# A global SetUp that failed: every test skipped, the failure in a suite of its own.
GLOBAL_FAILURE = gtest(SKIP, SKIP, outside='<testsuite name="NonTestSuiteFailure"><testcase name="" '
                       'status="run" result="completed"><failure message="no RECORD"/></testcase></testsuite>')

# ctest --output-junit: passed, failed, skipped (SKIP_RETURN_CODE), disabled, executable missing.
CTEST_REPORT = '''<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="1" disabled="1" skipped="2">
  <testcase name="p" status="run"/>
  <testcase name="f" status="fail"><failure message=""/></testcase>
  <testcase name="s" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/></testcase>
  <testcase name="d" status="disabled"/>
  <testcase name="m" status="notrun"><skipped message="Unable to find executable"/></testcase>
</testsuite>
'''

FUZZ_LOG = 'INFO: Seed: 1\n#4242\tDONE   cov: 90 ft: 200\nstat::number_of_executed_units: 4242\n'


class JudgeTest(unittest.TestCase):
    # what                         reader   report (None: none)         status     passed, failed, note
    CASES = [
        ('gtest: clean pass',       GTEST, gtest(PASS, PASS, OFF),       '0 12',   (2, 0, '12 s')),
        ('gtest: a failure',        GTEST, gtest(PASS, FAIL),            '1 30',   (1, 1, '30 s')),
        ('gtest: skipped tests',    GTEST, gtest(PASS, SKIP, SKIP),      '0 5',    (1, 0, '5 s, 2 skipped: see {log}')),
        ('gtest: error exit, nothing failed', GTEST, gtest(PASS),        '1 3',    (1, 1, 'exit status 1')),
        ('gtest: zero tests',       GTEST, gtest(),                      '0 1',    (0, 1, 'did not run: no tests, exit status 0')),
        ('gtest: global SetUp failed', GTEST, GLOBAL_FAILURE,            '1 2',    (0, 1, 'did not run: no tests, exit status 1')),
        ('gtest: crashed, no report', GTEST, None,                       '134 4',  (0, 1, 'did not run: no result, exit status 134')),
        ('gtest: crashed, report cut short', GTEST, gtest(PASS, FAIL)[:90], '139 4', (0, 1, 'did not run: no result, exit status 139')),
        ('gtest: report but the tool never ended', GTEST, gtest(PASS),   None,     (0, 1, 'did not run: no result, exit status unknown')),
        ('ctest junit',             CTEST, CTEST_REPORT,                 '8 9',    (1, 2, '1 skipped: see {log}')),
        ('ctest: no tests',         CTEST, '<testsuite tests="0"/>',     '0 0',    (0, 1, 'did not run: no tests, exit status 0')),
        ('python unittest',         PYUNIT, json.dumps({'tests': 6, 'failures': 1, 'errors': 1, 'skipped': 1,
                                                        'unexpected_successes': 0}), '1 0', (3, 2, '1 skipped: see {log}')),
        ('python unittest: cut short', PYUNIT, '{"tests": 6, "fail',     '1 0',    (0, 1, 'did not run: no result, exit status 1')),
        ('plain: its last line',    PLAIN, 'ok a\n2 passed, 0 failed\nFAIL b: x\n3 passed, 1 failed\n', '1 2', (3, 1, '')),
        ('plain: died before it',   PLAIN, 'ok a\nTraceback (most recent call last):\n', '1 0',
         (0, 1, 'did not run: no result, exit status 1')),
        ('plain: no tests',         PLAIN, '0 passed, 0 failed\n',       '1 0',    (0, 1, 'did not run: no tests, exit status 1')),
        ('fuzz: ran',               FUZZ, FUZZ_LOG,                      '0 5',    (1, 0, '4242 executions')),
        ('fuzz: crash',             FUZZ, FUZZ_LOG + '==1==ERROR: AddressSanitizer\n', '1 2', (0, 1, 'crash')),
        ('fuzz: no result',         FUZZ, 'INFO: Seed: 1\n',             '0 5',    (0, 1, 'did not run: no result')),
        ('figures: could not measure', FIGURES, 'sample x\n',            '1 100',  (0, 0, 'could not measure everything')),
    ]

    def test_cases(self):
        for what, reader, report, status, want in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                name = os.path.join(tmp, 'stage')
                if report is not None:
                    with open(name + reader.suffix, 'w') as f:
                        f.write(report)
                if status is not None:
                    with open(name + '.status', 'w') as f:
                        f.write(status + '\n')
                passed, failed, note = want
                self.assertEqual(reader.judge(results.Run(tmp, 'stage')),
                                 (passed, failed, note.format(log=name + '.txt')))


class SummaryTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def leave(self, name, status, **files):
        """Leaves what a tool run NAME would: its status and files by ending (txt, xml)."""
        with open(os.path.join(self.dir, name + '.status'), 'w') as f:
            f.write(status)
        for suffix, text in files.items():
            with open(os.path.join(self.dir, '%s.%s' % (name, suffix)), 'w') as f:
                f.write(text)

    def test_lines(self):
        stages = [
            Stage('exe', 'two parts', Part(PLAIN, 'i686', 'true', 'checker'),
                  Part(PLAIN, 'i686', 'true', 'self-test')),
            Stage('fuzz', 'not built', Part(FUZZ, 'fuzz', 'true')),
            Stage('e2e i686', 'skipped', Part(GTEST, 'i686', 'true'), skip_env='TEST_SKIP'),
            Stage('e2e x64', 'no setup', Part(GTEST, 'x64', 'true'), setup='true'),
            Stage('linux', 'one', Part(GTEST, 'linux', 'true')),
            Stage('gone', 'tool missing', Part(GTEST, 'linux', 'tests/gone/run_gone.sh')),
            Stage('bench', 'figures', Part(FIGURES, 'fuzz', 'true', 'Windows'),
                  Part(FIGURES, 'linux', 'true', 'Linux')),
        ]
        self.leave('exe-checker', '1 1', txt='ok a\nTraceback\n')
        self.leave('exe-self-test', '0 1', txt='7 passed, 0 failed\n')
        with open(os.path.join(self.dir, 'e2e-x64-setup.txt'), 'w') as f:
            f.write('Installing\nsetup-i686: no 32-bit Wine\n')
        self.leave('linux', '1 42', xml=gtest(PASS, PASS, SKIP, FAIL),
                   txt='[ limit    ] b: no way\n[ RUN      ] x\n[ limit    ] a: no way\n[ limit    ] b: no way\n')
        self.leave('bench-linux', '0 30', txt='')
        with mock.patch.dict(os.environ, {'TEST_SKIP': '1'}):
            lines, ok = results.summary(stages, ['fuzz'], ['e2e-x64'], self.dir)
        self.assertFalse(ok)
        self.assertEqual(lines[lines.index(''):], [
            '',
            'exe           7 passed, 1 failed  (checker: did not run: no result, exit status 1)',
            'fuzz          0 passed, 1 failed  (not run: preset fuzz did not build)',
            'e2e i686   skipped (TEST_SKIP=1)',
            'e2e x64       0 passed, 1 failed  (setup-i686: no 32-bit Wine)',
            'linux         2 passed, 1 failed  (42 s, 1 skipped: see %s/linux.txt)' % self.dir,
            'gone          0 passed, 1 failed  (did not run: tests/gone/run_gone.sh is missing)',
            'bench      not counted  (Windows: not run, preset fuzz did not build)',
            'limit: a: no way',
            'limit: b: no way',
            'Summary: 9 passed, 5 failed',
        ])
        self.assertIn('bench: Windows: not run, preset fuzz did not build (not a test failure)', lines)

    def test_all_passed(self):
        stages = [Stage('unit', 'two readers', Part(CTEST, 'native', 'true'),
                        Part(PYUNIT, '', 'true', 'bench statistics'))]
        self.leave('unit', '0 9', xml=CTEST_REPORT.replace('status="fail"', 'status="run"')
                   .replace('<failure message=""/>', '').replace('Unable to find executable', 'SKIP_REGULAR_EXPRESSION_MATCHED'))
        self.leave('unit-bench-statistics', '0 1', json=json.dumps(
            {'tests': 20, 'failures': 0, 'errors': 0, 'skipped': 0, 'unexpected_successes': 0}))
        lines, ok = results.summary(stages, [], [], self.dir)
        self.assertTrue(ok)
        log = os.path.join(self.dir, 'unit.txt')
        self.assertEqual(lines, ['', 'unit         22 passed, 0 failed  (2 skipped: see %s)' % log,
                                 'Summary: 22 passed, 0 failed'])


class ArrangeTest(unittest.TestCase):
    def test_select(self):
        names = lambda args: [s.name for s in results.select(args)]  # noqa: E731
        self.assertEqual(names(['linux', 'e2e-i686', 'unit', 'linux']), ['unit', 'e2e i686', 'linux'])
        self.assertEqual(names(['e2e x64']), ['e2e x64'])
        with mock.patch.dict(os.environ, {'SKIP_BENCH': '1'}):
            self.assertEqual(names([]), [s.name for s in results.STAGES if s.name != 'bench'])
            self.assertEqual(names(['bench']), ['bench'])
        with mock.patch.dict(os.environ, {'SKIP_BENCH': '0'}):
            self.assertEqual(names([])[-1], 'bench')
        for bad in ['e2e', 'Unit', '--unit']:
            with self.subTest(bad), self.assertRaises(results.UsageError):
                results.select([bad])

    def test_plan_and_runs(self):
        stages = results.select(['e2e-i686', 'e2e-x64', 'fuzz'])
        with mock.patch.dict(os.environ, {'TARVOK_SKIP_I686': '0', 'FUZZ_SECONDS': '5'}):
            self.assertEqual(results.plan(stages), ['setup e2e-i686 tools/setup-i686.sh', 'build fuzz',
                                                    'build i686', 'build e2e', 'build e2e-i686', 'build x64'])
            with mock.patch('os.path.isfile', return_value=True):     # built or not
                runs = results.runs(stages, ['e2e-i686'], [], 'logs')
        self.assertEqual([r.split()[:2] for r in runs], [['fuzz', 'quiet'], ['e2e-x64', 'tee']])
        self.assertIn(' -max_total_time=5 ', runs[0])
        self.assertTrue(runs[1].endswith(' --gtest_output=xml:logs/e2e-x64.xml'))
        with mock.patch.dict(os.environ, {'TARVOK_SKIP_I686': '1'}):
            self.assertEqual(results.plan(stages), ['build fuzz', 'build x64', 'build e2e'])
            with mock.patch('os.path.isfile', return_value=True):
                self.assertEqual(len(results.runs(stages, [], [], 'logs')), 2)


if __name__ == '__main__':
    unittest.main()
