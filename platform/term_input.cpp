// term_input.cpp - keys from the terminal, as PC key codes.
//
// curses reads the terminal (escape sequences become KEY_ codes); each key
// becomes the code the PC keyboard gives for it and goes into the queue:
//   arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F12, Shift+F1-F10 and
//   Shift+Tab: character 0 and their scan codes;
//   Tab 0x0F09, Enter (CR, LF or the keypad's) 0x1C0D, Esc 0x011B, and
//   Backspace 0x0E08 whether the terminal sends 0x7F or 0x08;
//   printable ASCII with its US scan code; Ctrl+letter as the letter's scan
//   code with the control character (Ctrl+A 0x1E01);
//   Esc followed at once by a printable key: Alt with that key (0 and the
//   Alt scan code, Alt+N 0x3100);
//   any other character: its code page 437 byte with scan code 0, as the
//   PC gives a character typed by its number, or 0x00FF when code page 437
//   has no such character; in a UTF-8 locale (and in the C locale of an
//   unset LANG, see Utf8Locale) the key also carries the character itself
//   (KbdPushChar), and a text field takes the letters.  In any other locale
//   such a character is 0x00FF alone, which no editor stores.  Neither is a printable ASCII byte nor 0, so getch reads it as
//   one character.
// Other terminal keys (mouse, keys beyond F12) are dropped.  A resized
// terminal is redrawn, and is no key for the program; while it is too small
// to show the screen every key is dropped.
//
// End of input: the terminal hung up (read gives nothing although the
// input is ready) or an end signal; the wait returns false and the
// keyboard calls the program's end handler.
#include "platform/platform.h"
#include "platform/plat_internal.h"
#include "platform/term_state.h"

#include <cerrno>
#include <cstring>
#include <langinfo.h>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint16_t kNoCp437Key = 0x00FF;

uint16_t FunctionKeyCode(int key) {
    switch (key) {
        case KEY_UP: return KC_UP;
        case KEY_DOWN: return KC_DOWN;
        case KEY_LEFT: return KC_LEFT;
        case KEY_RIGHT: return KC_RIGHT;
        case KEY_HOME: return KC_HOME;
        case KEY_END: return KC_END;
        case KEY_PPAGE: return KC_PGUP;
        case KEY_NPAGE: return KC_PGDN;
        case KEY_IC: return KC_INSERT;
        case KEY_DC: return KC_DELETE;
        case KEY_BTAB: return KC_SHIFT_TAB;
        case KEY_ENTER: return KC_ENTER;
        case KEY_BACKSPACE: return KC_BACKSPACE;
        default: break;
    }
    if (key >= KEY_F(1) && key <= KEY_F(10)) return static_cast<uint16_t>((0x3B + key - KEY_F(1)) << 8);
    if (key == KEY_F(11)) return 0x8500;
    if (key == KEY_F(12)) return 0x8600;
    // Terminals of the xterm family send Shift+F1..F10 as F13..F22.
    if (key >= KEY_F(13) && key <= KEY_F(22)) return static_cast<uint16_t>((0x54 + key - KEY_F(13)) << 8);
    return 0;
}

// The code of one character read from the terminal (not Esc); 0 for none.
uint16_t CharCode(wint_t ch) {
    switch (ch) {
        case '\r': case '\n': return KC_ENTER;
        case '\t': return KC_TAB;
        case 0x08: case 0x7F: return KC_BACKSPACE;
        default: break;
    }
    if (ch >= 0x20 && ch < 0x7F) return KbdCodeFor(static_cast<char>(ch));
    if (ch == 0) return 0x0300;   // Ctrl+Space, Ctrl+2
    if (ch < 0x20) {
        return static_cast<uint16_t>(plat::ScanCodeFor(static_cast<char>(ch + 0x40)) << 8 | ch);
    }
    return kNoCp437Key;
}

// Characters outside ASCII are taken for what they are where the locale
// says the terminal speaks UTF-8, and where it says nothing at all (LANG
// and LC_ALL unset, C, POSIX: plat::LocaleNamesNoCharset).
bool Utf8Locale() {
    static const bool utf8 =
        std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 || plat::LocaleNamesNoCharset();
    return utf8;
}

struct Read {
    int kind;     // ERR, OK (a character) or KEY_CODE_YES (a KEY_ code)
    wint_t value;
};

// Bytes are read one at a time (wgetch) and UTF-8 is put together here,
// not by curses: its wide read drops whatever waits behind a byte that is
// not UTF-8, so a stray byte would lose the keys typed after it.
Read ReadCurses() {
    int c = wgetch(stdscr);
    if (c == ERR) return {ERR, 0};
    if (c >= KEY_MIN) return {KEY_CODE_YES, static_cast<wint_t>(c)};
    return {OK, static_cast<wint_t>(c)};
}

// A UTF-8 character being put together from the bytes read so far.  A
// byte that cannot continue it drops what was gathered (it was not UTF-8)
// and is then taken for itself; so is a byte that cannot begin one.
struct Utf8Gather {
    char32_t value = 0;
    int left = 0;           // continuation bytes still to come
    uint8_t lo = 0x80, hi = 0xBF;   // the range of the next one

