// plat_internal.h - what the pieces of the platform layer tell each other.
// Private to platform/: nothing outside this folder includes it but the test
// kit (testkit/), which reads the transfer counters below for its tests.
#pragma once

#include <array>
#include <cstdint>

namespace plat {

// ---- terminal presenter (terminal.cpp) ----
// True between PlatStartTerminal (in a text mode) and PlatStopTerminal.
bool TermActive();
// The displayed page has changed: enter or leave the alternate screen.
void TermShowPage(int page);
// Brings the terminal up to date with the displayed page and cursor.
void TermPresent();
// An end of the program was asked for (SIGINT, SIGTERM, SIGHUP).
bool TermEndRequested();
// The environment asks for no locale, or for C or POSIX: a locale that
// says nothing about the terminal's character set.  The terminals of today
// speak UTF-8, and so the program takes them to (where C.UTF-8 is not
// installed, for the keys at least).  A locale that names another
// character set (ISO-8859-1, ...) is believed, installed or not.
bool LocaleNamesNoCharset();
// Which one (its number), 0 for none.
int TermEndSignal();
// A SIGINT that is pending is taken (no longer an end); false when the end
// asked for is none or another signal.
bool TermTakeInterrupt();
// Waits until at least one key has been queued; false at end of input or
// when an end was asked for.
bool TermWaitInput();
// Queues the keys typed so far without waiting (with the screen up).
void TermPollInput();

// Sounds the bell of the terminal.
void TermBeep();

// ---- characters shown over cells (glyphs.cpp) ----
// What the terminal shows in cell k (row * 80 + col) of the displayed page
// holding byte ch and attribute attr: a character kept by VidShowChar, or 0
// for the cell's own.  A cell that no longer holds what it held is let go.
char32_t GlyphAt(int k, uint8_t ch, uint8_t attr);
// Forgets every kept character (another page is shown, a reset).
void GlyphsReset();

// ---- video (video.cpp) ----
// Zeroes the video memory, page 0 displayed, cursors 0,0, shape 0x0607.
void VidReset(int mode);
void VidSetMode(int mode);

// ---- keyboard (keyboard.cpp) ----
// Empties the queue and forgets a half-read extended key.
void KbdReset();
// The US-layout scan code of a printable ASCII character, 0 for others.
uint8_t ScanCodeFor(char ch);
// End of input now (an end signal during a device wait): the program's end
// handler, or a plain exit.
[[noreturn]] void KbdEndNow();

// ---- critical-error vector (crit_error.cpp) ----
void CritReset();   // no handler installed

// ---- files (files.cpp) ----
void FileReset();   // fault injector cleared
// Moves a freshly opened descriptor above 0-2 (closing the original) so
// that the tables above, which use 0 for a free entry, never see it and
// it never stands in for standard input or output.  Returns the
// descriptor to use, or -1 with errno set (the original is closed then).
int MoveAbove2(int fd);
// Counters of the transfers through FileReadAt and FileWriteAt: calls (a
// block or record each, failed ones included), the read and write system
// calls that carried them, and the reads the cache answered without one.
// Kept for all descriptors together and for each since its open; the test
// kit's FileStats reads them.
struct IoCounts {
    long reads;
    long writes;
    long sysReads;
    long sysWrites;
    long cacheHits;
};
void IoCountsReset();
IoCounts IoCountsTotal();
IoCounts IoCountsOf(int fd);

// ---- code page 437 (cp437.cpp) ----
// The Unicode character shown for each byte (0x00 as a blank).
extern const std::array<char32_t, 256> kCp437;
// The byte whose character is ch, or -1 (0x00 is never the answer).
int Cp437ByteFor(char32_t ch);
// The nearest ASCII character, for a locale that cannot show the others.
char Cp437Ascii(uint8_t b);

// ---- printer (printer.cpp) ----
void PrnReset();    // stream closed, default destination

}  // namespace plat
