#!/usr/bin/env bash
# A sheet of labels from the program through a real print spooler: a cupsd
# of this test's own (its configuration, spool, logs and socket in a
# scratch folder, CUPS_SERVER pointing at it; nothing of the machine's
# printing touched), a queue whose device is a file and whose driver runs
# the spooler's own PDF filter (the one that applies media and scaling),
# and 45 labels printed on letter-3x10 with
#   pipe:lp -d QUEUE -o media=Letter -o print-scaling=none
# The PDF the queue writes is read back with poppler: US Letter, two pages,
# each label inside its own cell with its name and ZIP, an accented name
# drawn as itself.  Where cupsd is not installed or cannot start, the test
# says so and is skipped.
# Usage: cups_e2e.sh PATH-TO-talloway PATH-TO-talloway-tool
PROG=$(realpath "$1")
TOOL=$(realpath "$2")

for cmd in cupsd lpadmin lp lpstat pdfinfo pdftotext; do
    if ! command -v "$cmd" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$cmd" ]; then
        echo "$cmd is not installed (make deps installs cups, cups-client, poppler-utils): skipped"
        exit 77
    fi
done
CUPSD=$(command -v cupsd || echo /usr/sbin/cupsd)
LPADMIN=$(command -v lpadmin || echo /usr/sbin/lpadmin)

. "$(dirname "$0")/tmux_harness.sh"

# The spooler's filters run as another user when cupsd runs as root: they
# must be able to reach the scratch folder.
SPOOL=$(mktemp -d /tmp/talloway-cups-XXXXXX)
chmod 755 "$SPOOL"
mkdir -p "$SPOOL"/{spool,cache,state,log,run,out}
chmod 777 "$SPOOL/out"
CUPSD_PID=
stop_cupsd() {
    [ -n "$CUPSD_PID" ] && kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null
    rm -rf "$SPOOL"
    e2e_cleanup
}
trap stop_cupsd EXIT

cat >"$SPOOL/cupsd.conf" <<CONF
Listen $SPOOL/run/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$SPOOL/cups-files.conf" <<CONF
FileDevice Yes
ServerRoot $SPOOL
RequestRoot $SPOOL/spool
CacheDir $SPOOL/cache
StateDir $SPOOL/state
TempDir $SPOOL/spool
ErrorLog $SPOOL/log/error_log
AccessLog $SPOOL/log/access_log
PageLog $SPOOL/log/page_log
CONF
# A printer that takes what the PDF filter makes: the sheet goes through
# the filter that fits pages to media, as on a real printer, and lands in
# the device file as PDF.
cat >"$SPOOL/pdf-file.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PDFFILE.PPD"
*Manufacturer: "Talloway"
*Product: "(PDF file)"
*ModelName: "PDF file"
*ShortNickName: "PDF file"
*NickName: "PDF file"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea Letter/US Letter: "18 18 594 774"
*ImageableArea A4/A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
PPD

export CUPS_SERVER="$SPOOL/run/cups.sock"
"$CUPSD" -f -c "$SPOOL/cupsd.conf" -s "$SPOOL/cups-files.conf" >"$SPOOL/log/cupsd.out" 2>&1 &
CUPSD_PID=$!
for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    kill -0 "$CUPSD_PID" 2>/dev/null || break
    sleep 0.1
done
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
    echo "a private cupsd could not be started here: skipped"
    cat "$SPOOL/log/cupsd.out" "$SPOOL/log/error_log" 2>/dev/null | grep -v "^W " | tail -5
    exit 77
fi
QUEUE=talloway-test
if ! "$LPADMIN" -p "$QUEUE" -E -v "file://$SPOOL/out/sheet.pdf" -P "$SPOOL/pdf-file.ppd" 2>"$SPOOL/log/lpadmin"; then
    echo "the private cupsd would not take a queue: skipped"
    cat "$SPOOL/log/lpadmin"
    exit 77
fi

# 45 records: the first with an accented name, ZIPs not in order.
{
    echo "entry,name,address1,address2,city,state,zip"
    echo "1,Zoë Müller,1 Oak St,,Springfield,IL,62701"
    for i in $(seq 2 45); do printf '%d,Member%d Jones,%d Elm St,,Boston,MA,%05d\n' "$i" "$i" "$i" $((10000 + i * 7919 % 89000)); done
} >"$E2E_DIR/list.csv"
(cd "$E2E_DIR" && "$TOOL" import -c list.csv >/dev/null) || { echo "FAIL: import"; exit 1; }

