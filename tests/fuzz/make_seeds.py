#!/usr/bin/env python3
"""Writes the fuzz seeds from the resources of a built Tarvok.exe.

usage: python3 tests/fuzz/make_seeds.py build/x64/Tarvok.exe tests/fuzz/seeds

The seeds are the program's own main dialog and its initialisation records,
so the fuzzer starts from well-formed inputs of both kinds.
"""
import os
import sys

sys.dont_write_bytecode = True          # no __pycache__ beside pe.py
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'static'))
from pe import PEImage, find_resource  # noqa: E402

RT_DIALOG, RT_DLGINIT = 5, 240
IDD_MAIN_DIALOG = 102
LANG_ZH_CN = 2052

SEEDS = [
    ('shipped-template.bin', RT_DIALOG),
    ('shipped-record.bin', RT_DLGINIT),
]


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    exe, out_dir = argv[1], argv[2]
    with open(exe, 'rb') as f:
        resources = PEImage(f.read()).resources()
    for file_name, type_ in SEEDS:
        data = find_resource(resources, type_, IDD_MAIN_DIALOG, LANG_ZH_CN).data
        path = os.path.join(out_dir, file_name)
        with open(path, 'wb') as f:
            f.write(data)
        print('%s: %d bytes' % (path, len(data)))


if __name__ == '__main__':
    main(sys.argv)
