#!/usr/bin/env bash
# Printing in a real terminal when the printer does not take the bytes: a
# FIFO that nobody reads is a printer that is not ready at once, a command
# that reads nothing once printer_timeout has passed (the program goes on
# after Fail), and SIGTERM or SIGHUP in the middle of such a wait, or while
# the pop-up waits for its key, end the program with the terminal given
# back as it was.  A print
# command that fails is reported with the first line it wrote to stderr,
# and a talloway.prn planted as a link is refused.  The status line says
# what a print run did and where, and a settings file changed while the
# program runs is read again when the data-entry screen opens.
# Usage: printing_e2e.sh PATH-TO-talloway PATH-TO-talloway-tool
PROG=$(realpath "$1")
TOOL=$(realpath "$2")
. "$(dirname "$0")/tmux_harness.sh"

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"

# A thousand records: their labels (about 100 KiB) fill a pipe that nobody
# reads.
{
    echo "entry,name,address1,address2,city,state,zip"
    for i in $(seq 1 1000); do echo "$i,Member $i,$i Oak St,,Springfield,IL,62701"; done
} >"$E2E_DIR/list.csv"
(cd "$E2E_DIR" && "$TOOL" import -c list.csv >/dev/null) || { echo "FAIL: import"; exit 1; }
mkfifo "$E2E_DIR/printer.fifo"

# The program at the data-entry screen with a search that found the list,
# printing to PRINTER with printer_timeout SECONDS.
at_list() {
    e2e_start 80 25 env TALLOWAY_CONFIG=/nonexistent TALLOWAY_PRINTER="$1" TALLOWAY_PRINTER_TIMEOUT="$2" "$PROG"
    e2e_wait 3 32 "TALLOWAY DATABASE" "main menu" || return 1
    e2e_type 2
    e2e_wait 5 11 "$COMMANDS" "data-entry screen" || return 1
    e2e_type S
    e2e_wait 5 11 "<enter> = Execute Search" "search prompt" || return 1
    e2e_keys Enter
    e2e_wait 5 11 "$COMMANDS" "after the search"
}

# P, then O: one-up labels for the list.
print_one_up() {
    e2e_type P
    e2e_wait 9 32 "(O)ne Up Labels" "print menu"
    e2e_type O
}

# The program's own process: the child of the pane's shell.
program_pid() { pgrep -P "$(T display-message -p -t "$E2E_S" '#{pane_pid}')" | head -1; }

# row_waits ROW TEXT WHAT: polls until TEXT stands anywhere in ROW.
row_waits() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until e2e_row "$1" | grep -qF -- "$2"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            e2e_fail "$3: \"$2\" not in row $1 within ${E2E_TIMEOUT}s"
            return 1
        fi
        sleep 0.05
    done
}

# The terminal as it was before the program, the program's screen gone.
given_back() {
    [ "$(e2e_all_line 0)" = "$E2E_BEFORE" ] || e2e_fail "$1: terminal not given back as it was"
    e2e_all_lines | grep -q "TALLOWAY DATABASE\|(S)earch" && e2e_fail "$1: the program's screen is still there"
    e2e_all_line 1 | grep -q "^after the program, status " || e2e_fail "$1: cursor not where the shell left it"
}

# A FIFO without a reader cannot be opened: a printer that is not ready,
# at once; Fail ends the run and the program goes on.
at_list "$E2E_DIR/printer.fifo" 3600
print_one_up
e2e_wait 10 32 "Printer not ready" "FIFO: printer not ready pop-up"
e2e_expect 11 27 "(A)bort, (R)etry, (F)ail ?" "the pop-up's choices"
e2e_type F
e2e_wait 5 11 "$COMMANDS" "FIFO: back at the commands after Fail"
e2e_type E
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu after E"
e2e_exit_ok "after Fail"
e2e_stop

# A command that takes nothing: the pop-up once printer_timeout has passed
# without a byte going out.  Fail there, and again when the command does
# not end either: it is stopped, and that is reported.
at_list "pipe:sleep 3600" 1
print_one_up
e2e_wait 10 32 "Printer not ready" "stalled command: pop-up after the timeout"
e2e_type F
e2e_wait 10 32 "Printer not ready" "stalled command: asked again as it does not end"
e2e_type F
row_waits 10 "Printing failed: killed by signal 15 (Terminated)" "stalled command: reported"
e2e_type x
e2e_wait 5 11 "$COMMANDS" "stalled command: back at the commands"
e2e_stop

