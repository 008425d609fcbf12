#!/usr/bin/env python3
"""results.py - the test run's stages, and the counting of what their tools reported.

tools/test.sh arranges a run with it:

    results.py help                      the usage and the stages
    results.py plan -- [STAGE...]        "setup STAGE PROGRAM" and "build PRESET" lines
    results.py runs [--broken PRESET]... [--unready STAGE]... -- [STAGE...]
                                         "NAME tee|quiet COMMAND" lines, the tools to run
    results.py summary [--broken PRESET]... [--unready STAGE]... -- [STAGE...]
                                         the stage lines and "Summary: N passed, M failed"
    results.py unittest DIR... --json REPORT
                                         the Python tests in DIR/test_*.py, with a report

--broken names a preset that did not build, --unready a stage whose own setup
failed.  Each tool run leaves in build/test-logs/ NAME.txt (what it printed),
NAME.status ("EXIT-STATUS SECONDS", written by test.sh) and, from the tools
that write one, NAME.xml or NAME.json, its report.  NAME is the stage's name
with '-' for ' ', and the part's label after another '-' when a stage has
several parts.

Only the Python standard library is used.
"""
import argparse
import json
import os
import re
import shlex
import sys
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOG_DIR = 'build/test-logs'         # relative to ROOT, where test.sh runs everything

# Settings the commands below take from the environment, and their defaults.
DEFAULTS = {'FUZZ_SECONDS': '60', 'GAME_PRESSES': '100', 'LINUX_PRESSES': '120', 'LINUX_STARTS': '2'}


# =============================================================================
# What a tool run left
# =============================================================================

class Run:
    """The log, exit status, time and report of one tool run (NAME.* in the log folder)."""

    def __init__(self, log_dir, name):
        self.path = os.path.join(log_dir, name)
        self.log = self.path + '.txt'
        try:
            with open(self.path + '.status') as f:
                status, seconds = f.read().split()
            self.status, self.seconds = int(status), int(seconds)
        except (OSError, ValueError):
            self.status, self.seconds = None, 0      # never ran, or test.sh was stopped

    @property
    def ran(self):
        return self.status is not None

    @property
    def exit(self):
        return 'unknown' if self.status is None else str(self.status)

    def lines(self):
        try:
            with open(self.log, errors='replace') as f:
                return f.read().splitlines()
        except OSError:
            return []


class Counts:
    def __init__(self, passed, failed, skipped=0):
        self.passed, self.failed, self.skipped = passed, failed, skipped


def _xml(path):
    """The parsed XML report, or None if there is none or it is cut short."""
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None


def _count_cases(report, cases, outcome):
    """The counts of an XML report's test cases, CASES(root), each counted as
    OUTCOME(case) says: 'passed', 'failed', 'skipped' or None (not at all);
    None if there is no whole report."""
    root = _xml(report)
    if root is None:
        return None
    counts = Counts(0, 0)
    for case in cases(root):
        kind = outcome(case)
        if kind:
            setattr(counts, kind, getattr(counts, kind) + 1)
    return counts


# =============================================================================
# How each kind of tool reports
# =============================================================================

class Reader:
    """One way of reporting: the arguments that ask a tool for its report, and the reading of it."""
    counted = True      # False: figures, not tests
    quiet = False       # True: what the tool prints goes to its log only
    timed = False       # True: the note gives the time the run took
    suffix = '.txt'     # the report's file name ending; '.txt': the tool's output is its report

    def ask(self, report):
        return []

    def read(self, report):
        raise NotImplementedError

    def judge(self, run):
        """(passed, failed, note) of one run.  No report, or no tests in it, counts as one
        failure; so does an error exit with no failed test counted."""
        counts = self.read(run.path + self.suffix) if run.ran else None
        if counts is None:
            return 0, 1, 'did not run: no result, exit status %s' % run.exit
        if counts.passed + counts.failed == 0:
            return 0, 1, 'did not run: no tests, exit status %s' % run.exit
        if run.status != 0 and counts.failed == 0:
            return counts.passed, 1, 'exit status %s' % run.exit
        notes = ['%d s' % run.seconds] if self.timed else []
        if counts.skipped:
            notes.append('%d skipped: see %s' % (counts.skipped, run.log))
        return counts.passed, counts.failed, ', '.join(notes)

    def remarks(self, run):
        """Lines to show before the summary."""
        return []


