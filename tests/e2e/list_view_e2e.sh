#!/usr/bin/env bash
# The list view and the "~" search in a real 80 x 24 terminal over a list of
# 2,000 records (made with talloway-tool import): L shows the records with
# the current one highlighted; typing "müll" leaves only the names that
# hold it in any case or accent; Enter makes the highlighted record current;
# Esc leaves everything as it was; F2 sorts the list by name and F/B follow
# that order; S with ~*müll* finds the two Müllers and nothing else, and
# *ller without ~ keeps its meaning (the star ends the comparison).
# Usage: list_view_e2e.sh PATH-TO-talloway PATH-TO-talloway-tool
PROG=$(realpath "$1")
TOOL=$(realpath "$2")
. "$(dirname "$0")/tmux_harness.sh"

# highlighted ROW TEXT WHAT: the row's TEXT is drawn black on light grey
# (the highlight), not in the view's grey on blue.
highlighted() {
    e2e_screen_attrs | sed -n "$(($1 + 1))p" | grep -q $'\e\\[30m\e\\[47m'"$2" ||
        e2e_screen_attrs | sed -n "$(($1 + 1))p" | grep -q $'\e\\[30;47m'"$2" || e2e_fail "$3: not highlighted"
}

# 2,000 people in five cities; record 777 is HANS MÜLLER, 1234 Jürgen
# Müller, and no other name, address or city holds "mull" in any form.
awk 'BEGIN {
    split("Leipzig Berlin Dresden Hamburg Köln", city, " ")
    print "entry,name,address1,city,state,zip"
    for (i = 1; i <= 2000; i++) {
        name = sprintf("Person %04d", i)
        if (i == 778) name = "HANS MÜLLER"
        if (i == 1235) name = "Jürgen Müller"
        printf "%d,%s,%d Main St,%s,SN,%05d\n", i, name, i, city[(i - 1) % 5 + 1], (i * 7919) % 100000
    }
}' >"$E2E_DIR/people.csv"
(cd "$E2E_DIR" && "$TOOL" import -c people.csv >/dev/null) || e2e_fail "import of 2,000 records"

e2e_start 80 24 env TALLOWAY_CONFIG=/nonexistent "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_type 2
e2e_wait 5 11 "$E2E_COMMANDS" "data-entry screen"

# The form shows nothing yet and there is no current list: L lists every
# record in record-number order, the first highlighted.
screen_before=$(e2e_screen)
e2e_type L
e2e_wait 4 37 " List " "list view"
e2e_expect 6 10 "1       Person 0001           Leipzig         SN 07919" "first row"
e2e_expect 17 10 "12      Person 0012           Berlin          SN 95028" "twelfth row"
e2e_expect 19 10 "─ 2000 records ─" "the count on the bottom row"
e2e_expect 19 27 "F2 Name  F3 ZIP  F4 City  F5 Record order" "the sort keys on the bottom row"
highlighted 6 "1       Person 0001" "the first record highlighted"
e2e_keys End
e2e_wait 17 10 "2000    Person 2000" "End: the last record"
e2e_keys Home PageDown Down
e2e_wait 6 10 "3       Person 0003" "PgDn, Down: the view follows the highlight"
e2e_expect 17 10 "14      Person 0014" "the highlight on the last row"
e2e_keys PageUp Home

# Narrowing as one types, Backspace widening again; the count follows.
e2e_type "müll"
e2e_wait 19 10 "─ 2 of 2000 ─" "müll: two of 2,000"
e2e_expect 6 10 "778     HANS MÜLLER" "müll finds HANS MÜLLER"
e2e_expect 7 10 "1235    Jürgen Müller" "müll finds Jürgen Müller"
e2e_expect 8 10 "        " "and nothing else"
e2e_expect 18 11 "Find: müll" "the find on its row"
e2e_keys BSpace BSpace BSpace
e2e_wait 19 10 "─ 2000 of 2000 ─" "Backspace: every address holds an m"
e2e_keys BSpace
e2e_wait 19 10 "─ 2000 records ─" "Backspace: no find"
e2e_type "üll"
e2e_wait 19 10 "─ 2 of 2000 ─" "üll: the two again"

# Esc leaves the form, the list and the status line as they were.
e2e_keys Escape
e2e_wait_gone 4 37 " List " "Esc closes the view"
[ "$(e2e_screen)" = "$screen_before" ] || e2e_fail "Esc: the screen is not as it was before L"
e2e_keys Down   # no command: the screen is drawn again, nothing else
e2e_type L
e2e_wait 4 37 " List " "list view again"
e2e_expect 6 10 "1       Person 0001" "the find is not kept, nothing was picked"

# Enter makes the highlighted record current and shows it.
e2e_type "müll"
e2e_wait 19 10 "─ 2 of 2000 ─" "müll"
e2e_keys Down Enter
e2e_wait_gone 4 37 " List " "Enter closes the view"
e2e_expect 8 25 "Jürgen Müller" "Enter: the record is in the form"
e2e_expect 7 25 "1235" "its entry number"
e2e_type F
e2e_wait 8 25 "Person 1236" "F: the next record of the list"

# F2 sorts the list by name: HANS MÜLLER, Jürgen Müller, then the Persons.
e2e_type L
e2e_wait 4 37 " List " "list view over the current list"
e2e_expect 17 10 "1236    Person 1236" "the current record on the last row"
highlighted 17 "1236    Person 1236" "the current record highlighted"
e2e_keys F2
e2e_wait 17 10 "1236    Person 1236" "F2: the highlight stays on its record"
e2e_keys Home
e2e_wait 6 10 "778     HANS MÜLLER" "F2: sorted by name"
e2e_expect 7 10 "1235    Jürgen Müller" "F2: Jürgen second"
e2e_expect 8 10 "1       Person 0001" "F2: then the Persons"
e2e_keys Down Enter
e2e_wait 8 25 "Jürgen Müller" "Enter after the sort"
e2e_type F
e2e_wait 8 25 "Person 0001" "F follows the sorted order"
e2e_type B
e2e_wait 8 25 "Jürgen Müller" "B follows it back"
e2e_type B
e2e_wait 8 25 "HANS MÜLLER" "B to the first by name"
e2e_type B
e2e_wait 18 "$(e2e_status_col "No More Rows This in Direction")" "No More Rows This in Direction" "the first of the sorted list"

# The search: ~*müll* in the name field finds exactly the two.
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Tab
e2e_type "~*müll*"
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "2 Records Found")" "2 Records Found" "~*müll* finds two of 2,000"
e2e_expect 8 25 "HANS MÜLLER" "the first found"
e2e_type F
e2e_wait 8 25 "Jürgen Müller" "the second found"
# Without ~ the star ends the comparison: *ller matches every record.
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Tab
e2e_type "*ller"
e2e_keys Enter
e2e_wait 18 "$(e2e_status_col "2000 Records Found")" "2000 Records Found" "*ller without ~"

e2e_leave
e2e_stop
e2e_finish
