#!/usr/bin/env bash
# The man pages as installed: each renders with groff -ww (every warning
# on) and through man -l without a single warning, and shows the version
# that both programs print.
# Usage: man_pages_test.sh MAN-DIR PATH-TO-talloway PATH-TO-talloway-tool
set -u
MAN_DIR=$1 PROG=$2 TOOL=$3
if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed: skipped"
    exit 77
fi
export LC_ALL=C.UTF-8 MANWIDTH=80
failed=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
fail() {
    echo "FAIL: $*"
    failed=1
}

version=$("$PROG" --version) || fail "talloway --version failed"
version=${version#talloway }
[ "$("$TOOL" --version)" = "talloway-tool $version" ] || fail "the programs show different versions"

for page in talloway.1 talloway-tool.1; do
    file="$MAN_DIR/$page"
    [ -f "$file" ] || { fail "$page is missing"; continue; }
    out=$(groff -ww -man -Tutf8 "$file" 2>"$err") || fail "$page: groff failed"
    [ -s "$err" ] && fail "$page: groff warns: $(head -5 "$err")"
    printf '%s\n' "$out" | grep -q "Talloway $version" || fail "$page: does not show version $version"
    if command -v man >/dev/null 2>&1; then
        out=$(man --warnings=w -l "$file" 2>"$err") || fail "$page: man -l failed"
        [ -s "$err" ] && fail "$page: man -l warns: $(head -5 "$err")"
        [ -n "$out" ] || fail "$page: man -l shows nothing"
    fi
done
[ "$failed" = 0 ] && echo "man pages: passed"
exit "$failed"