class GTest(Reader):
    """GoogleTest's XML report.  (Its JSON report is not valid JSON when a failure
    happens outside any test, as in a global SetUp, in GoogleTest 1.12.)"""
    timed = True
    suffix = '.xml'

    def ask(self, report):
        # Relative to the working directory, the repository: the one path that both
        # a native driver and a Windows driver under Wine (which sees it as Z:\...) take.
        return ['--gtest_output=xml:' + report]

    def read(self, report):
        return _count_cases(report, self.cases, self.outcome)

    @staticmethod
    def cases(root):
        # A failure outside any test (a global SetUp): the tests' own results, and the
        # error exit, say what happened, as the printed summary does.
        return (case for suite in root.iter('testsuite') if suite.get('name') != 'NonTestSuiteFailure'
                for case in suite.iter('testcase'))

    @staticmethod
    def outcome(case):
        if case.find('failure') is not None or case.find('error') is not None:
            return 'failed'
        if case.find('skipped') is not None:
            return 'skipped'
        if case.get('status') == 'run':
            return 'passed'
        return None     # a disabled test: not run, not counted


class CTest(Reader):
    """ctest's JUnit report (ctest --output-junit)."""
    suffix = '.xml'

    def ask(self, report):
        return ['--output-junit', os.path.abspath(report)]     # ctest takes it relative to the build

    def read(self, report):
        return _count_cases(report, lambda root: root.iter('testcase'), self.outcome)

    @staticmethod
    def outcome(case):
        status = case.get('status')
        skipped = case.find('skipped')
        if status == 'run':
            return 'passed'
        if status == 'notrun' and skipped is not None and skipped.get('message', '').startswith('SKIP_'):
            return 'skipped'        # SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION
        if status != 'disabled':
            return 'failed'         # failed, or not run (no executable): ctest fails it too
        return None


class PyUnit(Reader):
    """The JSON summary that `results.py unittest` writes."""
    suffix = '.json'

    def ask(self, report):
        return ['--json', report]

    def read(self, report):
        try:
            with open(report) as f:
                r = json.load(f)
            failed = r['failures'] + r['errors'] + r['unexpected_successes']
            return Counts(r['tests'] - failed - r['skipped'], failed, r['skipped'])
        except (OSError, ValueError, KeyError, TypeError):
            return None


class Plain(Reader):
    """Tools that end with "N passed, M failed" (their last such line)."""
    LINE = re.compile(r'^(\d+) passed, (\d+) failed$')

    def read(self, report):
        found = None
        try:
            with open(report, errors='replace') as f:
                for line in f:
                    found = self.LINE.match(line.rstrip('\n')) or found
        except OSError:
            pass
        return found and Counts(int(found.group(1)), int(found.group(2)))


class Fuzz(Reader):
    """libFuzzer, bounded: one test, passed when it ends well having run inputs."""
    quiet = True
    EXECUTED = re.compile(r'number_of_executed_units: (\d+)')

    def judge(self, run):
        if run.status != 0:
            return 0, 1, 'crash'
        executed = [m.group(1) for m in map(self.EXECUTED.search, run.lines()) if m]
        if not executed:
            return 0, 1, 'did not run: no result'
        return 1, 0, '%s executions' % executed[-1]

    def remarks(self, run):
        passed, _, note = self.judge(run)
        if passed:
            return ['fuzz: %s, 0 crashes' % note]
        lines = run.lines()[-30:]
        if run.status != 0:
            lines.append('fuzz: crash found; the input is in build/fuzz/crash-*: add it to the unit tests')
        return lines


class Figures(Reader):
    """Benchmarks: printed, never counted; the note says what could not be measured."""
    counted = False

    def judge(self, run):
        return 0, 0, '' if run.status == 0 else 'could not measure everything'


GTEST, CTEST, PYUNIT, PLAIN, FUZZ, FIGURES = GTest(), CTest(), PyUnit(), Plain(), Fuzz(), Figures()


# =============================================================================
# The stages
# =============================================================================

class Part:
    """One tool run of a stage: how it reports, the presets it needs, its command."""

    def __init__(self, reader, presets, command, label=''):
        self.reader, self.presets, self.command, self.label = reader, presets.split(), command, label

    def words(self, report):
        settings = {name: os.environ.get(name, value) for name, value in DEFAULTS.items()}
        return shlex.split(self.command.format(**settings)) + self.reader.ask(report)

    @property
    def tool(self):
        """The program or script in this repository that the command runs, if any."""
        return next((w for w in shlex.split(self.command) if '/' in w), None)


