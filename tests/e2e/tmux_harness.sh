# tmux_harness.sh - runs build/talloway in a real terminal: a pane of a
# private tmux server, read back with capture-pane.
#
# Sourced by the test scripts.  Robust against the machine it runs on:
#   - a private server socket (-L) of its own, TMUX unset, no user config;
#   - the status line off, so that the pane is exactly the size asked for;
#   - a fixed TERM whose terminfo is installed, a UTF-8 locale;
#   - escape-time 0, so that Esc reaches the program at once;
#   - remain-on-exit, so that the exit status can be read after the end;
#   - every wait polls the pane for the expected screen, with a timeout.
# Exit status 77 tells ctest that the test was skipped (no tmux here).

set -u
export LC_ALL=C.UTF-8 LANG=C.UTF-8   # bash counts columns in characters
unset TMUX

if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed: skipped"
    exit 77
fi

E2E_TERM=xterm-256color
if ! infocmp "$E2E_TERM" >/dev/null 2>&1 && [ ! -e "/usr/share/terminfo/x/$E2E_TERM" ] \
    && [ ! -e "/lib/terminfo/x/$E2E_TERM" ]; then
    echo "no terminfo for $E2E_TERM: skipped"
    exit 77
fi

E2E_SOCKET="talloway-e2e-$$-$RANDOM"
E2E_DIR=$(mktemp -d /tmp/talloway-e2e-XXXXXX)
E2E_TIMEOUT=${E2E_TIMEOUT:-15}   # seconds for any one expected screen
E2E_FAILED=0

e2e_cleanup() {
    tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1
    rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

# exit-empty off: the server stays up between one session's end and the
# next one's start (else a new-session can reach a server that is just
# exiting, and fail).  The cleanup ends it.
cat >"$E2E_DIR/tmux.conf" <<CONF
set -sg exit-empty off
set -g status off
set -g default-terminal $E2E_TERM
set -sg escape-time 0
set -g remain-on-exit on
set -g history-limit 200
CONF

T() { tmux -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" "$@"; }

# The session the e2e_ functions work on; a test with two terminals side by
# side sets E2E_S before each call.
E2E_S=e2e

# e2e_start COLS ROWS COMMAND...: a session "e2e" of that size whose pane
# prints a line of its own (what the terminal showed before the program),
# runs the command in $E2E_DIR, then prints "after the program, status N"
# where the terminal's cursor was left and ends with the command's status.
# The pane waits for the go signal so that nothing runs before the server
# is fully set up.
E2E_BEFORE="shell before the program"
e2e_start() {
    local cols=$1 rows=$2
    shift 2
    local cmd
    printf -v cmd '%q ' "$@"
    local tries=0
    # A server that is still going down when this starts makes the first
    # try fail; the session is asked for again until it is there.
    until T new-session -d -s "$E2E_S" -x "$cols" -y "$rows" -c "$E2E_DIR" \
        "tmux -L $E2E_SOCKET wait-for go; printf '$E2E_BEFORE\n'; env TERM=$E2E_TERM LANG=C.UTF-8 LC_ALL=C.UTF-8 $cmd; st=\$?; printf 'after the program, status %d\n' \$st; exit \$st" \
        2>/dev/null && T has-session -t "$E2E_S" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            e2e_fail "session $E2E_S could not be started"
            return 1
        fi
        sleep 0.1
    done
    T wait-for -S go
}

# The pane's history and screen, oldest line first.  Once the pane is dead
# tmux scrolls it by a line to say so, so what the program left behind is
# read from here rather than at fixed rows.
e2e_all_lines() { T capture-pane -p -S - -t "$E2E_S"; }
e2e_all_line() { e2e_all_lines | sed -n "$(($1 + 1))p"; }
# The same with the lines that the terminal wrapped joined again.
e2e_all_lines_joined() { T capture-pane -p -J -S - -t "$E2E_S"; }
e2e_all_line_joined() { e2e_all_lines_joined | sed -n "$(($1 + 1))p"; }

e2e_screen() { T capture-pane -p -t "$E2E_S"; }
# The screen with the escape sequences of its colours and attributes.
e2e_screen_attrs() { T capture-pane -p -e -t "$E2E_S"; }

# e2e_row N: row N of the pane (0-based), padded to the pane's width.
e2e_row() {
    local n=$1 i=0 line
    while IFS= read -r line; do
        if [ "$i" -eq "$n" ]; then
            printf '%s' "$line"
            return
        fi
        i=$((i + 1))
    done < <(e2e_screen)
}

# e2e_text_at ROW COL TEXT: true when TEXT stands at (ROW, COL) now.
e2e_text_at() {
    local line
    line=$(e2e_row "$1")
    [ "${line:$2:${#3}}" = "$3" ]
}

e2e_fail() {
    echo "FAIL: $*"
    echo "---- pane ----"
    e2e_screen | cat -A | sed 's/\$$//' | head -30
    echo "--------------"
    E2E_FAILED=1
}

# e2e_wait ROW COL TEXT [WHAT]: polls until TEXT stands at (ROW, COL).
e2e_wait() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while ! e2e_text_at "$1" "$2" "$3"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            e2e_fail "${4:-screen}: \"$3\" not at row $1, column $2 within ${E2E_TIMEOUT}s"
            return 1
        fi
        sleep 0.05
    done
    return 0
}

# e2e_wait_gone ROW COL TEXT [WHAT]: polls until TEXT no longer stands there.
e2e_wait_gone() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while e2e_text_at "$1" "$2" "$3"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            e2e_fail "${4:-screen}: \"$3\" still at row $1, column $2 after ${E2E_TIMEOUT}s"
            return 1
        fi
        sleep 0.05
    done
    return 0
}

