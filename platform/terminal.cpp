// terminal.cpp - the terminal presenter: shows the displayed page on a
// terminal through ncursesw.
//
// Page 0 is the terminal's own screen: nothing is ever drawn there.  The
// first selection of another page starts the curses screen, which enters
// the terminal's alternate screen; selecting page 0 leaves it (endwin), so
// the terminal shows again what it showed before, its own cursor included.
// Each cell is drawn from the video memory: the code page 437 byte as its
// Unicode character, the attribute byte as colours (mode 3) or as the
// monochrome display's meanings (mode 7).  A shadow copy of what was drawn
// keeps each update down to the cells that changed.
//
// A terminal of 80 x 24 shows rows 0 to 23 of the page (row 24 belongs to
// no window); a larger one shows the page at its top left.  Resized below
// that while running, the terminal shows a line that says what is needed
// in place of the page, and keys are dropped (the operator cannot see what
// they would do) until it is large enough again and the page is drawn back.
//
// Flow control is off while the curses screen is in charge: Ctrl-S and
// Ctrl-Q are keys, never a frozen display.  The terminal's own modes, flow
// control included, come back when it shows its own screen again (page 0,
// a suspend, the end).
//
// However the program ends the terminal is left usable: PlatStopTerminal
// runs at exit, and a crash signal writes the strings that leave the
// alternate screen (captured at start) before the signal goes on to the
// handler that was there before (the sanitizers') or its default action.
#include "platform/platform.h"
#include "platform/plat_internal.h"
#include "platform/term_state.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

namespace plat {
TermState g_term;
volatile sig_atomic_t g_endSignal = 0;
volatile sig_atomic_t g_resized = 0;
}  // namespace plat

namespace {

using plat::g_term;

constexpr int kCells = VID_ROWS * VID_COLS;
constexpr int kEscDelayMs = 25;   // Esc answers at once, yet Alt+key still works

// What the screen shows, as drawn: character and attribute per cell.
std::array<uint8_t, kCells * 2> g_drawn{};
bool g_drawnValid = false;
std::array<char32_t, kCells> g_drawnGlyph{};   // a character shown over the cell's own (glyphs.cpp)
int g_cursorVisible = -1;         // as last given to curs_set, -1 unknown

SCREEN* g_screen = nullptr;
bool g_mono = false;              // mode 7: no colours
bool g_colors16 = false;          // 16 foreground colours without bold
bool g_utf8 = false;              // the locale can show Unicode
bool g_smallShown = false;        // the "too small" line is on the screen

// For the crash handler: everything it needs is ready before any signal.
volatile sig_atomic_t g_altActive = 0;
char g_restore[256];
size_t g_restoreLen = 0;
struct termios g_savedTermios;
bool g_haveTermios = false;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
struct sigaction g_oldEnd[std::size(kEndSignals)];
struct sigaction g_oldCrash[std::size(kCrashSignals)];
struct sigaction g_oldWinch;

// ---------------------------------------------------------------- signals --

void OnEndSignal(int sig) { plat::g_endSignal = sig; }

void OnResize(int) { plat::g_resized = 1; }

// Gives the terminal back with async-signal-safe calls only.
void RestoreAfterCrash() {
    if (g_altActive) {
        g_altActive = 0;
        ssize_t ignored = write(STDOUT_FILENO, g_restore, g_restoreLen);
        (void)ignored;
    }
    if (g_haveTermios) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
}

void OnCrash(int sig, siginfo_t* info, void*) {
    RestoreAfterCrash();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == sig) sigaction(sig, &g_oldCrash[i], nullptr);
    }
    // A signal that was sent (kill, raise, abort) is sent again; a fault in
    // the code happens again when the handler returns, now reaching the
    // handler that was there before ours.
    if (!info || info->si_code <= 0) raise(sig);
}

}  // namespace

// A sanitizer that catches a fault itself (its own signal handlers stand
// before ours) ends the program after its report; its death callback gives
// the terminal back then.  Absent in a build without sanitizers.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

void Install(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // a file operation is never cut short
    sigaction(sig, &sa, old);
}

void InstallSignals() {
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(RestoreAfterCrash);
    for (size_t i = 0; i < std::size(kEndSignals); ++i) Install(kEndSignals[i], OnEndSignal, &g_oldEnd[i]);
    Install(SIGWINCH, OnResize, &g_oldWinch);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction sa{};
        sa.sa_sigaction = OnCrash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        sigaction(kCrashSignals[i], &sa, &g_oldCrash[i]);
    }
}

void RestoreSignals() {
    for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &g_oldEnd[i], nullptr);
    sigaction(SIGWINCH, &g_oldWinch, nullptr);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &g_oldCrash[i], nullptr);
}

