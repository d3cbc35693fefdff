#!/usr/bin/env bash
# Flow control is off while the program runs: Ctrl-S does not freeze the
# display (the key after it still shows its screen) and, like Ctrl-Q, is
# no choice on the menu; the terminal has it back after the end.
# Usage: flow_control_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

ixon() { stty -a -F "$1" | grep -o -- '-*ixon\b'; }

e2e_start 80 25 sh -c '"$0"; r=$?; stty -a | grep -o -- "-*ixon\b"; exit $r' "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
menu=$(e2e_screen)
tty=$(T display-message -p -t "$E2E_S" '#{pane_tty}')
[ "$(ixon "$tty")" = "-ixon" ] || e2e_fail "flow control on while the program runs"

e2e_keys C-s
e2e_type 1
e2e_wait 7 7 "ISAM File Creation succesful." "creation dialog after Ctrl-S"
e2e_keys Enter
e2e_wait_gone 7 7 "ISAM File Creation succesful." "dialog closing"
e2e_keys C-q C-s C-q
e2e_type 1   # read after them: the files exist now
e2e_wait 7 7 "ERROR: Could not create ISAM file" "second creation dialog"
e2e_keys Enter
e2e_wait_gone 7 7 "ERROR" "dialog closing"
[ "$(e2e_screen)" = "$menu" ] || e2e_fail "Ctrl-S or Ctrl-Q changed the menu"

e2e_type 3
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "exit status $status, not 0"
e2e_all_lines | grep -qx "ixon" || e2e_fail "flow control not given back at the end"
e2e_stop

e2e_finish