# e2e_expect ROW COL TEXT [WHAT]: TEXT stands there now (no waiting).
e2e_expect() {
    e2e_text_at "$1" "$2" "$3" || e2e_fail "${4:-screen}: \"$3\" not at row $1, column $2"
}

# The data-entry screen's command line, and the column at which a status
# message stands: right-aligned, ending at screen column 69.
E2E_COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"
e2e_status_col() { echo $((69 - ${#1})); }

# e2e_keys KEY...: tmux key names (Enter, Escape, Tab, Down, F1, M-n...).
e2e_keys() { T send-keys -t "$E2E_S" "$@"; }
# e2e_type TEXT: literal characters.
e2e_type() { T send-keys -t "$E2E_S" -l "$1"; }

# e2e_fill_add FIELD...: on the data-entry screen, A and then the form's
# fields in order (entry, name, address1, ...), Tab between them; Enter is
# left to the caller.
e2e_fill_add() {
    e2e_type A
    e2e_wait 5 11 "<enter> = Execute Add" "add prompt"
    local field first=1
    for field in "$@"; do
        [ "$first" = 1 ] || e2e_keys Tab
        first=0
        [ -n "$field" ] && e2e_type "$field"
    done
}

# e2e_create_pair: at the main menu, 1 makes the pair; x closes the dialog.
e2e_create_pair() {
    e2e_type 1
    e2e_wait 7 7 "ISAM File Creation succesful." "creation dialog"
    e2e_type x
    e2e_wait_gone 7 7 "ISAM File Creation succesful." "creation dialog closing"
}

# e2e_exit_ok [WHAT]: at the main menu, 3 ends the program, with status 0.
e2e_exit_ok() {
    e2e_type 3
    local status
    status=$(e2e_wait_exit)
    [ "$status" = 0 ] || e2e_fail "${1:-the end}: exit status $status, not 0"
}

# e2e_leave [WHAT]: from the data-entry screen, E to the menu, then 3.
e2e_leave() {
    e2e_type E
    e2e_wait 21 27 "Enter Selection ( 1 - 3 )" "${1:-the end}: menu again"
    e2e_exit_ok "$@"
}

# e2e_wait_exit: polls until the program has ended; prints its status.
# The pane is kept (remain-on-exit) so that it can be read: tmux's own
# pane_dead_status when it has it (it marks the pane dead when the terminal
# closes, and does not always record the status after that), else the
# status line the pane printed after the program.
e2e_wait_exit() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) state line
    while true; do
        state=$(T display-message -p -t "$E2E_S" '#{pane_dead} #{pane_dead_status}')
        if [ "${state%% *}" = 1 ]; then
            if [ -n "${state#* }" ]; then
                printf '%s' "${state#* }"
                return 0
            fi
            line=$(e2e_all_lines | grep -m1 '^after the program, status ')
            if [ -n "$line" ]; then
                printf '%s' "${line##* }"
                return 0
            fi
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            printf 'running'
            return 1
        fi
        sleep 0.05
    done
}

# e2e_cursor: the pane's cursor as "ROW COL".
e2e_cursor() { T display-message -p -t "$E2E_S" '#{cursor_y} #{cursor_x}'; }

# e2e_resize COLS ROWS: the terminal changes size.
e2e_resize() { T resize-window -t "$E2E_S" -x "$1" -y "$2"; }

e2e_stop() { T kill-session -t "$E2E_S" >/dev/null 2>&1; }

e2e_finish() {
    if [ "$E2E_FAILED" -ne 0 ]; then
        echo "e2e: FAILED"
        exit 1
    fi
    echo "e2e: passed"
    exit 0
}
