#!/usr/bin/env bash
# The nightly backup while someone left the program on the data-entry
# screen: talloway-tool's readers (export, check, index list, duplicates)
# work beside the running program and see what it stored, its writers
# refuse; a record added on the screen meanwhile is stored and is in the
# next export.  Then an export into a pipe nobody reads yet does not make
# the program's next Add wait.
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

# An export into a pipe that no one reads yet does not hold the pair while
# it waits (it opens its output first, and spools output for a pipe until
# it has let the pair go): the Add typed meanwhile is saved at once, and
# the export, once read, has it.
mkfifo "$E2E_DIR/pipe"
tool export -o pipe >"$E2E_DIR/pipe.out" 2>&1 &
reader=$!
sleep 0.3
e2e_fill_add 4 "DOT DAVIS" "4 ASH ST" "" DALLAS TX 75201
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "the add beside the unread export"
kill -0 "$reader" 2>/dev/null || e2e_fail "the export did not wait for its reader: $(cat "$E2E_DIR/pipe.out")"
timeout 20 cat "$E2E_DIR/pipe" >"$E2E_DIR/held.csv" || e2e_fail "the held export never wrote"
wait "$reader" || e2e_fail "the held export: $(cat "$E2E_DIR/pipe.out")"
[ "$(rows "$E2E_DIR/held.csv")" = "$(rows "$E2E_DIR/after.csv")
4,DOT DAVIS,4 ASH ST,,DALLAS,TX,75201,,," ] ||
    e2e_fail "the export read after the add: $(cat "$E2E_DIR/held.csv")"

# A reader that does hold the pair (its shared write lock taken, as a
# reader takes it): the Add waits, and Esc gives the wait up.  Nothing is
# stored, and the status line says why.
python3 - "$E2E_DIR/maillst_.DAT" "$E2E_DIR/holding" <<'PY' &
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_RDLCK, 0, 0, 0, 0))
open(sys.argv[2], "w").close()
time.sleep(60)
PY
holder=$!
deadline=$((SECONDS + E2E_TIMEOUT))
while [ ! -e "$E2E_DIR/holding" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
[ -e "$E2E_DIR/holding" ] || e2e_fail "the lock holder never started"
e2e_fill_add 5 "EVE EVANS" "5 YEW ST" "" ELPASO TX 79901
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "Waiting for talloway-tool...")" "Waiting for talloway-tool..." "the add waiting for the reader"
e2e_keys Escape
msg="Not saved: talloway-tool is reading the list"
e2e_wait 18 "$(e2e_status_col "$msg")" "$msg" "the wait given up with Esc"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

e2e_leave

tool export -o last.csv >/dev/null 2>&1 || e2e_fail "export after the program"
[ "$(rows "$E2E_DIR/last.csv" | tail -1)" = "4,DOT DAVIS,4 ASH ST,,DALLAS,TX,75201,,," ] ||
    e2e_fail "the record added while the reader held the pair: $(cat "$E2E_DIR/last.csv")"
tool check >/dev/null 2>&1 || e2e_fail "check after the program"
e2e_stop

e2e_finish