// ------------------------------------------------------------- the mode ----

void AddRestoreString(const char* capName) {
    const char* s = tigetstr(capName);
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    size_t n = std::strlen(s);
    if (g_restoreLen + n > sizeof g_restore) return;
    std::memcpy(g_restore + g_restoreLen, s, n);
    g_restoreLen += n;
}

enum class Fit { Usable, NotATerminal, UnknownType, NoCursorMotion, TooSmall };

struct Verdict {
    Fit fit = Fit::NotATerminal;
    int cols = 0, rows = 0;
    int colors = 0;
};

// What the terminal says of itself, without sending it anything.  Captures
// the strings a crash needs to leave the alternate screen.
Verdict Examine() {
    Verdict v;
    struct winsize ws{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return v;
    v.cols = ws.ws_col;
    v.rows = ws.ws_row;
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        v.fit = Fit::UnknownType;
        return v;
    }
    const char* cup = tigetstr("cup");
    bool moves = cup && cup != reinterpret_cast<const char*>(-1);
    v.colors = tigetnum("colors");
    g_restoreLen = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) AddRestoreString(cap);
    del_curterm(cur_term);
    if (!moves) v.fit = Fit::NoCursorMotion;
    else if (v.rows < TERM_MIN_ROWS || v.cols < TERM_MIN_COLS) v.fit = Fit::TooSmall;
    else v.fit = Fit::Usable;
    return v;
}

// The mode of a usable terminal: colours (mode 3) or not (mode 7).
int DecideMode() {
    Verdict v = Examine();
    if (v.fit != Fit::Usable) return VID_MODE_NONE;
    if (v.colors >= 16) g_colors16 = true;
    return v.colors >= 8 ? VID_MODE_COLOR : VID_MODE_MONO;
}

