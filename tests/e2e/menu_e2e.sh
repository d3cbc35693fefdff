#!/usr/bin/env bash
# The main menu in a real 80 x 25 terminal: its texts, keys that change
# nothing (Alt+N included), 3 ending with status 0 and the terminal as it
# was; and a 79-column terminal refused with status 1 and a line that says
# what is needed.
# Usage: menu_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

e2e_start 80 25 "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_expect 7 24 "1. INITIALIZE MAILING LIST FILES"
e2e_expect 9 24 "2. ENTER NAMES AND ADDRESSES"
e2e_expect 11 24 "3. EXIT"
e2e_expect 21 27 "Enter Selection ( 1 - 3 )"
e2e_expect 0 0 "┌──" "frame"
e2e_expect 0 79 "┐" "frame"
e2e_expect 23 0 "└" "frame"
e2e_expect 23 79 "┘" "frame"
[ "$(e2e_cursor)" = "21 53" ] || e2e_fail "menu cursor at $(e2e_cursor), not 21 53"
menu=$(e2e_screen)

# Keys that are no choice.  Alt+N arrives as 0 then 0x31: taken one
# character at a time it would be "1" and create the files, and the "1"
# after it would then report that they exist.
e2e_keys M-n x 4 F1 Down Escape Enter M-m
e2e_type 1
e2e_wait 7 7 "ISAM File Creation succesful." "creation dialog"
[ -e "$E2E_DIR/maillst_.DAT" ] || e2e_fail "maillst_.DAT not created"
for row in 0 1 2 3 18 19 20 21 22 23; do
    [ "$(e2e_row $row)" = "$(printf '%s\n' "$menu" | sed -n "$((row + 1))p")" ] ||
        e2e_fail "row $row changed by keys that are no choice"
done
e2e_keys Down
e2e_wait_gone 7 7 "ISAM File Creation succesful." "dialog closing"
[ "$(e2e_screen)" = "$menu" ] || e2e_fail "menu not as it was after the dialog"

# 3 ends the program: the terminal shows what it showed before, with the
# cursor where the shell had left it (the next line comes right after).
e2e_type 3
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "exit status $status, not 0"
[ "$(e2e_all_line 0)" = "$E2E_BEFORE" ] || e2e_fail "terminal not given back as it was"
[ "$(e2e_all_line 1)" = "after the program, status 0" ] || e2e_fail "cursor not where the shell left it"
e2e_all_lines | grep -q "TALLOWAY DATABASE" && e2e_fail "the menu is still on the terminal"
e2e_stop

e2e_start 79 25 "$PROG"
status=$(e2e_wait_exit)
[ "$status" = 1 ] || e2e_fail "79 columns: exit status $status, not 1"
[ "$(e2e_all_line_joined 1)" = "Talloway needs a terminal of at least 80 columns and 24 rows; this one has 79×25" ] ||
    e2e_fail "79 columns: no message"
[ "$(e2e_all_line_joined 2)" = "after the program, status 1" ] || e2e_fail "79 columns: more than the message"
e2e_stop

e2e_finish