COMMANDS="(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"
e2e_start 80 25 env TALLOWAY_CONFIG=/nonexistent CUPS_SERVER="$CUPS_SERVER" TALLOWAY_LABEL_LAYOUT=letter-3x10 TALLOWAY_LABEL_NUMBER=on \
    TALLOWAY_PRINTER="pipe:lp -d $QUEUE -o media=Letter -o print-scaling=none" "$PROG"
e2e_wait 3 32 "TALLOWAY DATABASE" "main menu"
e2e_type 2
e2e_wait 5 11 "$COMMANDS" "data-entry screen"
e2e_type S
e2e_wait 5 11 "<enter> = Execute Search" "search prompt"
e2e_keys Enter
e2e_wait 5 11 "$COMMANDS" "after the search"
e2e_type P
e2e_wait 9 32 "(O)ne Up Labels" "print menu"
e2e_type O
e2e_wait 5 11 "$COMMANDS" "after printing"
e2e_screen | grep -q "Printing failed" && e2e_fail "the program reports a failure"

PDF="$SPOOL/out/sheet.pdf"
for _ in $(seq 300); do
    lpstat -o "$QUEUE" 2>/dev/null | grep -q . || { [ -s "$PDF" ] && break; }
    sleep 0.1
done
if [ ! -s "$PDF" ]; then
    e2e_fail "the queue wrote no PDF"
    grep "^E " "$SPOOL/log/error_log" | tail -5
    e2e_finish
fi

info=$(pdfinfo "$PDF")
grep -q "^Pages: *2$" <<<"$info" || e2e_fail "not two pages: $(grep Pages <<<"$info")"
grep -q "^Page size: *612 x 792 pts" <<<"$info" || e2e_fail "not US Letter: $(grep 'Page size' <<<"$info")"

# Every word in its cell: "PAGE CELL TEXT..." per label, a word outside
# every cell (or closer than 2 mm to its cell's edge) as "OUTSIDE ...".
cells=$(pdftotext -bbox "$PDF" - | awk '
    /<page / { page++ }
    /<word / {
        match($0, /xMin="[0-9.]+"/); x0 = substr($0, RSTART + 6, RLENGTH - 7) + 0
        match($0, /yMin="[0-9.]+"/); y0 = substr($0, RSTART + 6, RLENGTH - 7) + 0
        match($0, /xMax="[0-9.]+"/); x1 = substr($0, RSTART + 6, RLENGTH - 7) + 0
        match($0, /yMax="[0-9.]+"/); y1 = substr($0, RSTART + 6, RLENGTH - 7) + 0
        t = $0; sub(/.*">/, "", t); sub(/<\/word>.*/, "", t)
        c = int((x0 - 13.5) / 198); r = int((y0 - 36) / 72)
        cx = 13.5 + c * 198; cy = 36 + r * 72; ins = 2 * 72 / 25.4 - 0.05
        if (x0 < 13.5 || y0 < 36 || c > 2 || r > 9 || x0 < cx + ins || y0 < cy + ins || x1 > cx + 189 - ins || y1 > cy + 72 - ins) {
            print "OUTSIDE page " page ": " t " at " x0 "," y0; next
        }
        key = (page - 1) * 30 + r * 3 + c
        text[key] = (key in text) ? text[key] " " t : t
    }
    END { for (k in text) print k, text[k] }')
grep "^OUTSIDE" <<<"$cells" | head -3 | while read -r line; do e2e_fail "$line"; done
label_at() { sed -n "s/^$1 //p" <<<"$cells"; }
while IFS=, read -r entry name _ _ _ _ zip; do
    [ "$entry" = entry ] && continue
    text=$(label_at $((entry - 1)))
    printf -v number '%05d' "$entry"
    [[ "$text" == *"$number"* && "$text" == *"$name"* && "$text" == *"$zip"* ]] ||
        e2e_fail "label $entry: \"$text\", not $number, $name and $zip"
done <"$E2E_DIR/list.csv"
[ "$(grep -vc "^OUTSIDE" <<<"$cells")" = 45 ] || e2e_fail "not 45 labels on the sheets"

e2e_finish