class Stage:
    def __init__(self, name, what, *parts, setup=None, skip_env=None):
        self.name, self.what, self.parts = name, what, parts
        self.setup = setup              # a program to run first; its failure fails the stage
        self.skip_env = skip_env        # NAME=1 leaves the stage out, and the summary says so
        self.id = name.replace(' ', '-')
        self.counted = all(p.reader.counted for p in parts)

    @property
    def presets(self):
        return list(dict.fromkeys(p for part in self.parts for p in part.presets))

    def run_name(self, part):
        return self.id + ('-' + part.label.lower().replace(' ', '-') if part.label else '')

    @property
    def skipped(self):
        return bool(self.skip_env) and os.environ.get(self.skip_env) == '1'


# The run's stages in the order they run; a stage is run by naming it (with '-'
# for ' ').  A row: Stage(name, what, Part(how it reports, presets, command[,
# label])...[, setup=, skip_env=]).  Each command runs in the repository with
# its report asked for as its reader says; {NAME} is a setting from DEFAULTS.
# A labelled part's notes start with its label, and its files carry it.
STAGES = [
    Stage('unit', 'native GoogleTest, AddressSanitizer + UndefinedBehaviorSanitizer; '
          "the benchmarks' statistics and this runner's counting, Python unittest",
          Part(CTEST, 'native', 'ctest --preset native'),
          Part(PYUNIT, '', 'python3 tools/results.py unittest bench', 'bench statistics'),
          Part(PYUNIT, '', 'python3 tools/results.py unittest tools', 'test runner')),
    Stage('fuzz', 'the dialog resource parsers under libFuzzer, bounded',
          Part(FUZZ, 'fuzz', 'build/fuzz/tests/fuzz/dlginit_fuzz -max_total_time={FUZZ_SECONDS} '
               '-print_final_stats=1 -dict=tests/fuzz/tags.dict -artifact_prefix=build/fuzz/ '
               '-create_missing_dirs=1 build/fuzz/corpus tests/fuzz/seeds')),
    Stage('exe', 'headers, imports and resources of both Tarvok.exe files',
          Part(PLAIN, 'i686 x64', 'python3 tests/static/check_exe.py build/i686/Tarvok.exe build/x64/Tarvok.exe',
               'checker'),
          Part(PLAIN, 'i686 x64', 'python3 tests/static/check_exe.py --selftest', 'self-test')),
    Stage('repro', 'both Tarvok.exe files built twice more give the same bytes',
          Part(PLAIN, 'i686 x64', 'tools/check-reproducible.sh')),
    Stage('e2e i686', 'the 32-bit product driven under Wine (through qemu-i386 where '
          'the kernel cannot run 32-bit programs itself)',
          Part(GTEST, 'i686 e2e e2e-i686', 'tests/e2e/run_e2e.sh i686'),
          setup='tools/setup-i686.sh', skip_env='TARVOK_SKIP_I686'),
    Stage('e2e x64', 'the same tests against the 64-bit build, under wine64',
          Part(GTEST, 'x64 e2e', 'tests/e2e/run_e2e.sh x64')),
    Stage('linux', "the Linux edition's tests on Xvfb",
          Part(GTEST, 'linux', 'tests/linux/run_linux.sh')),
    Stage('wayland', 'the Linux edition in headless KDE, GNOME, Sway and labwc sessions with the real portals, '
          'and a faults part that kills them and starts them again: KWin 5.27 and Sway 1.7 here, '
          'KWin 6.3, GNOME Shell 48, Sway 1.10 and labwc 0.8 in a Debian 13 chroot made once under build/',
          Part(GTEST, 'linux', "tests/wayland/run_wayland.sh '--gtest_filter=-*Faults*'", 'KWin 5.27'),
          Part(GTEST, 'linux', "tests/wayland/run_wayland_kde6.sh '--gtest_filter=-*Faults*'", 'KWin 6.3'),
          Part(GTEST, 'linux', "tests/wayland/run_wayland.sh '--gtest_filter=*Faults*'", 'KWin 5.27 faults'),
          Part(GTEST, 'linux', "tests/wayland/run_wayland_kde6.sh '--gtest_filter=*Faults*'", 'KWin 6.3 faults'),
          Part(PLAIN, 'linux', 'tests/wayland/kde6-check.sh', 'KWin 6.3 portals'),
          Part(GTEST, 'linux', 'tests/wayland/run_wayland_gnome.sh', 'GNOME 48'),
          Part(GTEST, 'linux', 'tests/wayland/run_wayland_sway.sh', 'Sway 1.7'),
          Part(GTEST, 'linux', 'tests/wayland/run_wayland_sway110.sh', 'Sway 1.10'),
          Part(GTEST, 'linux', 'tests/wayland/run_wayland_labwc.sh', 'labwc 0.8')),
    Stage('bench', 'figures against bare reference programs, Windows, Linux, Wayland, GNOME, Sway '
          'and tarvok --toggle (printed, not counted)',
          Part(FIGURES, 'i686 x64 e2e', 'env GAME_PRESSES={GAME_PRESSES} bench/run_bench.sh', 'Windows'),
          Part(FIGURES, 'linux', 'env LINUX_PRESSES={LINUX_PRESSES} LINUX_STARTS={LINUX_STARTS} '
               'bench/linux/run_bench.sh', 'Linux'),
          Part(FIGURES, 'linux', 'bench/wayland/run_bench.sh --short', 'Wayland'),
          Part(FIGURES, 'linux', 'bench/wayland/run_bench_gnome.sh --short', 'GNOME'),
          Part(FIGURES, 'linux', 'bench/wayland/run_bench_sway.sh --short', 'Sway'),
          Part(FIGURES, 'linux', 'bench/wayland/run_bench_toggle.sh --short', 'toggle')),
]