# An end signal while a write waits for a command that reads nothing
# (timeout an hour), and while the pop-up waits for its key: the program
# ends at once, the terminal given back, the command stopped.
for sig in TERM HUP; do
    for moment in write pop-up; do
        if [ "$moment" = write ]; then
            at_list "pipe:sleep 3600" 3600 || { e2e_stop; continue; }
        else
            at_list "$E2E_DIR/printer.fifo" 3600 || { e2e_stop; continue; }
        fi
        print_one_up
        pid=$(program_pid)
        if [ "$moment" = pop-up ]; then
            e2e_wait 10 32 "Printer not ready" "SIG$sig: pop-up"
        else
            # Wait until the command is there and the pipe to it is full.
            for _ in $(seq 100); do
                child=$(pgrep -P "$pid" | head -1)
                [ -n "$child" ] && [ "$(awk '{print $3}' "/proc/$pid/stat")" = S ] && break
                sleep 0.05
            done
            [ -n "$child" ] || e2e_fail "SIG$sig during a write: the command did not start"
        fi
        [ -n "$pid" ] || e2e_fail "SIG$sig during the $moment: the program is not running"
        [ -n "$pid" ] && kill -"$sig" "$pid"
        E2E_TIMEOUT=5
        status=$(e2e_wait_exit) || e2e_fail "SIG$sig during the $moment: the program did not end"
        E2E_TIMEOUT=15
        [ "$status" != running ] && given_back "SIG$sig during the $moment"
        if [ "$moment" = write ] && [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
            e2e_fail "SIG$sig during a write: the print command was left running"
            kill "$child"
        fi
        e2e_stop
    done
done

# A failing command: its first line of stderr and its status in a box.
at_list "pipe:cat >/dev/null; echo 'lp: Error - no default destination available.' >&2; exit 1" 5
print_one_up
e2e_wait 10 13 "Printing failed: lp: Error - no default destination available." "failure box"
e2e_expect 11 13 "(exit status 1)" "the command's exit status"
e2e_type x
e2e_wait 5 11 "$COMMANDS" "back at the commands after the box"
e2e_stop

# A talloway.prn planted as a link: refused with a message, the file it
# points at untouched, and the default file, once there, private.
printf 'precious\n' >"$E2E_DIR/victim"
ln -s victim "$E2E_DIR/talloway.prn"
at_list "" 5
print_one_up
row_waits 10 "Printing failed: talloway.prn is a symbolic link; it is not followed" "planted link: refused"
e2e_type x
e2e_wait 5 11 "$COMMANDS" "planted link: back at the commands"
[ "$(cat "$E2E_DIR/victim")" = precious ] || e2e_fail "planted link: the file it points at was written to"
rm "$E2E_DIR/talloway.prn"
print_one_up
e2e_wait 5 11 "$COMMANDS" "default file: after printing"
[ "$(stat -c %a "$E2E_DIR/talloway.prn" 2>/dev/null)" = 600 ] || e2e_fail "talloway.prn is not mode 600"
head -c 36 "$E2E_DIR/talloway.prn" | grep -q "^ \{30\}00001$" || e2e_fail "talloway.prn does not start with label 1"
row_waits 18 "1000 labels to talloway.prn" "the status line after one-up labels"
e2e_stop

# The settings file changed while the program runs: read again when the
# data-entry screen opens, its problems named on the status line, and the
# status line saying what each print run did and where.
rm -f "$E2E_DIR/talloway.prn" "$E2E_DIR/talloway-labels.pdf"
e2e_start 80 25 env TALLOWAY_CONFIG="$E2E_DIR/office.cfg" "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "settings: main menu"
e2e_type 2
e2e_wait 5 11 "$COMMANDS" "settings: data-entry screen"
e2e_row 18 | grep -q "no such setting" && e2e_fail "settings: a problem named before the file was there"
printf 'label_layout = letter-3x10\nlabl_sort = zip\nlabel_copies = 0\n' >"$E2E_DIR/office.cfg"
e2e_type E
e2e_wait 3 32 "TALLOWAY DATABASE" "settings: back at the menu"
e2e_type 2
row_waits 18 "labl_sort: no such setting (+1 more)" "settings: the first problem and how many more"
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "settings: search prompt"
e2e_keys Enter
e2e_wait 5 11 "$COMMANDS" "settings: after the search"
print_one_up
row_waits 18 "1000 labels on 34 sheets to talloway-labels.pdf" "settings: the sheet the changed file asks for"
[ -s "$E2E_DIR/talloway-labels.pdf" ] || e2e_fail "settings: no talloway-labels.pdf"
[ -e "$E2E_DIR/talloway.prn" ] && e2e_fail "settings: the sheet went to talloway.prn"
(cd "$E2E_DIR" && TALLOWAY_CONFIG=office.cfg "$PROG" --check-settings >check.out)
[ $? = 1 ] || e2e_fail "settings: --check-settings did not exit 1"
grep -q "^office.cfg:2: labl_sort: no such setting$" "$E2E_DIR/check.out" || e2e_fail "check: $(cat "$E2E_DIR/check.out")"
grep -q "^office.cfg:3: label_copies: 1 to 1000, not 0$" "$E2E_DIR/check.out" || e2e_fail "check: $(cat "$E2E_DIR/check.out")"
e2e_stop

e2e_finish
