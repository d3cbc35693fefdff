#!/usr/bin/env bash
# The pair held by another program: the data-entry choice says so in the
# error box, naming the process that holds the lock, and the menu comes
# back; once the lock is gone the same choice opens the pair.  A link
# planted in place of the data file is refused in the same box, and the
# file it points at is left as it was.
# Usage: in_use_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"
command -v flock >/dev/null 2>&1 || { echo "flock is not installed: skipped"; exit 77; }

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"

e2e_start 80 25 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_create_pair

# Another program's lock, as the program itself takes it (flock); -o keeps
# it in flock's own process, which ends when its sleep does.
flock -o -x "$E2E_DIR/maillst_.DAT" sleep 30 &
holder=$!
for _ in $(seq 50); do grep -q "FLOCK.* $holder " /proc/locks 2>/dev/null && break; sleep 0.1; done

msg="The mailing-list files are in use by another program (process $holder)"
e2e_type 2
e2e_wait 10 $(( (84 - ${#msg}) / 2 + 2 )) "$msg" "in-use box"
e2e_type x
e2e_wait 21 27 "Enter Selection ( 1 - 3 )" "menu after the in-use box"

kill $(ps -o pid= --ppid "$holder") 2>/dev/null
wait "$holder" 2>/dev/null
e2e_type 2
e2e_wait 5 11 "$COMMANDS" "data-entry screen once the lock is gone"
e2e_type e
e2e_wait 21 27 "Enter Selection ( 1 - 3 )" "menu again"
mv "$E2E_DIR/maillst_.DAT" "$E2E_DIR/kept.DAT"
printf 'the user'"'"'s own file\n' >"$E2E_DIR/victim"
ln -s victim "$E2E_DIR/maillst_.DAT"
msg="maillst_.DAT is a symbolic link, not a regular file"
e2e_type 2
e2e_wait 10 $(( (84 - ${#msg}) / 2 + 2 )) "$msg" "planted link box"
e2e_wait 11 $(( (84 - ${#msg}) / 2 + 2 )) "It was not opened or changed." "planted link box, second line"
e2e_type x
e2e_wait 21 27 "Enter Selection ( 1 - 3 )" "menu after the planted link box"
[ "$(cat "$E2E_DIR/victim")" = "the user's own file" ] || e2e_fail "the file the link points at was changed"
[ -L "$E2E_DIR/maillst_.DAT" ] || e2e_fail "the planted link was not left where it was"

e2e_exit_ok
e2e_finish
