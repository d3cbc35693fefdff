#!/usr/bin/env bash
# Accented names typed in a real UTF-8 terminal: the bytes in the data file,
# the cells on the screen, a search with "?", a letter code page 437 lacks,
# a field filled with accented letters, invalid UTF-8 from the terminal, and
# a locale without UTF-8, where nothing but ASCII is typed.  Also settings
# files that never end (/dev/zero, a FIFO): the menu appears at once.
# Usage: accents_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"
STATUS_END=69
status_col() { echo $((STATUS_END - ${#1})); }

# The data file as one string of hex digits.
data_hex() { od -An -tx1 -v "$E2E_DIR/maillst_.DAT" | tr -d ' \n'; }

# Settings that never end: the menu is there at once, not after a timeout.
mkfifo "$E2E_DIR/fifo.cfg"
for cfg in /dev/zero "$E2E_DIR/fifo.cfg"; do
    E2E_TIMEOUT=3
    e2e_start 80 25 env TALLOWAY_CONFIG="$cfg" "$PROG"
    e2e_wait 3 32 "TALLOWAY DATABASE" "menu with TALLOWAY_CONFIG=$cfg"
    e2e_exit_ok "TALLOWAY_CONFIG=$cfg"
    e2e_stop
done
E2E_TIMEOUT=15

e2e_start 80 25 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_create_pair
e2e_type 2
e2e_wait 5 11 "$COMMANDS" "data-entry screen"

# Add "José Müller" and a name of 30 accented letters plus one more, which
# falls past the end of the field.
e2e_type A
e2e_wait 5 11 "<enter> = Execute Add" "add prompt"
e2e_keys Tab
e2e_type "José Müller"
e2e_wait 8 25 "José Müller" "typed name"
[ "$(e2e_cursor)" = "8 36" ] || e2e_fail "cursor at $(e2e_cursor) after 11 letters, not 8 36"
e2e_keys Enter
e2e_wait 18 "$(status_col "Record Added")" "Record Added" "add"
e2e_expect 8 25 "José Müller" "the added record"
data_hex | grep -q '4a6f7382204d816c6c6572' || e2e_fail "José Müller not stored as 4A 6F 73 82 20 4D 81 6C 6C 65 72"

THIRTY="ÄéÄéÄéÄéÄéÄéÄéÄéÄéÄéÄéÄéÄéÄéÄé"
e2e_type A
e2e_wait 5 11 "<enter> = Execute Add" "add prompt"
e2e_keys Tab
e2e_type "${THIRTY}ü"
e2e_wait 8 25 "$THIRTY" "thirty letters"
e2e_keys Tab
e2e_type "Zürich"
e2e_keys Enter
e2e_wait 18 "$(status_col "Record Added")" "Record Added" "add of thirty letters"
e2e_expect 8 55 " " "nothing past the field"
data_hex | grep -q "$(printf '8e82%.0s' $(seq 15))5a81726963" ||
    e2e_fail "thirty letters not stored as 30 bytes followed by the address"

# Search by example: "?" stands for one accented letter.
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Tab
e2e_type "Jos? M*"
e2e_keys Enter
e2e_wait 18 "$(status_col "1 Records Found")" "1 Records Found" "search Jos? M*"
e2e_expect 8 25 "José Müller" "found record"

# A letter code page 437 lacks: a beep and a message; the field keeps what
# it held, and what follows is typed as usual.
e2e_type U
e2e_wait 5 11 "<enter> = Execute Update" "update prompt"
e2e_keys Tab
e2e_type "Ł"
e2e_wait 18 "$(status_col "Ł cannot be stored")" "Ł cannot be stored" "refused letter"
e2e_expect 8 25 "José Müller" "field not blanked by the refused letter"
e2e_type "😀"
e2e_wait 18 "$(status_col "U+1F600 cannot be stored")" "U+1F600 cannot be stored" "refused emoji"
e2e_expect 8 25 "José Müller" "field not blanked by the emoji"

# Bytes from the terminal that are not UTF-8 store nothing, and the keys
# around them are kept even when they all arrive in one read: a lead byte
# cut short by "(", a byte that begins nothing, then "Å" and "b".
T send-keys -t e2e -H c3 28 ff c3 85 62
e2e_wait 8 25 "(Åb                           " "typed around invalid UTF-8"
# An overlong form, a surrogate and a code past U+10FFFF are no characters
# either; the "c" behind them is typed.
T send-keys -t e2e -H e0 80 80 ed a0 80 f4 90 80 80 63
e2e_wait 8 25 "(Åbc                          " "typed after an overlong form, a surrogate, past U+10FFFF"
e2e_keys Escape
e2e_wait 18 "$(status_col "Operation Canceled")" "Operation Canceled" "update canceled"
e2e_expect 8 25 "José Müller" "the record as it was"

e2e_leave
e2e_stop

# Without UTF-8 in the locale, only ASCII is typed: "é" does not reach the
# field, as it never did.
e2e_start 80 25 env LANG=C LC_ALL=C TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu, C locale"
e2e_type 2
e2e_wait 5 11 "$COMMANDS" "data-entry screen, C locale"
e2e_type A
e2e_wait 5 11 "<enter> = Execute Add" "add prompt, C locale"
e2e_keys Tab
# In one read: the bytes of "é" must not take the "b" with them.
e2e_type "Aéb"
e2e_wait 8 25 "Ab " "C locale: only the ASCII letters"
e2e_keys Enter
e2e_wait 18 "$(status_col "Record Added")" "Record Added" "add, C locale"
data_hex | grep -q "$(printf 'Ab%28s' '' | od -An -tx1 -v | tr -d ' \n')" ||
    e2e_fail "C locale: the name is not stored as Ab"
e2e_leave "C locale"
e2e_stop

e2e_finish
