#!/usr/bin/env bash
# Ctrl-C in a real terminal: at the menu it ends the program at once with
# status 130 and the terminal given back; while a form is filled it first
# asks on the command line, N goes back to the form, and a second Ctrl-C
# ends the program without storing the record.
# Usage: ctrl_c_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

LEAVE="Leave without saving? (Y/N)"

e2e_start 80 24 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_keys C-c
status=$(e2e_wait_exit)
[ "$status" = 130 ] || e2e_fail "Ctrl-C at the menu: exit status $status, not 130"
[ "$(e2e_all_line 0)" = "$E2E_BEFORE" ] || e2e_fail "Ctrl-C at the menu: terminal not given back"
e2e_all_lines | grep -q "TALLOWAY DATABASE" && e2e_fail "Ctrl-C at the menu: the menu is still on the terminal"
e2e_stop

e2e_start 80 24 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_create_pair
e2e_type 2
e2e_wait 5 11 "(S)earch  (A)dd" "data-entry screen"
e2e_fill_add 42 "Not Kept"
e2e_keys C-c
e2e_wait 5 11 "$LEAVE" "the question on the command line"
e2e_expect 8 25 "Not Kept" "the form as typed under the question"
e2e_type n
e2e_wait 5 11 "<enter> = Execute Add" "N: back to the form"
e2e_type X
e2e_wait 8 25 "Not KeptX" "typing goes on in the field"
e2e_keys C-c
e2e_wait 5 11 "$LEAVE" "asked again"
e2e_keys C-c
status=$(e2e_wait_exit)
[ "$status" = 130 ] || e2e_fail "second Ctrl-C: exit status $status, not 130"
[ "$(e2e_all_line 0)" = "$E2E_BEFORE" ] || e2e_fail "second Ctrl-C: terminal not given back"
[ -s "$E2E_DIR/maillst_.DAT" ] && e2e_fail "the record was stored"
e2e_stop

e2e_finish
