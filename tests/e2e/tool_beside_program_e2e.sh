#!/usr/bin/env bash
# The nightly backup while someone left the program on the data-entry
# screen: talloway-tool's readers (export, check, index list, duplicates)
# work beside the running program and see what it stored, its writers
# refuse; a record added on the screen meanwhile is stored and is in the
# next export.  Then a reader that holds the pair (an export into a pipe
# nobody reads yet) makes the program's next Add wait, with "Waiting for
# talloway-tool..." on the status line, until the export is done.
# Usage: tool_beside_program_e2e.sh PATH-TO-talloway PATH-TO-talloway-tool
PROG=$(realpath "$1")
TOOL=$(realpath "$2")
. "$(dirname "$0")/tmux_harness.sh"


tool() { (cd "$E2E_DIR" && "$TOOL" "$@"); }

# rows FILE: the CSV rows after the header, CRs taken off.
rows() { tail -n +2 "$1" | tr -d '\r'; }

printf 'entry,name,address1,address2,city,state,zip,phone,fax,type\r\n1,ANN ARBOR,1 OAK ST,,AUSTIN,TX,78701,,,\r\n2,BOB BAKER,2 ELM ST,,BOSTON,MA,02108,,,\r\n' \
    >"$E2E_DIR/start.csv"
tool import --create start.csv >/dev/null || e2e_fail "import of the starting list"

e2e_start 80 25 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_type 2
e2e_wait 5 11 "$E2E_COMMANDS" "data-entry screen"

# The readers, while the program has the pair open.
tool export -o backup.csv >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
    e2e_fail "export beside the program: $(cat "$E2E_DIR/err")"
[ "$(cat "$E2E_DIR/out")" = "exported 2 records to backup.csv" ] || e2e_fail "export said: $(cat "$E2E_DIR/out")"
tool check >"$E2E_DIR/out" 2>&1 || e2e_fail "check beside the program: $(cat "$E2E_DIR/out")"
tool index list >"$E2E_DIR/out" 2>&1 || e2e_fail "index list beside the program: $(cat "$E2E_DIR/out")"
tool duplicates >"$E2E_DIR/out" 2>&1 || e2e_fail "duplicates beside the program: $(cat "$E2E_DIR/out")"
# A writer refuses, and says why.
tool index add zip >"$E2E_DIR/out" 2>&1
st=$?
[ "$st" = 3 ] || e2e_fail "index add beside the program: status $st"
grep -q "The mailing-list files are in use by another program (process [0-9]*)" "$E2E_DIR/out" || e2e_fail "index add said: $(cat "$E2E_DIR/out")"

e2e_fill_add 3 "CAL CARTER" "3 FIR ST" "" CHICAGO IL 60601
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "add beside the tool"

tool export -o after.csv >/dev/null 2>"$E2E_DIR/err" || e2e_fail "second export: $(cat "$E2E_DIR/err")"
[ "$(rows "$E2E_DIR/after.csv")" = "$(rows "$E2E_DIR/backup.csv")
3,CAL CARTER,3 FIR ST,,CHICAGO,IL,60601,,," ] || e2e_fail "the second export: $(cat "$E2E_DIR/after.csv")"

# A reader holding the pair: export into a pipe that no one reads yet.
# The Add is typed once the export holds its lock on the data file (one
# more lock on the file's inode in /proc/locks; without /proc/locks, a
# moment's pause).
ino=$(stat -c %i "$E2E_DIR/maillst_.DAT")
locks_on_data() { grep -c ":$ino " /proc/locks 2>/dev/null; }
held=$(locks_on_data)
mkfifo "$E2E_DIR/pipe"
tool export -o pipe >"$E2E_DIR/pipe.out" 2>&1 &
reader=$!
if [ -r /proc/locks ]; then
    deadline=$((SECONDS + E2E_TIMEOUT))
    while [ "$(locks_on_data)" -le "$held" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
else
    sleep 1
fi
e2e_fill_add 4 "DOT DAVIS" "4 ASH ST" "" DALLAS TX 75201
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "Waiting for talloway-tool...")" "Waiting for talloway-tool..." "the add waiting"
timeout 20 cat "$E2E_DIR/pipe" >"$E2E_DIR/held.csv" || e2e_fail "the held export never wrote"
wait "$reader" || e2e_fail "the held export: $(cat "$E2E_DIR/pipe.out")"
e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "the add after the reader"
[ "$(rows "$E2E_DIR/held.csv")" = "$(rows "$E2E_DIR/after.csv")" ] ||
    e2e_fail "the held export saw a change: $(cat "$E2E_DIR/held.csv")"

e2e_leave

tool export -o last.csv >/dev/null 2>&1 || e2e_fail "export after the program"
[ "$(rows "$E2E_DIR/last.csv" | tail -1)" = "4,DOT DAVIS,4 ASH ST,,DALLAS,TX,75201,,," ] ||
    e2e_fail "the record added while the reader held the pair: $(cat "$E2E_DIR/last.csv")"
tool check >/dev/null 2>&1 || e2e_fail "check after the program"
e2e_stop

e2e_finish
