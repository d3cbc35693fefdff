#!/usr/bin/env bash
# talloway's command line, run with no terminal at all (standard input,
# output and error are files, TERM unset): --help and --version print and
# end with 0 before any terminal is looked for; anything else is a usage
# error with status 2; with no argument and no terminal the program refuses
# with status 1.  Both programs show the project's version.
# Usage: command_line_test.sh PATH-TO-talloway PATH-TO-talloway-tool VERSION
set -u
PROG=$(realpath "$1") TOOL=$(realpath "$2") VERSION=$3
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# ARGS;STATUS;FIRST LINE OF STDOUT;FIRST LINE OF STDERR
while IFS=';' read -r args status out err; do
    # shellcheck disable=SC2086
    (cd "$DIR" && env -u TERM "$PROG" $args </dev/null >"$DIR/out" 2>"$DIR/err")
    got=$?
    [ "$got" = "$status" ] || fail "talloway $args: status $got, not $status"
    [ "$(head -1 "$DIR/out")" = "$out" ] || fail "talloway $args: standard output starts '$(head -1 "$DIR/out")'"
    [ "$(head -1 "$DIR/err")" = "$err" ] || fail "talloway $args: standard error starts '$(head -1 "$DIR/err")'"
    if [ -n "$err" ] && [ "$status" = 2 ]; then
        [ "$(sed -n 2p "$DIR/err")" = "Usage: talloway [--help | --version]" ] || fail "talloway $args: no usage line"
    fi
    grep -q $'\033' "$DIR/out" "$DIR/err" && fail "talloway $args: wrote escape sequences"
done <<TABLE
--help;0;Usage: talloway [--help | --version];
-h;0;Usage: talloway [--help | --version];
--version;0;talloway $VERSION;
--version --help;0;talloway $VERSION;
-x;2;;talloway: unknown option -x
--nonsense;2;;talloway: unknown option --nonsense
--help=1;2;;talloway: unknown option --help=1
list.csv;2;;talloway: takes no operands: list.csv
--help extra;2;;talloway: takes no operands: extra
-- --version;2;;talloway: takes no operands: --version
;1;;Talloway needs a terminal; its standard output is not one
TABLE
[ -z "$(ls -A "$DIR" | grep -v '^out$\|^err$')" ] || fail "the command line created files: $(ls -A "$DIR")"

[ "$("$TOOL" --version)" = "talloway-tool $VERSION" ] || fail "talloway-tool --version: $("$TOOL" --version)"

[ "$failed" = 0 ] && echo "command line: passed"
exit "$failed"
