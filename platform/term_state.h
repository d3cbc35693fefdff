// term_state.h - the state the terminal presenter's two halves share:
// terminal.cpp (start, stop, pages, drawing, signals) and term_input.cpp
// (waiting for keys and turning them into PC key codes).
// Private to platform/.
#pragma once

#include <csignal>

namespace plat {

struct TermState {
    bool started = false;      // PlatStartTerminal found a text mode
    bool screenUp = false;     // the curses screen exists (first page 1)
    bool shown = false;        // the alternate screen is in use
};
extern TermState g_term;

// Set by the signal handlers, read at the next wait for a key.
extern volatile sig_atomic_t g_endSignal;   // SIGINT, SIGTERM or SIGHUP (the number)
extern volatile sig_atomic_t g_resized;     // SIGWINCH

// The signals a key wait must not miss: blocked from the test of the flags
// to the wait itself, so that one arriving in between wakes the wait.
void WaitSignals(sigset_t* set);

// terminal.cpp: takes a new terminal size and draws everything again.
void TermResize();

// terminal.cpp: the curses screen is smaller than the program needs (it
// shows what is needed in place of the page; keys are not taken).
bool TermTooSmall();

// term_input.cpp: the key wait while the alternate screen is in use, and
// the one while the terminal shows its own screen (page 0).
bool WaitCursesInput();
bool WaitPlainInput();
// The keys curses holds now, queued without waiting.
void PollCursesInput();

}  // namespace plat
