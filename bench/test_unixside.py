"""Tests of bench/unixside.py, the Windows benchmark's readings from Linux.

    python3 -m unittest discover -s bench -p 'test_*.py'
"""

import io
import os
import struct
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unixside  # noqa: E402

STATUS = "Name:\tTarvok.exe\nVmRSS:\t   12345 kB\nRssAnon:\t    4321 kB\nRssAnonX:\t 9 kB\nThreads:\t3\n"


def stat_line(name, utime, stime):
    # pid (comm) state, then fields 4 .. 13, utime (14), stime (15), more.
    return f"4242 ({name}) S 1 2 3 4 5 6 7 8 9 10 {utime} {stime} 0 0 20 0 3 0\n"


def pe_image(sections, optional=224):
    """A PE image's headers: (name, virtual size, raw size) per section."""
    at = 0x80
    head = bytearray(at)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, at)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, optional, 0x102)
    table = b"".join(name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", virtual, 0x1000, raw, 0x400, 0, 0, 0, 0, 0)
                     for name, virtual, raw in sections)
    return bytes(head) + coff + bytes(optional) + table


class StatusTest(unittest.TestCase):
    def test_cases(self):
        for field, want in [("VmRSS", 12345), ("RssAnon", 4321), ("VmSwap", None), ("Threads", None),
                            ("Rss", None)]:
            with self.subTest(field=field):
                self.assertEqual(unixside.status_kib(STATUS, field), want)


class CpuTicksTest(unittest.TestCase):
    def test_cases(self):
        for name, utime, stime in [("Tarvok.exe", 7, 5), ("a b) c", 100, 0), ("x) 1 2 3 (", 0, 31)]:
            with self.subTest(name=name):
                self.assertEqual(unixside.cpu_ticks(stat_line(name, utime, stime)), utime + stime)


class CtxSwitchesTest(unittest.TestCase):
    def test_cases(self):
        thread = "voluntary_ctxt_switches:\t10\nnonvoluntary_ctxt_switches:\t3\n"
        for texts, want in [([], 0), ([thread], 13), ([thread, thread.replace("10", "100")], 116),
                            (["Name:\tx\n"], 0)]:
            with self.subTest(texts=texts):
                self.assertEqual(unixside.ctx_switches(texts), want)