# =============================================================================
# Arranging a run
# =============================================================================

class UsageError(Exception):
    pass


def usage():
    return ('usage: tools/test.sh [STAGE...]\n'
            'stages: %s (default: all)' % ' '.join(s.id for s in STAGES))


def help_text():
    lines = [usage(), '']
    for stage in STAGES:
        lines.append('  %-9s %s' % (stage.id, stage.what))
        presets = ' '.join(stage.presets)
        lines.append('  %-9s presets: %s' % ('', presets or '-'))
        for part in stage.parts:
            lines.append('  %-9s %s' % ('', ' '.join(part.words('build/test-logs/%s%s' % (
                stage.run_name(part), part.reader.suffix)))))
        if stage.setup:
            lines.append('  %-9s first %s; %s=1 leaves it out' % ('', stage.setup, stage.skip_env))
    lines += ['',
              'With no stage named, all of them; SKIP_BENCH=1 leaves out the stages that are not counted.',
              'FUZZ_SECONDS (%(FUZZ_SECONDS)s) bounds the fuzzing; GAME_PRESSES (%(GAME_PRESSES)s), '
              'LINUX_PRESSES (%(LINUX_PRESSES)s)' % DEFAULTS,
              "and LINUX_STARTS (%(LINUX_STARTS)s) set the benchmarks' lengths. Logs and reports go to "
              % DEFAULTS + LOG_DIR + '/.']
    return '\n'.join(lines)


def select(args):
    """The stages named (table order), or all of them; UsageError for a name not known."""
    if not args:
        return [s for s in STAGES if s.counted or os.environ.get('SKIP_BENCH', '0') != '1']
    names = set()
    for arg in args:
        name = arg.replace('-', ' ')
        if not any(s.name == name for s in STAGES):
            raise UsageError("tools/test.sh: unknown stage '%s'" % arg)
        names.add(name)
    return [s for s in STAGES if s.name in names]


def plan(stages):
    lines = ['setup %s %s' % (s.id, s.setup) for s in stages if s.setup and not s.skipped]
    presets = dict.fromkeys(p for s in stages if not s.skipped for p in s.presets)
    return lines + ['build ' + p for p in presets]


def unbuilt(presets, broken):
    return next((p for p in presets if p in broken), None)


def runnable(stage, part, broken, unready):
    """Whether the part is to run; a counted stage runs only whole."""
    if stage.skipped or stage.id in unready:
        return False
    if unbuilt(stage.presets if stage.counted else part.presets, broken):
        return False
    return part.tool is None or os.path.isfile(part.tool)


def runs(stages, broken, unready, log_dir=LOG_DIR):
    lines = []
    for stage in stages:
        for part in stage.parts:
            if runnable(stage, part, broken, unready):
                name = stage.run_name(part)
                words = part.words(os.path.join(log_dir, name + part.reader.suffix))
                lines.append('%s %s %s' % (name, 'quiet' if part.reader.quiet else 'tee', shlex.join(words)))
    return lines


# =============================================================================
# The summary
# =============================================================================

def stage_line(name, passed, failed, note):
    return '%-10s %4d passed, %d failed%s' % (name, passed, failed, '  (%s)' % note if note else '')


