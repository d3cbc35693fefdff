#!/usr/bin/env bash
# The terminals the program runs in.  Too small, or unable to move the
# cursor: refused with a line that says what is needed, status 1, nothing
# else written.  80 x 24: every screen of a session the same cell for cell
# (characters, colours, cursor) as in 80 x 25, row 24 of which stays empty.
# Resized below the minimum while running: the line in place of the screen,
# keys dropped, and the screen back as it was once the size is back.
# Usage: terminal_size_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

NEEDS="Talloway needs a terminal of at least 80 columns and 24 rows; this one has"

# ---- refused terminals: COLS ROWS TERM MESSAGE
while IFS='|' read -r cols rows term message; do
    E2E_S=refused
    e2e_start "$cols" "$rows" env TERM="$term" "$PROG"
    status=$(e2e_wait_exit)
    [ "$status" = 1 ] || e2e_fail "$cols x $rows $term: exit status $status, not 1"
    [ "$(e2e_all_line_joined 1)" = "$message" ] || e2e_fail "$cols x $rows $term: not the message"
    [ "$(e2e_all_line_joined 2)" = "after the program, status 1" ] ||
        e2e_fail "$cols x $rows $term: more than the message"
    e2e_stop
done <<TABLE
79|25|xterm-256color|$NEEDS 79×25
80|23|xterm-256color|$NEEDS 80×23
70|20|xterm-256color|$NEEDS 70×20
80|25|dumb|Talloway needs a terminal that can move the cursor; TERM=dumb cannot
TABLE

# ---- the same session in 80 x 24 (session s24) and 80 x 25 (session s25),
# each in a directory of its own.
for size in 24 25; do
    E2E_S=s$size e2e_start 80 $size sh -c 'mkdir -p "$1" && cd "$1" && exec env TALLOWAY_CONFIG=/nonexistent \
        TALLOWAY_PRINTER=out.prn "$0"' "$PROG" "d$size"
done

both() {
    local s
    for s in s24 s25; do E2E_S=$s "$@"; done
}

# same WHAT: the 24 rows and the cursor alike in both, row 24 of s25 empty.
same() {
    local a b
    a=$(E2E_S=s24 e2e_screen_attrs | head -24)
    b=$(E2E_S=s25 e2e_screen_attrs | head -24)
    [ "$a" = "$b" ] || {
        e2e_fail "$1: 80x24 and 80x25 differ"
        diff <(printf '%s\n' "$a") <(printf '%s\n' "$b") | head -10
    }
    [ "$(E2E_S=s24 e2e_cursor)" = "$(E2E_S=s25 e2e_cursor)" ] || e2e_fail "$1: cursors differ"
    [ -z "$(E2E_S=s25 e2e_row 24 | tr -d ' ')" ] || e2e_fail "$1: row 24 not empty"
}

# step WHAT ROW COL TEXT KEYS...: the keys in both, waits for TEXT there in
# both, compares.  A key starting with ":" is typed literally.
step() {
    local what=$1 row=$2 col=$3 text=$4 k
    shift 4
    for k in "$@"; do
        case "$k" in
            :*) both e2e_type "${k#:}" ;;
            *) both e2e_keys "$k" ;;
        esac
    done
    both e2e_wait "$row" "$col" "$text" "$what"
    same "$what"
}

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"
step "main menu" 3 32 "TALLOWAY DATABASE"
step "open error" 10 23 "Error while attempting to open ISAM file." :2
both e2e_keys Enter
both e2e_wait_gone 10 23 "Error while" "error box closing"
same "menu after the error"
step "creation dialog" 7 7 "ISAM File Creation succesful." :1
step "menu after the dialog" 21 27 "Enter Selection ( 1 - 3 )" Enter
step "data-entry screen" 5 11 "$COMMANDS" :2
step "help" 6 37 " Help " F1
step "help closed" 5 11 "$COMMANDS" :x
step "add prompt" 5 11 "<enter> = Execute Add" :A
step "typing" 9 25 "4 ASH RD" :7 Tab ":DORA DAY" Tab ":4 ASH RD"
step "after add" 18 57 "Record Added" Enter
step "update prompt" 5 11 "<enter> = Execute Update" :U
step "updated" 18 55 "Record Updated" Enter
step "search prompt" 5 11 "<enter> = Execute Search" :S
step "found" 18 54 "1 Records Found" Enter
step "print menu" 8 36 " Print " :P
both e2e_keys Escape
both e2e_wait_gone 8 36 " Print " "print menu closing"
same "print menu closed"
step "delete question" 5 11 "Delete Current Record ?    (Y/N)" :D
step "not deleted" 5 11 "$COMMANDS" :n

# ---- 80 x 25 made too small while the data-entry screen shows: the line
# in place of the screen; D and Y typed then do nothing.
# (Text only: a full redraw may give blanks another foreground colour.)
E2E_S=s25
before=$(e2e_screen)
cursor=$(e2e_cursor)
# resized_to COLS ROWS: resizes, waits for the whole screen to be the line
# (broken where it must be) that says what is needed.
resized_to() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    e2e_resize "$1" "$2"
    until [ "$(e2e_screen | tr '\n' ' ' | tr -s ' ' | sed 's/ $//')" = "$NEEDS $1×$2" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { e2e_fail "$1x$2: not the message in place of the screen"; return; }
        sleep 0.05
    done
}
resized_to 70 20
e2e_type D
e2e_type y
# A second resize is taken after the keys already waiting are read.
resized_to 75 20
e2e_resize 80 25
e2e_wait 5 11 "$COMMANDS" "back at 80x25"
after=$(e2e_screen)
[ "$after" = "$before" ] || {
    e2e_fail "screen not as it was after the resize"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -10
}
[ "$(e2e_cursor)" = "$cursor" ] || e2e_fail "cursor not as it was after the resize"
e2e_expect 8 25 "DORA DAY" "the record still shown"

# ---- both leave: E, 3, status 0.
for E2E_S in s24 s25; do
    e2e_leave "$E2E_S"
done
E2E_S=s24 e2e_stop
E2E_S=s25 e2e_stop

e2e_finish