class FakeProc:
    """A /proc of a few processes, in a temporary folder."""

    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def add(self, pid, cmdline, environ, status=STATUS, stat=None, threads=()):
        d = os.path.join(self.root, str(pid))
        os.makedirs(os.path.join(d, "task"))
        for name, text in (("cmdline", "\0".join(cmdline) + "\0"), ("environ", "\0".join(environ) + "\0")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(text.encode())
        self.write(pid, status, stat or stat_line("x", 0, 0), threads)

    def write(self, pid, status, stat, threads):
        d = os.path.join(self.root, str(pid))
        for name, text in (("status", status), ("stat", stat)):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        for i, text in enumerate(threads):
            os.makedirs(os.path.join(d, "task", str(pid + i)), exist_ok=True)
            with open(os.path.join(d, "task", str(pid + i), "status"), "w") as f:
                f.write(text)


class FindPidTest(unittest.TestCase):
    def test_cases(self):
        mine, other = "WINEPREFIX=/b/wineprefix", "WINEPREFIX=/b/wineprefix2"
        exe = "/b/bin/x64/Tarvok.exe"
        for procs, want in [
            ([(12, [exe], [mine])], 12),
            ([(12, [exe], [other])], None),                     # another session's
            ([(12, [exe], ["HOME=/root"])], None),
            ([(12, ["Tarvok.exe"], [mine])], None),             # not a path to it
            ([(5, [exe], [other]), (30, [exe], [mine]), (31, [exe], [mine])], 30),
            ([(30, [exe], [mine]), (9, ["qemu-x86_64", "/usr/bin/wine64", exe], [mine])], 9),
            ([(12, ["/b/bin/x64/floor.exe"], [mine])], None),
        ]:
            with self.subTest(procs=procs):
                proc = FakeProc(self)
                for pid, cmdline, environ in procs:
                    proc.add(pid, cmdline, environ)
                self.assertEqual(unixside.find_pid("Tarvok.exe", "/b/wineprefix", proc.root), want)

    def test_linked_prefix(self):
        # The prefix named through a link, the environment holding the real path.
        with tempfile.TemporaryDirectory() as d:
            real = os.path.join(d, "real")
            os.mkdir(real)
            os.symlink(real, os.path.join(d, "link"))
            proc = FakeProc(self)
            proc.add(12, ["/b/Tarvok.exe"], ["WINEPREFIX=" + os.path.realpath(real)])
            self.assertEqual(unixside.find_pid("Tarvok.exe", os.path.join(d, "link"), proc.root), 12)
            self.assertEqual(unixside.find_pid("Tarvok.exe", os.path.join(d, "link2"), proc.root), None)


class RsrcBytesTest(unittest.TestCase):
    def test_cases(self):
        for sections, want in [
            ([(b".text", 0x900, 0xA00), (b".rsrc", 0x1234, 0x1400)], 0x1234),   # padded: the virtual size
            ([(b".rsrc", 0x1600, 0x1400)], 0x1400),                            # zero-filled tail: the raw
            ([(b".rsrc", 0, 0x200)], 0x200),
            ([(b".text", 0x900, 0xA00), (b".rsrcx", 0x10, 0x200)], 0),
            ([], 0),
        ]:
            with self.subTest(sections=sections):
                self.assertEqual(unixside.rsrc_bytes(pe_image(sections)), want)
        self.assertEqual(unixside.rsrc_bytes(pe_image([(b".rsrc", 0x77, 0x200)], optional=240)), 0x77)

    def test_not_pe(self):
        for data in [b"\x7fELF" + bytes(200), b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"NE\0\0" + bytes(64)]:
            with self.subTest(data=data[:4]):
                with self.assertRaises(ValueError):
                    unixside.rsrc_bytes(data)


class CommandsTest(unittest.TestCase):
    def run_main(self, argv):
        out = io.StringIO()
        unixside.main(argv, out)
        return out.getvalue().splitlines()

    def test_memory(self):
        proc = FakeProc(self)
        proc.add(40, ["/b/bin/x64/floor.exe"], ["WINEPREFIX=/b/p"])
        with mock.patch.object(unixside, "PROC", proc.root):
            self.assertEqual(self.run_main(["memory", "--prefix", "/b/p", "floor", "2", "/b/bin/x64/floor.exe"]),
                             ["sample vmrss_kib floor 2 12345", "sample rssanon_kib floor 2 4321"])
            self.assertEqual(self.run_main(["memory", "--prefix", "/b/p", "bare", "2", "/b/reference.exe"]), [])

    def test_idle(self):
        proc = FakeProc(self)
        thread = "voluntary_ctxt_switches:\t{}\nnonvoluntary_ctxt_switches:\t1\n"
        proc.add(40, ["/b/Tarvok.exe"], ["WINEPREFIX=/b/p"], stat=stat_line("T", 10, 5),
                 threads=[thread.format(3), thread.format(4)])
        proc.add(50, ["/b/floor.exe"], ["WINEPREFIX=/b/p"], stat=stat_line("F", 1, 1), threads=[thread.format(0)])

        def idle_passes(seconds):
            # Meanwhile Tarvok runs 5 ticks (20 ms at 250 a second) and
            # wakes 7 more times; floor ends.
            self.assertEqual(seconds, 10)
            proc.write(40, STATUS, stat_line("T", 13, 7), [thread.format(8), thread.format(6)])
            os.remove(os.path.join(proc.root, "50", "stat"))

        with mock.patch.object(unixside, "PROC", proc.root), mock.patch.object(unixside.time, "sleep", idle_passes), \
                mock.patch.object(unixside.os, "sysconf", {"SC_CLK_TCK": 250}.get):
            self.assertEqual(self.run_main(["idle", "--prefix", "/b/p", "--seconds", "10", "tarvok", "/b/Tarvok.exe",
                                            "floor", "/b/floor.exe", "bare", "/b/reference.exe"]),
                             ["value idle_cpu_ms tarvok 20", "value idle_wakeups tarvok 7"])

    def test_sizes(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Tarvok.exe")
            image = pe_image([(b".rsrc", 0x321, 0x400)]) + bytes(1000)
            with open(path, "wb") as f:
                f.write(image)
            self.assertEqual(self.run_main(["sizes", "tarvok", path]),
                             [f"value exe_bytes tarvok {len(image)}", "value rsrc_bytes tarvok 801"])


if __name__ == "__main__":
    unittest.main()