    // Begins a character with a byte of 0x80 or more; a byte that begins
    // none leaves nothing gathered.
    void Lead(uint8_t b) {
        left = 0;
        lo = 0x80;
        hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            value = b & 0x1F;
            left = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            value = b & 0x0F;
            left = 2;
            if (b == 0xE0) lo = 0xA0;   // no overlong forms
            if (b == 0xED) hi = 0x9F;   // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            value = b & 0x07;
            left = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;   // nothing past U+10FFFF
        }
    }

    // A continuation byte while `left` > 0: false when it cannot continue
    // (the gathered bytes are dropped, the byte is not used).
    bool Continue(uint8_t b, char32_t *out, bool *done) {
        *done = false;
        if (b < lo || b > hi) {
            left = 0;
            return false;
        }
        value = value << 6 | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        if (--left == 0) {
            *out = value;
            *done = true;
        }
        return true;
    }
};

Utf8Gather g_utf8;

void Translate(Read r);

// Into the queue, unless the terminal is too small to show the screen: the
// operator cannot see what a key would do there.
void Give(uint16_t code) {
    if (code && !plat::TermTooSmall()) KbdPush(code);
}

// After Esc and [ (or O) with more already waiting: the rest of a control
// sequence of a key that curses does not know, which is dropped whole
// rather than typed as characters.  False when nothing follows: the
// operator pressed Alt+[ (or Alt+O).
bool SkipSequence(bool csi) {
    Read r = ReadCurses();
    if (r.kind == ERR) return false;
    // A CSI sequence runs on through parameter and intermediate bytes
    // (0x20-0x3F) to one final byte; after O only one byte follows.
    while (csi && r.kind == OK && r.value >= 0x20 && r.value < 0x40) r = ReadCurses();
    if (r.kind == KEY_CODE_YES) Translate(r);
    return true;
}

// Handles one read; after Esc, a printable key that is already waiting
// makes the pair Alt with that key.
void Translate(Read r) {
    if (r.kind == KEY_CODE_YES) {
        if (r.value == KEY_RESIZE) {
            plat::TermResize();
            return;
        }
        Give(FunctionKeyCode(static_cast<int>(r.value)));
        return;
    }
    if (g_utf8.left > 0) {
        bool done = false;
        char32_t ch = 0;
        if (r.value >= 0x80 && r.value <= 0xFF &&
            g_utf8.Continue(static_cast<uint8_t>(r.value), &ch, &done)) {
            if (done && !plat::TermTooSmall()) KbdPushChar(ch);
            return;
        }
        // Not a continuation: what was gathered is dropped, and this byte
        // is taken for itself below.
    }
    if (r.value != 0x1B) {
        if (r.value >= 0x80 && Utf8Locale()) {
            g_utf8.Lead(static_cast<uint8_t>(r.value));
        } else {
            Give(CharCode(r.value));
        }
        return;
    }
    Read next = ReadCurses();
    if (next.kind == OK && (next.value == '[' || next.value == 'O')) {
        if (SkipSequence(next.value == '[')) return;
    }
    if (next.kind == OK && next.value > 0x20 && next.value < 0x7F) {
        Give(KbdAltCodeFor(static_cast<char>(next.value)));
        return;
    }
    Give(KC_ESC);
    if (next.kind != ERR) Translate(next);
}

// Takes everything curses can give without waiting.  Returns whether
// anything was read at all (a key or not).
bool Drain() {
    bool any = false;
    for (Read r = ReadCurses(); r.kind != ERR; r = ReadCurses()) {
        any = true;
        Translate(r);
    }
    return any;
}

enum class Ready { Input, Signal, End };

// Waits until standard input has something or a signal has come.  Input
// that is ready but holds no bytes is the end of input (a hung-up
// terminal, a closed pipe).
Ready WaitReadable() {
    sigset_t blocked, old;
    plat::WaitSignals(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, &old);
    if (plat::g_endSignal || plat::g_resized) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return Ready::Signal;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = ppoll(&p, 1, nullptr, &old);
    int err = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) return err == EINTR ? Ready::Signal : Ready::End;
    if (p.revents & (POLLERR | POLLNVAL)) return Ready::End;
    if (p.revents & POLLIN) {
        int avail = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &avail) == 0 && avail == 0) return Ready::End;
        return Ready::Input;
    }
    return Ready::End;   // POLLHUP alone
}

}  // namespace

namespace plat {

void TermBeep() {
    if (g_term.screenUp) beep();
}

void PollCursesInput() { Drain(); }

bool WaitCursesInput() {
    int emptyReads = 0;
    for (;;) {
        if (g_endSignal) return false;
        if (g_resized) TermPresent();
        size_t before = KbdPending();
        bool any = Drain();
        if (KbdPending() > before) return true;
        if (any) {
            VidPresent();   // a resize, or keys that give no code
            emptyReads = 0;
        }
        switch (WaitReadable()) {
            case Ready::End: return false;
            case Ready::Signal: continue;
            case Ready::Input:
                // Ready input that curses cannot read, twice over, is an
                // input that has ended without saying so.
                if (!any && ++emptyReads > 2) return false;
                continue;
        }
    }
}

// The terminal shows its own screen (page 0), so curses is not in charge:
// single bytes are read with echo and line editing off for the time of the
// wait.  Escape sequences are not taken apart here.
bool WaitPlainInput() {
    struct termios saved, raw;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~IXON);   // Ctrl-S and Ctrl-Q are keys here too
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    bool got = false;
    while (!got && !g_endSignal) {
        Ready ready = WaitReadable();
        if (ready == Ready::End) break;
        if (ready == Ready::Signal) {
            if (g_resized) TermResize();   // drawn at the next page 1
            continue;
        }
        unsigned char byte;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        uint16_t code = byte == 0x1B ? KC_ESC : (byte < 0x80 ? CharCode(byte) : kNoCp437Key);
        if (code) {
            KbdPush(code);
            got = true;
        }
    }
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got;
}

}  // namespace plat
