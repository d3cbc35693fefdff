#!/usr/bin/env bash
# The data-entry screen of a wide pair in a real 80x24 terminal: a Polish
# record typed field by field is stored as typed (the tool's export of the
# pair), found by a search by example with "Łuk*" and with "~lukasz*"; a
# character the terminal shows two columns wide is refused with a message.
# The same typing in the C locale, whose terminal bytes are taken as UTF-8.
# Usage: wide_screen_e2e.sh PATH-TO-talloway PATH-TO-talloway-tool
PROG=$(realpath "$1")
TOOL=$(realpath "$2")
. "$(dirname "$0")/tmux_harness.sh"

STATUS_ROW=22
NAME="Łukasz Żółć"
status_wait() { e2e_wait "$STATUS_ROW" "$(e2e_status_col "$1")" "$1" "$2"; }

# Every field of the form after the entry number, in the order Tab goes.
FIELDS=("$NAME" "Łukasz" "Żółć" "Żabka Polska sp. z o.o." "ul. Stanisława Żółkiewskiego 12" "" ""
        "Poznań" "wielkopolskie" "61-001" "PL" "+48 61 123 45 67" "+48 601 234 567" "" "VIP"
        "lukasz.zolc@zabka.example.pl" "")

for locale in UTF-8 C; do
    rm -f "$E2E_DIR"/maillst_.*
    if [ "$locale" = C ]; then
        e2e_start 80 24 env LANG=C LC_ALL=C TALLOWAY_RECORD=wide TALLOWAY_CONFIG=/nonexistent "$PROG"
    else
        e2e_start 80 24 env TALLOWAY_RECORD=wide TALLOWAY_CONFIG=/nonexistent "$PROG"
    fi
    e2e_wait 3 32 "TALLOWAY DATABASE" "main menu, $locale"
    e2e_create_pair
    e2e_type 2
    e2e_wait 1 2 "$E2E_COMMANDS" "wide data-entry screen, $locale"
    e2e_expect 5 2 "Given Name  :" "wide form labels, $locale"

    e2e_type A
    e2e_wait 1 2 "<enter> = Execute Add" "add prompt, $locale"
    for field in "${FIELDS[@]}"; do
        e2e_keys Tab
        [ -n "$field" ] && e2e_type "$field"
    done
    e2e_wait 16 16 "lukasz.zolc@zabka.example.pl" "e-mail typed, $locale"
    e2e_keys Enter
    status_wait "Record Added" "add, $locale"
    e2e_expect 4 16 "$NAME " "the name on the screen, $locale"
    e2e_expect 7 16 "Żabka Polska sp. z o.o." "the organisation on the screen, $locale"
    e2e_expect 11 16 "Poznań " "the city on the screen, $locale"

    # A character two columns wide: the bell, a message, nothing typed.
    e2e_type U
    e2e_wait 1 2 "<enter> = Execute Update" "update prompt, $locale"
    e2e_keys Tab
    e2e_type "日"
    REFUSED="U+65E5 is not one column wide: not typed"
    status_wait "$REFUSED" "wide character refused, $locale"
    e2e_expect 4 16 "$NAME " "name kept, $locale"
    e2e_keys Escape
    status_wait "Operation Canceled" "update cancelled, $locale"

    for pattern in "Łuk*" "~lukasz*"; do
        e2e_type S
        e2e_wait 1 2 "<enter> = Execute Search" "search prompt, $locale"
        e2e_keys Tab
        e2e_type "$pattern"
        e2e_keys Enter
        status_wait "1 Records Found" "search $pattern, $locale"
        e2e_expect 4 16 "$NAME " "found by $pattern, $locale"
    done
    e2e_type S
    e2e_wait 1 2 "<enter> = Execute Search" "search prompt, $locale"
    e2e_keys Tab
    e2e_type "Luk*"
    e2e_keys Enter
    status_wait "0 Records Found" "search Luk* finds no Ł, $locale"

    e2e_leave "$locale"
    e2e_stop

    # Stored as typed: the export of the pair, UTF-8 CSV.
    (cd "$E2E_DIR" && "$TOOL" export -o out.csv >/dev/null 2>"$E2E_DIR/err") || e2e_fail "export, $locale: $(cat "$E2E_DIR/err")"
    row=$(sed -n 2p "$E2E_DIR/out.csv")
    want=',Łukasz Żółć,Łukasz,Żółć,Żabka Polska sp. z o.o.,ul. Stanisława Żółkiewskiego 12,,,Poznań,wielkopolskie,61-001,PL,+48 61 123 45 67,+48 601 234 567,,lukasz.zolc@zabka.example.pl,VIP,,'
    case "$row" in
        "$want"*) ;;
        *) e2e_fail "exported row, $locale: $row" ;;
    esac
done

e2e_finish
