// keyboard.cpp - the one queue of PC key codes and its three readers.
//
// A key code is scan code * 256 + character.  The queue is filled by the
// terminal presenter (or by tests with KbdPush); the readers take keys from
// its front.  KbdGetch splits an extended key (character 0) into two reads,
// as the console's getch does; the scan code waits in g_pendingScan.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <array>
#include <deque>

namespace {

// US layout: the scan code of each printable ASCII character (shifted
// characters share the scan code of their key).
constexpr std::array<uint8_t, 128> MakeScanTable() {
    std::array<uint8_t, 128> t{};
    auto row = [&t](const char* keys, const char* shifted, uint8_t first) {
        for (int i = 0; keys[i]; ++i) {
            t[static_cast<unsigned char>(keys[i])] = static_cast<uint8_t>(first + i);
            t[static_cast<unsigned char>(shifted[i])] = static_cast<uint8_t>(first + i);
        }
    };
    row("1234567890-=", "!@#$%^&*()_+", 0x02);
    row("qwertyuiop[]", "QWERTYUIOP{}", 0x10);
    row("asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E);
    row("\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B);
    t[' '] = 0x39;
    return t;
}
constexpr std::array<uint8_t, 128> kScanTable = MakeScanTable();

// The queue is unbounded: a test script may push any number of keys, and
// the terminal only adds what was typed.
struct QueuedKey {
    uint16_t code;
    char32_t ch;                 // the character typed, when KbdPushChar gave it
};
std::deque<QueuedKey> g_queue;
char32_t g_keyChar = 0;          // of the key read last
long g_beeps = 0;
int g_pendingScan = -1;          // scan code of a half-read extended key
KbdEndHandler g_endHandler = nullptr;
bool g_ending = false;           // the end handler is running
bool g_interruptKey = false;     // SIGINT is KC_CTRL_C (KbdSetInterruptKey)

// End of input: the program's handler, or a plain exit.  A handler that
// waits for a key again (or returns) ends the program here instead of
// looping.
[[noreturn]] void EndOfInput() {
    if (g_endHandler && !g_ending) {
        struct Running {   // cleared again if the handler throws (tests)
            Running() { g_ending = true; }
            ~Running() { g_ending = false; }
        } running;
        g_endHandler();
    }
    PlatExit(0);
}

// An end asked for by a signal: none, taken as the key KC_CTRL_C (a SIGINT
// while KbdSetInterruptKey is on), or the end of input.
void HandleEndSignal() {
    if (!plat::TermActive() || !plat::TermEndRequested()) return;
    if (g_interruptKey && plat::TermTakeInterrupt()) {
        g_queue.push_front({KC_CTRL_C, 0});
        return;
    }
    EndOfInput();
}

uint16_t WaitKey() {
    for (;;) {
        HandleEndSignal();
        if (!g_queue.empty()) break;
        VidPresent();
        if (!plat::TermActive()) EndOfInput();
        if (!plat::TermWaitInput()) {
            HandleEndSignal();
            if (g_queue.empty()) EndOfInput();
        }
    }
    QueuedKey key = g_queue.front();
    g_queue.pop_front();
    g_keyChar = key.ch;
    return key.code;
}

}  // namespace

namespace plat {

void KbdEndNow() { EndOfInput(); }

uint8_t ScanCodeFor(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 128 ? kScanTable[c] : 0;
}

void KbdReset() {
    g_queue.clear();
    g_keyChar = 0;
    g_beeps = 0;
    g_pendingScan = -1;
    g_ending = false;
    g_interruptKey = false;
}

}  // namespace plat

uint16_t KbdCodeFor(char ch) {
    uint8_t scan = plat::ScanCodeFor(ch);
    return scan ? static_cast<uint16_t>(scan << 8 | static_cast<unsigned char>(ch)) : 0;
}

uint16_t KbdAltCodeFor(char ch) {
    uint8_t scan = plat::ScanCodeFor(ch);
    if (!scan || ch == ' ') return 0;
    // The top row (1-9, 0, - and =) has Alt codes of its own, 0x78-0x83.
    if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan - 0x02 + 0x78) << 8);
    return static_cast<uint16_t>(scan << 8);
}

// A whole-key read starts a new key: a scan code left over from a getch
// that read only the first half of an extended key is dropped, so it
// cannot come back later as a command.
uint16_t KbdReadKey() {
    g_pendingScan = -1;
    return WaitKey();
}

int KbdGetch() {
    if (g_pendingScan >= 0) {
        int scan = g_pendingScan;
        g_pendingScan = -1;
        return scan;
    }
    uint16_t key = WaitKey();
    if ((key & 0xFF) == 0) {
        g_pendingScan = key >> 8;
        return 0;
    }
    return key & 0xFF;
}

int KbdGetKeyWhole() {
    g_pendingScan = -1;
    return WaitKey() & 0xFF;
}

void KbdPush(uint16_t code) { g_queue.push_back({code, 0}); }

void KbdPushChar(char32_t ch) {
    int b = Cp437Byte(ch);
    g_queue.push_back({static_cast<uint16_t>(b >= 0x80 ? b : 0x00FF), ch});
}

char32_t KbdKeyChar() { return g_keyChar; }

void KbdBeep() {
    ++g_beeps;
    if (plat::TermActive()) plat::TermBeep();
}

long KbdBeeps() { return g_beeps; }

// Besides the printable characters, the control characters a script needs
// stand for their keys: \n and \r Enter, \t Tab, \b Backspace, \x1b Esc.
// Any other byte is pushed as that character with no scan code.
void KbdPushText(const char* text) {
    if (!text) return;
    for (; *text; ++text) {
        uint16_t code = KbdCodeFor(*text);
        switch (*text) {
            case '\n': case '\r': code = KC_ENTER; break;
            case '\t': code = KC_TAB; break;
            case '\b': code = KC_BACKSPACE; break;
            case '\x1b': code = KC_ESC; break;
            default:
                if (!code) code = static_cast<unsigned char>(*text);
        }
        KbdPush(code);
    }
}

size_t KbdPending() { return g_queue.size(); }

bool KbdTakeKey(uint16_t code) {
    if (plat::TermActive()) plat::TermPollInput();
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (it->code == code) {
            g_queue.erase(it);
            return true;
        }
    }
    return false;
}

void KbdSetEndHandler(KbdEndHandler handler) { g_endHandler = handler; }

void KbdSetInterruptKey(bool on) { g_interruptKey = on; }

int KbdEndSignal() { return plat::TermEndSignal(); }
