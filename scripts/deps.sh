#!/bin/sh
# deps.sh GROUP... - makes sure the Debian packages that a build needs are
# installed, and installs the missing ones with apt-get.
#
# Groups:
#   build  the program and the tool (compiler, CMake, ncursesw, cairo, pango,
#          fonts, ICU, zlib)
#   test   build, plus GoogleTest, tmux and the tools the tests read output
#          with (poppler, groff, a private print spooler)
#   bench  build, plus SQLite (library and shell), Google Benchmark and GNU time
#
# As root the packages are installed directly; otherwise through sudo when
# it is there without a password.  Where neither works, the missing packages
# are named and the script fails, so that nothing half-built follows.
set -eu

build_pkgs="g++ cmake make pkg-config libncurses-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core libicu-dev zlib1g-dev"
test_pkgs="libgtest-dev libgmock-dev tmux poppler-utils groff-base man-db cups cups-client printer-driver-cups-pdf"
bench_pkgs="libsqlite3-dev sqlite3 libbenchmark-dev python3 time"

want=""
for group in "${@:-build}"; do
    case "$group" in
        build) want="$want $build_pkgs" ;;
        test)  want="$want $build_pkgs $test_pkgs" ;;
        bench) want="$want $build_pkgs $bench_pkgs" ;;
        *) echo "deps.sh: unknown group '$group' (build, test, bench)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $want; do
    case " $missing " in *" $p "*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "deps.sh: these packages are missing and this system has no apt-get:$missing" >&2
    echo "deps.sh: install them (or their equivalents) by hand." >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    run="sudo -n"
else
    echo "deps.sh: these packages are missing:$missing" >&2
    echo "deps.sh: run as root: apt-get install$missing" >&2
    exit 1
fi

echo "deps.sh: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# Another install (a second build started at the same time, the system's
# own updates) may hold dpkg's lock: wait for it rather than fail.
lock="-o DPkg::Lock::Timeout=600"
# The package lists of a fresh machine may be empty or old.
# shellcheck disable=SC2086
$run apt-get $lock update -qq >/dev/null || true
# shellcheck disable=SC2086
if ! $run apt-get $lock install -y -qq --no-install-recommends $missing >/dev/null; then
    echo "deps.sh: apt-get could not install:$missing" >&2
    exit 1
fi
