#!/usr/bin/env python3
"""unixside.py - what bench/run_bench.sh measures from Linux, outside Wine:
the memory and idle cost of programs running under Wine (from /proc), and
the size of executables.  Prints sample and value lines, as the driver
does, for bench/report.py.

    unixside.py memory --prefix PREFIX NAME ROUND EXE
        VmRSS and RssAnon of that program now
    unixside.py idle --prefix PREFIX --seconds S NAME EXE [NAME EXE ...]
        CPU time and wake-ups (context switches) of each over S seconds
    unixside.py sizes NAME EXE [NAME EXE ...]
        file size and the resources' own bytes of each executable

PREFIX is the WINEPREFIX the programs run in: other Wine sessions on this
machine may be running a program of the same name.  A program whose
process is not found is left out; the report shows its figure as n/a.
"""
import argparse
import os
import struct
import sys
import time

PROC = "/proc"


def status_kib(status_text, field):
    """A field of /proc/PID/status in kB, or None if absent."""
    for line in status_text.splitlines():
        name, _, rest = line.partition(":")
        if name == field:
            parts = rest.split()
            if len(parts) == 2 and parts[1] == "kB" and parts[0].isdigit():
                return int(parts[0])
    return None


def cpu_ticks(stat_text):
    """utime + stime in clock ticks: fields 14 and 15 of /proc/PID/stat,
    counted after the command name, which may itself hold spaces and
    parentheses (so after its last ")")."""
    fields = stat_text[stat_text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def ctx_switches(status_texts):
    """Context switches, voluntary or not, over all the threads' status
    texts: each is a wake-up."""
    total = 0
    for text in status_texts:
        for line in text.splitlines():
            name, _, value = line.partition(":")
            if name in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                total += int(value)
    return total


def _read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:     # the process ended, or is not ours to read
        return None


def find_pid(exe_name, prefix, proc=None):
    """The lowest pid whose command line holds "/EXE_NAME" and whose
    environment sets WINEPREFIX=PREFIX (as given, or with its links
    resolved, as tools/wine-lib.sh sets it); None if there is none.  The
    whole command line is searched: under emulation its first word is the
    interpreter's, and the program's path comes later."""
    proc = proc or PROC
    wanted = {b"WINEPREFIX=" + os.fsencode(p) for p in (prefix, os.path.realpath(prefix))}
    needle = b"/" + os.fsencode(exe_name)
    pids = sorted(int(d) for d in os.listdir(proc) if d.isdigit())
    for pid in pids:
        if pid == os.getpid():
            continue
        cmdline = _read(os.path.join(proc, str(pid), "cmdline"), "rb")
        if not cmdline or needle not in cmdline.replace(b"\0", b" "):
            continue
        environ = _read(os.path.join(proc, str(pid), "environ"), "rb")
        if environ and wanted & set(environ.split(b"\0")):
            return pid
    return None


def read_status(pid, proc=None):
    proc = proc or PROC
    return _read(os.path.join(proc, str(pid), "status"))


def read_cpu_ticks(pid, proc=None):
    proc = proc or PROC
    text = _read(os.path.join(proc, str(pid), "stat"))
    return cpu_ticks(text) if text else None


def read_ctx_switches(pid, proc=None):
    proc = proc or PROC
    task = os.path.join(proc, str(pid), "task")
    try:
        threads = os.listdir(task)
    except OSError:
        return None
    texts = [_read(os.path.join(task, t, "status")) for t in threads]
    return ctx_switches(t for t in texts if t)


def rsrc_bytes(pe):
    """The resources' own bytes in a PE executable: the .rsrc section's size
    before padding to the file alignment (as objdump -h shows it: the
    virtual size when it is the smaller), 0 without one."""
    if pe[:2] != b"MZ":
        raise ValueError("not a PE executable")
    (at,) = struct.unpack_from("<I", pe, 0x3C)
    if pe[at:at + 4] != b"PE\0\0":
        raise ValueError("not a PE executable")
    count, = struct.unpack_from("<H", pe, at + 6)
    optional, = struct.unpack_from("<H", pe, at + 20)
    table = at + 24 + optional
    for i in range(count):
        entry = table + 40 * i
        name = pe[entry:entry + 8].rstrip(b"\0")
        virtual, _, raw = struct.unpack_from("<III", pe, entry + 8)
        if name == b".rsrc":
            return virtual if 0 < virtual < raw else raw
    return 0


def memory(args, out):
    pid = find_pid(os.path.basename(args.exe), args.prefix)
    status = read_status(pid) if pid else None
    for figure, field in (("vmrss_kib", "VmRSS"), ("rssanon_kib", "RssAnon")):
        kib = status_kib(status, field) if status else None
        if kib is not None:
            print(f"sample {figure} {args.name} {args.round} {kib}", file=out)


def idle(args, out):
    programs = list(zip(args.programs[::2], args.programs[1::2]))
    pids = {name: find_pid(os.path.basename(exe), args.prefix) for name, exe in programs}
    before = {name: (read_cpu_ticks(p), read_ctx_switches(p)) for name, p in pids.items() if p}
    time.sleep(args.seconds)
    hz = os.sysconf("SC_CLK_TCK")
    for name, (ticks0, ctx0) in before.items():
        ticks1, ctx1 = read_cpu_ticks(pids[name]), read_ctx_switches(pids[name])
        if None in (ticks0, ctx0, ticks1, ctx1):
            continue    # it ended meanwhile
        print(f"value idle_cpu_ms {name} {(ticks1 - ticks0) * 1000 // hz}", file=out)
        print(f"value idle_wakeups {name} {ctx1 - ctx0}", file=out)


def sizes(args, out):
    for name, exe in zip(args.programs[::2], args.programs[1::2]):
        with open(exe, "rb") as f:
            pe = f.read()
        print(f"value exe_bytes {name} {len(pe)}", file=out)
        print(f"value rsrc_bytes {name} {rsrc_bytes(pe)}", file=out)


def main(argv=None, out=sys.stdout):
    parser = argparse.ArgumentParser(description="Measurements taken from Linux.")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("memory")
    p.add_argument("--prefix", required=True)
    p.add_argument("name")
    p.add_argument("round", type=int)
    p.add_argument("exe")
    p.set_defaults(run=memory)
    p = commands.add_parser("idle")
    p.add_argument("--prefix", required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("programs", nargs="+", metavar="NAME EXE")
    p.set_defaults(run=idle)
    p = commands.add_parser("sizes")
    p.add_argument("programs", nargs="+", metavar="NAME EXE")
    p.set_defaults(run=sizes)
    args = parser.parse_args(argv)
    if getattr(args, "programs", None) and len(args.programs) % 2:
        parser.error("programs come as NAME EXE pairs")
    args.run(args, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
