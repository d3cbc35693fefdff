#!/usr/bin/env bash
# Accented names typed in a real UTF-8 terminal: the bytes in the data file,
# the cells on the screen, a search with "?", a letter code page 437 lacks,
# a field filled with accented letters, invalid UTF-8 from the terminal, and
# a locale without UTF-8, where nothing but ASCII is typed.  Also settings
# files that never end (/dev/zero, a FIFO): the menu appears at once.
# Usage: accents_e2e.sh PATH-TO-talloway
PROG=$(realpath "$1")
. "$(dirname "$0")/tmux_harness.sh"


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
e2e_wait 5 11 "$E2E_COMMANDS" "data-entry screen"

# Add "José Müller" and a name of 30 accented letters plus one more, which
# falls past the end of the field.
e2e_type A
e2e_wait 5 11 "<enter> = Execute Add" "add prompt"
e2e_keys Tab
e2e_type "José Müller"
e2e_wait 8 25 "José Müller" "typed name"
[ "$(e2e_cursor)" = "8 36" ] || e2e_fail "cursor at $(e2e_cursor) after 11 letters, not 8 36"
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "add"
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
e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "add of thirty letters"
e2e_expect 8 55 " " "nothing past the field"
data_hex | grep -q "$(printf '8e82%.0s' $(seq 15))5a81726963" ||
    e2e_fail "thirty letters not stored as 30 bytes followed by the address"

# Search by example: "?" stands for one accented letter.
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Tab
e2e_type "Jos? M*"
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "1 Records Found")" "1 Records Found" "search Jos? M*"
e2e_expect 8 25 "José Müller" "found record"

# A character code page 437 lacks and that has no transliteration: a beep
# and a message; the field keeps what it held.  A letter it lacks is typed
# as its transliteration, and the status line says so.
e2e_type U
e2e_wait 5 11 "<enter> = Execute Update" "update prompt"
e2e_keys Tab
e2e_type "😀"
REFUSED="U+1F600 cannot be stored in code page 437"
e2e_wait 18 "$(e2e_status_col "$REFUSED")" "$REFUSED" "refused emoji"
e2e_expect 8 25 "José Müller" "field not blanked by the emoji"
e2e_type "Ł"
TYPED_AS="Ł typed as L: classic list stores code page 437"
e2e_wait 18 "$(e2e_status_col "$TYPED_AS")" "$TYPED_AS" "transliterated letter"
e2e_expect 8 25 "L                             " "the letter typed as L"

# Bytes from the terminal that are not UTF-8 store nothing, and the keys
# around them are kept even when they all arrive in one read: a lead byte
# cut short by "(", a byte that begins nothing, then "Å" and "b".
T send-keys -t e2e -H c3 28 ff c3 85 62
e2e_wait 8 25 "L(Åb                          " "typed around invalid UTF-8"
# An overlong form, a surrogate and a code past U+10FFFF are no characters
# either; the "c" behind them is typed.
T send-keys -t e2e -H e0 80 80 ed a0 80 f4 90 80 80 63
e2e_wait 8 25 "L(Åbc                         " "typed after an overlong form, a surrogate, past U+10FFFF"
e2e_keys Escape
e2e_wait 18 "$(e2e_status_col "Operation Canceled")" "Operation Canceled" "update canceled"
e2e_expect 8 25 "José Müller" "the record as it was"

e2e_leave
e2e_stop

# A locale that names no character set (C, or LANG and LC_ALL unset) says
# nothing about the terminal: its bytes are taken as UTF-8.  "Renée" is
# stored in code page 437; in "Dvořák" the ř is typed as r, and the status
# line says so.
stored_hex() { printf '%s' "$1" | iconv -f UTF-8 -t CP437 | od -An -tx1 -v | tr -d ' \n'; }
for locale in C unset; do
    rm -f "$E2E_DIR"/maillst_.*
    if [ "$locale" = C ]; then
        e2e_start 80 25 env LANG=C LC_ALL=C TALLOWAY_CONFIG=/nonexistent "$PROG"
    else
        e2e_start 80 25 env -u LANG -u LC_ALL -u LC_CTYPE TALLOWAY_CONFIG=/nonexistent "$PROG"
    fi
    e2e_wait 3 32 "TALLOWAY DATABASE" "main menu, locale $locale"
    e2e_create_pair
    e2e_type 2
    e2e_wait 5 11 "$E2E_COMMANDS" "data-entry screen, locale $locale"
    e2e_type A
    e2e_wait 5 11 "<enter> = Execute Add" "add prompt, locale $locale"
    e2e_keys Tab
    # In one read: the bytes of "é" must not take the "b" with them.
    e2e_type "Renée"
    e2e_wait 8 25 "Renée " "locale $locale: the accented letter typed"
    e2e_keys Tab
    e2e_type "Dvoř"
    TYPED_AS="ř typed as r: classic list stores code page 437"
    e2e_wait 18 "$(e2e_status_col "$TYPED_AS")" "$TYPED_AS" "locale $locale: ř typed as r"
    e2e_type "ák"
    e2e_wait 9 25 "Dvorák " "locale $locale: Dvorák in the field"
    e2e_keys Enter
    e2e_wait 18 "$(e2e_status_col "Record Added")" "Record Added" "add, locale $locale"
    data_hex | grep -q "^000000..$(stored_hex "Renée")2020" || e2e_fail "locale $locale: Renée not stored as 52 65 6E 82 65"
    data_hex | grep -q "$(stored_hex "Dvorák")2020" || e2e_fail "locale $locale: Dvořák not stored as Dvorák"
    e2e_leave "locale $locale"
    e2e_stop
done

e2e_finish