// A locale that names no character set is taken as UTF-8 (see
// plat::LocaleNamesNoCharset), for what is drawn as for the keys.
bool LocaleIsUtf8() {
    std::setlocale(LC_CTYPE, "");        // only the character set: numbers keep the C form
    if (plat::LocaleNamesNoCharset()) std::setlocale(LC_CTYPE, "C.UTF-8");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void SizeMessage(char* buf, size_t size, int cols, int rows, bool utf8) {
    std::snprintf(buf, size, "Talloway needs a terminal of at least %d columns and %d rows; this one has %d%s%d",
                  TERM_MIN_COLS, TERM_MIN_ROWS, cols, utf8 ? "\xC3\x97" : "x", rows);
}

// $TERM for a message: printable ASCII only, at most 40 characters.
void TermName(char* buf, size_t size) {
    const char* term = std::getenv("TERM");
    size_t n = 0;
    for (; term && term[n] && n < 40 && n + 1 < size; ++n) {
        unsigned char c = static_cast<unsigned char>(term[n]);
        buf[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    buf[n] = '\0';
}

// --------------------------------------------------------------- drawing ---

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to curses ones.
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// One pair per foreground (16, or 8 with bold for the bright ones) and
// background (8: the blink bit is ignored).
short PairFor(int fg, int bg) {
    int f = g_colors16 ? fg : (fg & 7);
    return static_cast<short>(1 + f * 8 + bg);
}

void InitColors() {
    if (g_mono || start_color() != OK) return;
    if (COLORS < 16 || COLOR_PAIRS < 1 + 16 * 8) g_colors16 = false;
    int fgs = g_colors16 ? 16 : 8;
    for (int fg = 0; fg < fgs; ++fg) {
        short f = static_cast<short>(kCursesColor[fg & 7] + (fg & 8 ? 8 : 0));
        for (int bg = 0; bg < 8; ++bg) init_pair(PairFor(fg, bg), f, kCursesColor[bg]);
    }
}

// The curses look of an attribute byte.  Mode 7 gives the monochrome
// display's meanings: 0x00 invisible, 0x08 dim, 0x70 reverse, foreground 1
// underlined, the intensity bit bright, anything else normal.
void LookFor(uint8_t attr, attr_t* look, short* pair, bool* invisible) {
    *look = A_NORMAL;
    *pair = 0;
    *invisible = false;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if (!g_mono) {
        *pair = PairFor(fg, bg);
        if (!g_colors16 && (fg & 8)) *look |= A_BOLD;
        return;
    }
    if ((attr & 0x77) == 0x00) {
        if (attr & 0x08) *look = A_DIM;
        else *invisible = true;
        return;
    }
    if ((attr & 0x77) == 0x70) *look = A_REVERSE;
    else if ((attr & 0x07) == 0x01) *look = A_UNDERLINE;
    if (attr & 0x08) *look |= A_BOLD;
}

void DrawCell(int row, int col, uint8_t ch, uint8_t attr, char32_t glyph) {
    attr_t look;
    short pair;
    bool invisible;
    LookFor(attr, &look, &pair, &invisible);
    wchar_t text[2] = {L' ', 0};
    if (!invisible) {
        text[0] = g_utf8 ? static_cast<wchar_t>(glyph ? glyph : plat::kCp437[ch])
                         : static_cast<wchar_t>(plat::Cp437Ascii(ch));
    }
    cchar_t cell;
    setcchar(&cell, text, look, pair, nullptr);
    mvadd_wch(row, col, &cell);   // the last cell of the screen reports ERR, drawn all the same
}

// A start line with the BIOS's "no cursor" bit (0x20), or below any
// character cell (over 15, such as 0x17 in 0x1700), hides the cursor; any
// other shape shows it.
bool ShapeVisible(int shape) {
    int start = (shape >> 8) & 0xFF;
    return !(start & 0x20) && (start & 0x1F) <= 0x0F;
}

// In place of the page while the terminal is too small: the line that says
// what is needed, broken between words at the terminal's width.
void DrawTooSmall() {
    if (g_smallShown) return;
    char msg[160];
    SizeMessage(msg, sizeof msg, COLS, LINES, g_utf8);
    erase();
    int row = 0;
    const char* p = msg;
    while (*p && row < LINES) {
        // Columns are characters: the one multi-byte character counts once.
        int cols = 0, take = 0, lastSpace = -1;
        while (p[take] && cols < COLS) {
            if (p[take] == ' ') lastSpace = take;
            if ((static_cast<unsigned char>(p[take]) & 0xC0) != 0x80) ++cols;
            ++take;
        }
        while ((static_cast<unsigned char>(p[take]) & 0xC0) == 0x80) ++take;
        if (p[take] && lastSpace > 0) take = lastSpace;
        mvaddnstr(row++, 0, p, take);
        p += take;
        while (*p == ' ') ++p;
    }
    if (g_cursorVisible != 0) {
        curs_set(0);
        g_cursorVisible = 0;
    }
    g_drawnValid = false;
    g_smallShown = true;
    refresh();
}

void Draw() {
    if (plat::TermTooSmall()) {
        DrawTooSmall();
        return;
    }
    const int rows = LINES < VID_ROWS ? LINES : VID_ROWS;
    int page = VidDisplayedPage();
    const uint8_t* cells = VidMemory() + page * VID_PAGE_SIZE;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < VID_COLS; ++c) {
            int i = (r * VID_COLS + c) * 2;
            uint8_t ch = cells[i];
            uint8_t attr = cells[i + 1];
            const int k = r * VID_COLS + c;
            const char32_t glyph = plat::GlyphAt(k, ch, attr);
            if (g_drawnValid && g_drawn[i] == ch && g_drawn[i + 1] == attr && g_drawnGlyph[k] == glyph) continue;
            DrawCell(r, c, ch, attr, glyph);
            g_drawnGlyph[k] = glyph;
            g_drawn[i] = ch;
            g_drawn[i + 1] = attr;
        }
    }
    g_drawnValid = true;
    int row, col;
    VidCursorPos(page, &row, &col);
    bool onScreen = row >= 0 && row < rows && col >= 0 && col < VID_COLS;
    int visible = ShapeVisible(VidCursorShape()) && onScreen ? 1 : 0;
    if (visible != g_cursorVisible) {
        curs_set(visible);
        g_cursorVisible = visible;
    }
    if (onScreen) move(row, col);
    refresh();
}

// Sequences that terminals (and terminal multiplexers) send for the named
// keys whatever their description says; each is added unless the
// description already gives it a meaning.
void AddKeySequences() {
    static const struct {
        const char* seq;
        int key;
    } kExtra[] = {
        {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
        {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
        {"\033[H", KEY_HOME},   {"\033[F", KEY_END},     {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
        {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
        {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
        {"\033[Z", KEY_BTAB},   {"\033OM", KEY_ENTER},
        {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
        {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)},
        {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    };
    for (const auto& e : kExtra) {
        if (key_defined(e.seq) == 0) define_key(e.seq, e.key);
    }
}

// The curses screen, made on the first display of a page other than 0.
// The terminal's own modes are taken back in endwin (page 0) and given
// again by the next refresh.
bool StartScreen() {
    g_screen = newterm(nullptr, stdout, stdin);
    if (!g_screen) return false;
    set_term(g_screen);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(kEscDelayMs);
    AddKeySequences();
    InitColors();
    // Flow control off, kept as the program's own mode, which every return
    // from the terminal's screen (page 0, a suspend) gives again; endwin
    // gives back the terminal's own.
    struct termios t;
    if (tcgetattr(STDOUT_FILENO, &t) == 0) {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(STDOUT_FILENO, TCSANOW, &t);
        def_prog_mode();
    }
    g_drawnValid = false;
    g_smallShown = false;
    g_cursorVisible = -1;
    g_term.screenUp = true;
    return true;
}

bool Enter() {
    if (g_term.shown) return true;
    if (!g_term.screenUp && !StartScreen()) return false;
    g_term.shown = true;
    g_altActive = 1;
    return true;
}

void Leave() {
    if (!g_term.shown) return;
    endwin();
    g_term.shown = false;
    g_altActive = 0;
}

}  // namespace

namespace plat {

bool TermActive() { return g_term.started; }

bool TermEndRequested() { return g_endSignal != 0; }

bool LocaleNamesNoCharset() {
    const char* asked = "";
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            asked = v;
            break;
        }
    }
    return !*asked || std::strcmp(asked, "C") == 0 || std::strcmp(asked, "POSIX") == 0;
}

int TermEndSignal() { return g_endSignal; }

bool TermTakeInterrupt() {
    if (g_endSignal != SIGINT) return false;
    g_endSignal = 0;
    return true;
}

void TermShowPage(int page) {
    if (page == 0) {
        Leave();
        return;
    }
    TermPresent();
}

void TermPresent() {
    if (!g_term.started || VidDisplayedPage() == 0) return;
    if (!Enter()) return;
    if (g_resized) TermResize();
    Draw();
}

void TermResize() {
    g_resized = 0;
    if (!g_term.screenUp) return;
    struct winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        // resize_term, not resizeterm: the latter queues a KEY_RESIZE,
        // which would bring the input side back here for ever.
        resize_term(ws.ws_row, ws.ws_col);
    }
    erase();
    clearok(curscr, TRUE);
    g_drawnValid = false;
    g_smallShown = false;
}

bool TermTooSmall() { return g_term.screenUp && (LINES < TERM_MIN_ROWS || COLS < TERM_MIN_COLS); }

void TermPollInput() {
    if (g_term.started && g_term.shown) PollCursesInput();
}

bool TermWaitInput() {
    if (!g_term.started) return false;
    return g_term.shown ? WaitCursesInput() : WaitPlainInput();
}

void WaitSignals(sigset_t* set) {
    sigemptyset(set);
    for (int sig : kEndSignals) sigaddset(set, sig);
    sigaddset(set, SIGWINCH);
}

}  // namespace plat

void PlatStartTerminal() {
    if (g_term.started) return;
    int mode = DecideMode();
    plat::VidSetMode(mode);
    if (mode == VID_MODE_NONE) return;   // the terminal is not touched
    g_mono = mode == VID_MODE_MONO;
    g_utf8 = LocaleIsUtf8();
    g_haveTermios = tcgetattr(STDIN_FILENO, &g_savedTermios) == 0;
    plat::g_endSignal = 0;
    plat::g_resized = 0;
    InstallSignals();
    static bool stopAtExit = false;
    if (!stopAtExit) {
        stopAtExit = true;
        std::atexit(PlatStopTerminal);
    }
    g_term.started = true;
    if (VidDisplayedPage() != 0) plat::TermPresent();
}

bool PlatTerminalUsable(char* why, size_t size) {
    Verdict v = Examine();
    char term[48];
    TermName(term, sizeof term);
    switch (v.fit) {
        case Fit::Usable: return true;
        case Fit::NotATerminal:
            std::snprintf(why, size, "Talloway needs a terminal; its standard output is not one");
            break;
        case Fit::UnknownType:
            if (term[0]) std::snprintf(why, size, "Talloway needs a terminal of a known type; TERM=%s is unknown here", term);
            else std::snprintf(why, size, "Talloway needs a terminal of a known type; TERM is not set");
            break;
        case Fit::NoCursorMotion:
            std::snprintf(why, size, "Talloway needs a terminal that can move the cursor; TERM=%s cannot", term);
            break;
        case Fit::TooSmall: SizeMessage(why, size, v.cols, v.rows, LocaleIsUtf8()); break;
    }
    return false;
}

void PlatStopTerminal() {
    if (!g_term.started) return;
    Leave();
    if (g_screen) {
        delscreen(g_screen);
        g_screen = nullptr;
    }
    g_term = plat::TermState{};
    g_drawnValid = false;
    RestoreSignals();
}
