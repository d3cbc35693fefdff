#!/usr/bin/env bash
# The builds packagers make, checked from the committed tree:
#   release   -DCMAKE_BUILD_TYPE=Release with warnings as errors: builds,
#             and the log holds not one warning;
#   no-tests  -DBUILD_TESTING=OFF with GoogleTest made unfindable: builds
#             the program, the tool and the man pages, and installs them.
# Usage: build_checks.sh [--configure-only] [release|no-tests]...
#   (none named: both).  --configure-only stops after cmake's configure
#   step, which takes seconds; `make test` runs it that way, CI runs the
#   full builds (.ci/run).
set -u
SRC=$(cd "$(dirname "$0")/.." && pwd)
CONFIGURE_ONLY=0
checks=()
for a in "$@"; do
    case $a in
    --configure-only) CONFIGURE_ONLY=1 ;;
    release | no-tests) checks+=("$a") ;;
    *) echo "usage: $0 [--configure-only] [release|no-tests]..." >&2; exit 2 ;;
    esac
done
[ ${#checks[@]} -eq 0 ] && checks=(release no-tests)
JOBS=${JOBS:-$(nproc)}

WORK=$(mktemp -d /tmp/talloway-build-checks.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# A fresh tree: what is committed, nothing a build beside it left behind.
# Outside a git checkout (a source tarball) the tree is taken as it is.
TREE=$WORK/src
if git -C "$SRC" rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ $CONFIGURE_ONLY = 0 ]; then
    mkdir "$TREE" && git -C "$SRC" archive HEAD | tar -x -C "$TREE" || { echo "FAIL: cannot export the tree"; exit 1; }
else
    TREE=$SRC
fi

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Configures and (unless --configure-only) builds one check; the log is
# kept in $WORK/NAME.log and shown when the step fails.
build() {
    local name=$1
    shift
    local dir=$WORK/$name log=$WORK/$name.log
    if ! cmake -S "$TREE" -B "$dir" "$@" >"$log" 2>&1; then
        fail "$name: configure failed"; tail -20 "$log"; return 1
    fi
    [ $CONFIGURE_ONLY = 1 ] && return 0
    if ! cmake --build "$dir" -j "$JOBS" >>"$log" 2>&1; then
        fail "$name: build failed"; grep -m 20 -E 'error:|Error [0-9]' "$log"; return 1
    fi
    if grep -q 'warning:' "$log"; then
        fail "$name: the build warns"; grep -m 20 'warning:' "$log"
    fi
    return 0
}

for check in "${checks[@]}"; do
    case $check in
    release)
        build release -DCMAKE_BUILD_TYPE=Release -DTALLOWAY_WERROR=ON
        ;;
    no-tests)
        build no-tests -DCMAKE_BUILD_TYPE=Release -DTALLOWAY_WERROR=ON -DBUILD_TESTING=OFF \
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON || continue
        if [ $CONFIGURE_ONLY = 0 ]; then
            for prog in talloway talloway-tool; do
                [ -x "$WORK/no-tests/$prog" ] || fail "no-tests: $prog was not built"
            done
            if DESTDIR=$WORK/root cmake --install "$WORK/no-tests" --prefix /usr >>"$WORK/no-tests.log" 2>&1; then
                for page in talloway.1 talloway-tool.1; do
                    [ -f "$WORK/root/usr/share/man/man1/$page" ] || fail "no-tests: $page was not installed"
                done
            else
                fail "no-tests: install failed"; tail -20 "$WORK/no-tests.log"
            fi
        fi
        ;;
    esac
    [ $failed = 0 ] && echo "ok: $check$([ $CONFIGURE_ONLY = 1 ] && echo ' (configure only)')"
done
exit $failed
