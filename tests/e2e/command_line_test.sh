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
        [ "$(sed -n 2p "$DIR/err")" = "Usage: talloway [--help | --version | --check-settings]" ] || fail "talloway $args: no usage line"
    fi
    grep -q $'\033' "$DIR/out" "$DIR/err" && fail "talloway $args: wrote escape sequences"
done <<TABLE
--help;0;Usage: talloway [--help | --version | --check-settings];
-h;0;Usage: talloway [--help | --version | --check-settings];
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

# --check-settings: every problem of the settings file with its line, and
# of the environment with the variable; status 1 if any, 0 if none.
printf 'labl_layout = letter-3x10\nlabel_skip = x\n# a comment\njust words\nlabel_scale = 101\nlabel_offset = 2mm\n' >"$DIR/t.cfg"
(cd "$DIR" && env -u TERM TALLOWAY_CONFIG=t.cfg TALLOWAY_LABEL_FONT_SIZE=20 "$PROG" --check-settings >"$DIR/out" 2>"$DIR/err")
got=$?
want='t.cfg:1: labl_layout: no such setting
t.cfg:2: label_skip: not a number of labels: x
t.cfg:4: not a setting (key = value)
t.cfg:6: label_offset: "2mm" needs 2 lengths
TALLOWAY_LABEL_FONT_SIZE: label_font_size: 6 to 14 (points), not 20'
[ "$got" = 1 ] || fail "--check-settings with problems: status $got"
[ "$(cat "$DIR/out")" = "$want" ] || fail "--check-settings: $(cat "$DIR/out")"
[ -s "$DIR/err" ] && fail "--check-settings wrote to standard error: $(cat "$DIR/err")"
printf 'label_layout = a4-3x7\nlabel_offset = 2mm,-1.5mm\n' >"$DIR/t.cfg"
(cd "$DIR" && env -u TERM TALLOWAY_CONFIG=t.cfg "$PROG" --check-settings >"$DIR/out" 2>&1)
got=$?
[ "$got" = 0 ] || fail "--check-settings without problems: status $got"
[ "$(cat "$DIR/out")" = "t.cfg: no problems" ] || fail "--check-settings: $(cat "$DIR/out")"
rm -f "$DIR/t.cfg"

[ "$("$TOOL" --version)" = "talloway-tool $VERSION" ] || fail "talloway-tool --version: $("$TOOL" --version)"

[ "$failed" = 0 ] && echo "command line: passed"
exit "$failed"
