#!/usr/bin/env bash
# setup-i686.sh - arranges for the 32-bit Tarvok.exe (the product) to run
# here under Wine, and only what is missing:
#   - Debian's i386 architecture and its 32-bit Wine (wine32, with
#     wine32-preloader: without it every 32-bit start takes about 50 s);
#   - where this kernel cannot run 32-bit programs itself: qemu-i386 as
#     their interpreter, registered with binfmt_misc.
# Run by tools/run.sh and tools/test.sh.  Exits 0 when a 32-bit Wine
# program can start; otherwise prints one line saying why and exits 1.
# TARVOK_SKIP_I686=1 makes those scripts leave the 32-bit runs out.
set -uo pipefail

SKIP_HINT="set TARVOK_SKIP_I686=1 to leave the 32-bit runs out"
WINE32=/usr/lib/wine/wine
QEMU_LINK=/usr/libexec/qemu-binfmt/i386-binfmt-P
BINFMT=/proc/sys/fs/binfmt_misc
# i386 ELF executables (ET_EXEC and ET_DYN) go to qemu-i386; the flags:
# O open the binary for the interpreter, P keep argv[0], F resolve the
# interpreter now (so it also works inside other mount namespaces).
BINFMT_RULE=':qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$QEMU_LINK"':OPF'

say() { echo "setup-i686: $*"; }
fail() {
    echo "i686: cannot run the 32-bit Tarvok.exe on this machine: $*; $SKIP_HINT" >&2
    exit 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Whether a 32-bit program starts: the 32-bit Wine loader's own version.
runs_32bit() { [ -x "$WINE32" ] && "$WINE32" --version >/dev/null 2>&1; }

sudo=
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then sudo=sudo; else sudo=none; fi
fi
# Each step that changes the machine says first what it needs root for.
need_root() {
    [ "$sudo" != none ] || fail "this needs root (or sudo without a password) to $1"
}
as_root() { $sudo "$@"; }

packages=()
installed wine32:i386 || packages+=(wine32:i386)
installed wine32-preloader:i386 || packages+=(wine32-preloader:i386)
if [ ${#packages[@]} -gt 0 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        need_root "add Debian's i386 architecture"
        say "adding Debian's i386 architecture: the 32-bit Wine comes from its packages"
        as_root dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
    fi
    need_root "install ${packages[*]}"
    say "installing ${packages[*]} (about 1.1 GB): the 32-bit Wine that runs Tarvok.exe"
    as_root apt-get update -q >/dev/null || fail "apt-get update failed"
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${packages[@]}" >/dev/null ||
        fail "apt-get install ${packages[*]} failed"
fi

runs_32bit && exit 0

# The kernel does not run 32-bit programs (here: no IA-32 emulation), so
# qemu-i386 interprets them in user mode.
if ! installed qemu-user-static; then
    need_root "install qemu-user-static"
    say "installing qemu-user-static: this kernel cannot run 32-bit programs, qemu-i386 can"
    as_root apt-get update -q >/dev/null || fail "apt-get update failed"
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends qemu-user-static >/dev/null ||
        fail "apt-get install qemu-user-static failed"
fi
if [ ! -e "$QEMU_LINK" ]; then
    need_root "create $QEMU_LINK"
    as_root mkdir -p "$(dirname "$QEMU_LINK")"
    as_root ln -s ../../bin/qemu-i386-static "$QEMU_LINK" || fail "cannot create $QEMU_LINK"
fi
if [ ! -e "$BINFMT/register" ]; then
    need_root "mount binfmt_misc"
    say "mounting binfmt_misc on $BINFMT"
    as_root mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null ||
        fail "the kernel refused to mount binfmt_misc on $BINFMT"
fi
if [ ! -e "$BINFMT/qemu-i386" ]; then
    need_root "register qemu-i386 with binfmt_misc"
    say "registering qemu-i386 for 32-bit programs with binfmt_misc (machine-wide, until reboot)"
    printf '%s' "$BINFMT_RULE" | as_root tee "$BINFMT/register" >/dev/null 2>&1 ||
        fail "the kernel refused the binfmt_misc registration of qemu-i386"
elif ! grep -qx enabled "$BINFMT/qemu-i386"; then
    fail "$BINFMT/qemu-i386 is registered but disabled"
fi

runs_32bit || fail "$WINE32 still does not start (see: $WINE32 --version)"
say "32-bit programs now run through qemu-i386"
exit 0
