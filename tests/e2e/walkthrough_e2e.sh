#!/usr/bin/env bash
# A whole session in a real 80 x 25 terminal: create the files (choice 1),
# enter the data-entry screen (choice 2), add three records, search, move
# forward and back, delete one, print labels for the list to a file, leave
# with E and 3.  Every step waits for what the pane must show; the printed
# file is compared byte for byte at the end.
# Usage: walkthrough_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

PRN="$E2E_DIR/labels.prn"
e2e_start 80 25 env TALLOWAY_PRINTER="$PRN" TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"

# Choice 1: the creation dialog, closed by any key.
e2e_type 1
e2e_wait 7 7 "ISAM File Creation succesful." "creation dialog"
e2e_expect 9 7 "Press Any Key To Continue" "creation dialog"
e2e_type x
e2e_wait_gone 7 7 "ISAM File Creation succesful." "creation dialog closing"

# Choice 2: the data-entry window over the menu.
e2e_type 2
e2e_wait 5 11 "(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit" "data-entry screen"
e2e_expect 7 11 "Entry Number:"
e2e_expect 16 11 "Type        :"
e2e_expect 18 11 "Help = FN1"

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"
STATUS_END=69   # a status message ends in column 68

# status_col MESSAGE: where a right-aligned status message starts.
status_col() { echo $((STATUS_END - ${#1})); }

# add_record ENTRY NAME ADDR1 ADDR2 CITY STATE ZIP: A, the fields, Enter.
add_record() {
    e2e_fill_add "$@"
    e2e_keys Enter
    e2e_wait 5 11 "$COMMANDS" "after add"
    e2e_wait 18 "$(status_col "Record Added")" "Record Added" "add of $2"
    e2e_expect 8 25 "$2" "the added record shown"
}

add_record 1 "ANN ARBOR" "1 OAK ST" "" AUSTIN TX 78701
add_record 2 "BOB BAKER" "2 ELM ST" "SUITE 5" BOSTON MA 02108
add_record 3 "CAL CARTER" "" "" CHICAGO IL 60601

# Search with an empty query: all three, the first shown.
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Enter
e2e_wait 18 "$(status_col "3 Records Found")" "3 Records Found" "search"
e2e_expect 8 25 "ANN ARBOR"

e2e_type F
e2e_wait 8 25 "BOB BAKER" "forward"
e2e_expect 10 25 "SUITE 5"
e2e_type F
e2e_wait 8 25 "CAL CARTER" "forward again"
e2e_type F
e2e_wait 18 "$(status_col "No More Rows This in Direction")" "No More Rows This in Direction" "end of the list"
e2e_type B
e2e_wait 8 25 "BOB BAKER" "backward"

# Delete BOB: the question, Y, the empty form.
e2e_type D
e2e_wait 5 11 "Delete Current Record ?    (Y/N)" "delete question"
e2e_type y
e2e_wait 18 "$(status_col "Record Deleted")" "Record Deleted" "delete"
e2e_expect 8 25 "                              " "empty form after delete"

# Forward to CAL, then labels for the list (ANN and CAL).
e2e_type F
e2e_wait 8 25 "CAL CARTER" "forward past the deleted record"
e2e_type P
e2e_wait 8 36 " Print " "print menu"
e2e_expect 9 32 "(O)ne Up Labels"
e2e_expect 10 34 "(E)nvelope"
e2e_type O
e2e_wait_gone 8 36 " Print " "print menu closing"
e2e_wait 5 11 "$COMMANDS" "after printing"

# E back to the menu, 3 out.
e2e_type E
e2e_wait_gone 5 11 "$COMMANDS" "leaving the data-entry screen"
e2e_wait 21 27 "Enter Selection ( 1 - 3 )" "menu again"
e2e_type 3
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "exit status $status, not 0"

B30="                              "
printf '%s00001\nANN ARBOR\n1 OAK ST\nAUSTIN  TX  78701\n\n\n\n\n\n%s00003\nCAL CARTER\nCHICAGO  IL  60601\n\n\n\n\n\n\n' \
    "$B30" "$B30" >"$E2E_DIR/expected.prn"
if ! cmp -s "$PRN" "$E2E_DIR/expected.prn"; then
    e2e_fail "printed labels differ"
    diff <(od -c "$E2E_DIR/expected.prn") <(od -c "$PRN" 2>/dev/null) | head -20
fi
e2e_stop

e2e_finish