def judge_stage(stage, broken, unready, log_dir):
    """(passed, failed, note, remarks) of a stage; remarks are lines to show before the summary."""
    preset = unbuilt(stage.presets, broken)
    if stage.counted and preset:
        note = 'not run: preset %s did not build' % preset
        return 0, 1, note, ['%s: %s' % (stage.name, note)]
    if stage.id in unready:
        lines = Run(log_dir, stage.id + '-setup').lines()
        return 0, 1, lines[-1] if lines else '', []
    passed = failed = 0
    notes, remarks = [], []
    for part in stage.parts:
        run = Run(log_dir, stage.run_name(part))
        preset = unbuilt(part.presets, broken)
        if preset:
            p, f, note = 0, 0, 'not run, preset %s did not build' % preset
        elif part.tool and not os.path.isfile(part.tool):
            p, f, note = 0, 1, '%s is missing' % part.tool
            if stage.counted:
                note = 'did not run: ' + note
        else:
            p, f, note = part.reader.judge(run)
            remarks += part.reader.remarks(run)
        passed, failed = passed + p, failed + f
        if note:
            notes.append('%s: %s' % (part.label, note) if part.label else note)
    return passed, failed, '; '.join(notes), remarks


def limits(stages, broken, unready, log_dir):
    """Ways of reading the button that a test found the system under test cannot deliver."""
    found = set()
    for stage in stages:
        for part in stage.parts:
            run = Run(log_dir, stage.run_name(part))
            if part.reader is GTEST and runnable(stage, part, broken, unready) and run.ran:
                found.update('limit:' + line[len('[ limit    ]'):]
                             for line in run.lines() if line.startswith('[ limit    ]'))
    return sorted(found)


def summary(stages, broken, unready, log_dir=LOG_DIR):
    """The lines to print, and whether every counted test passed."""
    remarks, lines = [], []
    passed = failed = 0
    for stage in stages:
        if stage.skipped:
            remarks.append('%s: skipped: %s=1' % (stage.name, stage.skip_env))
            lines.append('%-10s skipped (%s=1)' % (stage.name, stage.skip_env))
            continue
        p, f, note, said = judge_stage(stage, broken, unready, log_dir)
        remarks += said
        if stage.counted:
            passed, failed = passed + p, failed + f
            lines.append(stage_line(stage.name, p, f, note))
        else:
            if note:
                remarks.append('%s: %s (not a test failure)' % (stage.name, note))
            lines.append('%-10s not counted%s' % (stage.name, '  (%s)' % note if note else ''))
    lines += limits(stages, broken, unready, log_dir)
    lines.append('Summary: %d passed, %d failed' % (passed, failed))
    return remarks + [''] + lines, failed == 0


# =============================================================================
# The Python tests, with a report
# =============================================================================

def run_unittests(dirs, report):
    suite = unittest.TestSuite()
    for d in dirs:
        suite.addTests(unittest.TestLoader().discover(d, pattern='test_*.py', top_level_dir=d))
    result = unittest.TextTestRunner().run(suite)
    with open(report, 'w') as f:
        json.dump({'tests': result.testsRun, 'failures': len(result.failures), 'errors': len(result.errors),
                   'skipped': len(result.skipped),
                   'unexpected_successes': len(result.unexpectedSuccesses)}, f)
        f.write('\n')
    return 0 if result.wasSuccessful() else 1


def main(argv):
    if argv[:1] == ['help']:
        print(help_text())
        return 0
    if argv[:1] == ['unittest']:
        ap = argparse.ArgumentParser(prog='results.py unittest')
        ap.add_argument('dirs', nargs='+')
        ap.add_argument('--json', required=True)
        args = ap.parse_args(argv[1:])
        return run_unittests(args.dirs, args.json)
    # The stage names come after '--' as the user gave them: an unknown one,
    # even one that looks like an option, gets the usage.
    split = argv.index('--') if '--' in argv else len(argv)
    ap = argparse.ArgumentParser(prog='results.py')
    ap.add_argument('command', choices=['plan', 'runs', 'summary'])
    ap.add_argument('--broken', action='append', default=[])
    ap.add_argument('--unready', action='append', default=[])
    args = ap.parse_args(argv[:split])
    try:
        stages = select(argv[split + 1:])
    except UsageError as e:
        print(e, file=sys.stderr)
        print(usage(), file=sys.stderr)
        return 2
    if args.command == 'plan':
        print('\n'.join(plan(stages)))
    elif args.command == 'runs':
        print('\n'.join(runs(stages, args.broken, args.unready)))
    else:
        lines, ok = summary(stages, args.broken, args.unready)
        print('\n'.join(lines))
        return 0 if ok else 1
    return 0


if __name__ == '__main__':
    os.chdir(ROOT)
    sys.exit(main(sys.argv[1:]))
