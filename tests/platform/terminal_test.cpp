// The terminal presenter in real terminals: term_demo run in tmux panes
// (skipped when tmux is not installed) and in a pseudo-terminal.
#include "tests/platform/tmux_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tmux_harness::Options;
using tmux_harness::Session;
using tmux_harness::WithMarker;

const std::string kDemo = TERM_DEMO;

#define REQUIRE_TMUX() \
    if (!tmux_harness::Available()) GTEST_SKIP() << "tmux is not installed"

// Starts term_demo behind the marker and waits for its page 1.
void StartDemo(Session& s) {
    ASSERT_TRUE(s.started);
    ASSERT_TRUE(s.WaitForText("TERM DEMO mode")) << "demo did not draw";
}

int DemoPid(Session& s) {
    std::string row = s.Screen()[0];
    size_t at = row.find("pid ");
    return at == std::string::npos ? -1 : std::atoi(row.c_str() + at + 4);
}

// The row of key codes the demo shows.
std::string KeyLog(Session& s) { return s.Screen()[23]; }

TEST(TerminalTest, DrawsCodePage437AndGivesTheScreenBack) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    EXPECT_FALSE(s.Shows(tmux_harness::kMarkerLine)) << "page 1 is on the alternate screen";
    EXPECT_EQ(s.Screen()[0].substr(0, 16), "TERM DEMO mode 3");
    EXPECT_EQ(s.Text(2, 2, 20), "╔══════════════════╗");
    EXPECT_EQ(s.Text(3, 2, 20), "║ DOUBLE           ║");
    EXPECT_EQ(s.Text(5, 2, 20), "╚══════════════════╝");
    EXPECT_EQ(s.Text(2, 30, 20), "┌──────────────────┐");
    EXPECT_EQ(s.Text(5, 30, 20), "└──────────────────┘");
    EXPECT_EQ(s.Text(7, 2, 4), "░▒▓█");
    // The whole table, 32 bytes to a row: the control range as graphics,
    // 0x00 blank, 0x7F the house, and the upper half.
    EXPECT_EQ(s.Text(11, 2, 32), " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
    EXPECT_EQ(s.Text(14, 33, 1), "⌂");
    EXPECT_EQ(s.Text(15, 2, 32), "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ");
    EXPECT_EQ(s.Text(16, 2, 32), "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐");
    EXPECT_EQ(s.Text(17, 2, 32), "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀");
    EXPECT_EQ(s.Text(18, 2, 31), "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■");

    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
    EXPECT_EQ(s.Screen()[0], tmux_harness::kMarkerLine) << "the terminal's own screen is back";
    EXPECT_FALSE(s.Shows("TERM DEMO"));
}

// What stands before text on its line of a capture with attributes: the
// escape sequences that set its colours.
std::string SequencesBefore(const std::string& screen, const std::string& text) {
    size_t at = screen.find(text);
    if (at == std::string::npos) return "(not shown)";
    size_t line = screen.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return screen.substr(line, at - line);
}

TEST(TerminalTest, AttributesBecomeColours) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    std::string screen = s.ScreenWithAttributes();
    // 0x1F: bright white (97) on blue (44); 0x08: dark grey (90).
    std::string bright = SequencesBefore(screen, "BRIGHT ON BLUE");
    EXPECT_NE(bright.find("97"), std::string::npos) << bright;
    EXPECT_NE(bright.find("44"), std::string::npos) << bright;
    std::string shadow = SequencesBefore(screen, "SHADOW");
    EXPECT_NE(shadow.find("90"), std::string::npos) << shadow;
}

TEST(TerminalTest, TerminalWithoutColoursIsMonochrome) {
    REQUIRE_TMUX();
    Options o;
    o.term = "xterm-mono";
    Session s(WithMarker(kDemo), o);
    ASSERT_TRUE(s.started);
    EXPECT_TRUE(s.WaitForText("TERM DEMO mode 7"));
    EXPECT_EQ(s.Text(2, 2, 3), "╔══");
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
}

// A locale that cannot show Unicode gets the nearest ASCII: one that names
// a character set without it (installed or not; where it is not, the C
// character set is what the program has).  C itself names none and is
// taken as UTF-8.
TEST(TerminalTest, LocaleWithoutUnicodeDrawsAscii) {
    REQUIRE_TMUX();
    Options o;
    o.locale = "en_US.ISO-8859-1";
    Session s(WithMarker(kDemo), o);
    StartDemo(s);
    EXPECT_EQ(s.Text(2, 2, 20), "+------------------+");
    EXPECT_EQ(s.Text(3, 2, 3), "| D");
    EXPECT_EQ(s.Text(7, 2, 4), "####");
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
}

// Too small a terminal, or one that cannot move the cursor: no text mode,
// and nothing sent to the terminal.
TEST(TerminalTest, TooSmallOrDumbATerminalIsNoTextModeAndIsNotTouched) {
    REQUIRE_TMUX();
    const struct {
        int cols, rows;
        const char* env;
    } cases[] = {{79, 25, ""}, {80, 23, ""}, {80, 25, "TERM=dumb "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " + c.env);
        Options o;
        o.cols = c.cols;
        o.rows = c.rows;
        Session s(WithMarker(c.env + kDemo), o);
        ASSERT_TRUE(s.started);
        EXPECT_EQ(s.WaitExitShown(), 1);
        std::vector<std::string> screen = s.Screen();
        EXPECT_EQ(screen[0], tmux_harness::kMarkerLine);
        EXPECT_EQ(screen[1], "mode none");
    }
}

// 80 x 24 is enough: rows 0 to 23 of the page, the key log on row 23.
TEST(TerminalTest, EightyByTwentyFourShowsTheTopRowsOfThePage) {
    REQUIRE_TMUX();
    Options o;
    o.rows = 24;
    Session s(WithMarker(kDemo), o);
    StartDemo(s);
    EXPECT_EQ(s.Text(2, 2, 3), "╔══");
    s.Type("b");
    EXPECT_TRUE(s.WaitFor([&] { return KeyLog(s).find("3062") != std::string::npos; }));
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
}

TEST(TerminalTest, KeysArriveAsPcKeyCodes) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    // Each key waits for its code, so that Esc is never taken as Alt.
    const struct {
        const char* key;
        const char* code;
    } cases[] = {
        {"M-n", "3100"},   {"Escape", "011B"}, {"F1", "3B00"},    {"F10", "4400"},  {"Up", "4800"},
        {"Down", "5000"},  {"Left", "4B00"},   {"Right", "4D00"}, {"Home", "4700"}, {"End", "4F00"},
        {"PPage", "4900"}, {"NPage", "5100"},  {"IC", "5200"},    {"DC", "5300"},   {"Tab", "0F09"},
        {"BTab", "0F00"},  {"Enter", "1C0D"},  {"BSpace", "0E08"}, {"C-h", "0E08"}, {"a", "1E61"},
        {"Z", "2C5A"},     {"7", "0837"},      {"C-a", "1E01"},   {"M-1", "7800"},  {"é", "0082"},
        {"€", "00FF"},     {"C-Up", nullptr},
    };
    for (const auto& c : cases) {
        s.Keys({c.key});
        if (!c.code) continue;   // dropped: no code appears for it
        EXPECT_TRUE(s.WaitFor([&] {
            std::string log = KeyLog(s);
            return log.size() >= 4 && log.substr(log.size() - 4) == c.code;
        })) << c.key << " gave " << KeyLog(s);
    }
    // C-Up gave nothing: the code after DC's neighbours is the one typed next.
    s.Keys({"b"});
    EXPECT_TRUE(s.WaitFor([&] { return KeyLog(s).find("00FF 3062") != std::string::npos; })) << KeyLog(s);
}

TEST(TerminalTest, CursorFollowsShapeAndPosition) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    EXPECT_TRUE(s.WaitFor([&] { return s.Format("#{cursor_flag} #{cursor_x} #{cursor_y}") == "1 5 20"; }))
        << s.Format("#{cursor_flag} #{cursor_x} #{cursor_y}");
    s.Type("H");
    EXPECT_TRUE(s.WaitFor([&] { return s.Format("#{cursor_flag}") == "0"; }));
    s.Type("V");
    EXPECT_TRUE(s.WaitFor([&] { return s.Format("#{cursor_flag}") == "1"; }));
}

// On page 0 the terminal shows its own screen, and a key is still read;
// page 1 then comes back as it was.
TEST(TerminalTest, KeyReadOnPageZeroAndPageOneAgain) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    s.Type("P");
    ASSERT_TRUE(s.WaitForText(tmux_harness::kMarkerLine));
    s.Type("k");
    EXPECT_TRUE(s.WaitForText("TERM DEMO")) << "page 1 again";
    EXPECT_EQ(s.Text(2, 2, 3), "╔══");
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
    EXPECT_TRUE(s.Shows("PAGE0 KEY 256B"));
}

TEST(TerminalTest, ResizedTerminalIsRedrawn) {
    REQUIRE_TMUX();
    Session s(WithMarker(kDemo));
    StartDemo(s);
    s.Resize(100, 30);
    EXPECT_TRUE(s.WaitFor([&] { return s.Text(2, 2, 3) == "╔══" && s.Text(0, 0, 9) == "TERM DEMO"; }));
    s.Type("b");
    EXPECT_TRUE(s.WaitFor([&] { return KeyLog(s).find("3062") != std::string::npos; }));
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
}

// Every way of ending leaves the terminal as it was: its own screen back
// and its line discipline restored (stty shows icanon, not -icanon, and
// flow control, ixon, which is off while the program runs).
TEST(TerminalTest, TerminalIsGivenBackHoweverTheProgramEnds) {
    REQUIRE_TMUX();
    constexpr int kCrashed = -2;   // any status but 0 (a signal, or a sanitizer's report)
    const struct {
        const char* name;
        const char* key;   // typed, or nullptr to send the signal
        int signal;
        int status;
    } cases[] = {
        {"exit without page 0", "X", 0, 0},
        {"abort", "A", 0, kCrashed},
        {"segmentation fault", "S", 0, kCrashed},
        {"Ctrl+C", nullptr, SIGINT, 4},
        {"SIGTERM", nullptr, SIGTERM, 4},
        {"SIGHUP", nullptr, SIGHUP, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(WithMarker(kDemo + " 2>/dev/null; r=$?; stty -a | grep -o -- '-*icanon\\|-*ixon\\b'; (exit $r)"));
        StartDemo(s);
        if (c.key) {
            s.Type(c.key);
        } else {
            int pid = DemoPid(s);
            ASSERT_GT(pid, 0);
            kill(pid, c.signal);
        }
        int status = s.WaitExitShown();
        if (c.status == kCrashed) {
            EXPECT_NE(status, 0);
            EXPECT_NE(status, -1);
        } else {
            EXPECT_EQ(status, c.status);
        }
        if (c.signal) {
            EXPECT_TRUE(s.Shows("ended by end handler"));
        }
        EXPECT_EQ(s.Screen()[0], tmux_harness::kMarkerLine);
        EXPECT_FALSE(s.Shows("TERM DEMO"));
        EXPECT_TRUE(s.Shows("icanon") && !s.Shows("-icanon")) << "line discipline left raw";
        EXPECT_TRUE(s.Shows("ixon") && !s.Shows("-ixon")) << "flow control left off";
    }
}

// Ctrl-Z under a shell with job control gives the terminal its own screen
// and modes (flow control on); fg gives the program's again (flow control
// off) and the page drawn whole.
TEST(TerminalTest, SuspendGivesTheTerminalBackAndFgTakesItAgain) {
    REQUIRE_TMUX();
    Session s(WithMarker("bash -c 'set -m; " + kDemo +
                         "; stty -a | grep -o -- \"-*ixon\\b\" | sed s/^/SUSPENDED-/; read x; fg'"));
    StartDemo(s);
    const std::string tty = s.Format("#{pane_tty}");
    auto flowControl = [&] {
        std::string out = tmux_harness::Run({"stty", "-a", "-F", tty}).out;
        if (out.find(" -ixon") != std::string::npos) return std::string("off");
        return out.find(" ixon") != std::string::npos ? std::string("on") : std::string("?");
    };
    EXPECT_EQ(flowControl(), "off");
    s.Keys({"C-z"});
    EXPECT_TRUE(s.WaitForText("SUSPENDED-ixon")) << "flow control not given back at the suspend";
    EXPECT_FALSE(s.Shows("SUSPENDED--ixon"));
    EXPECT_TRUE(s.Shows(tmux_harness::kMarkerLine)) << "the terminal's own screen while suspended";
    s.Keys({"Enter"});
    EXPECT_TRUE(s.WaitForText("TERM DEMO mode 3")) << "page not drawn again";
    EXPECT_EQ(s.Text(2, 2, 3), "╔══");
    EXPECT_EQ(flowControl(), "off");
    s.Type("b");
    EXPECT_TRUE(s.WaitFor([&] { return KeyLog(s).find("3062") != std::string::npos; }));
    s.Type("Q");
    EXPECT_EQ(s.WaitExitShown(), 0);
}

// Without tmux: the demo on a pseudo-terminal whose other side goes away
// sees the end of its input and runs the end handler.
TEST(TerminalTest, EndOfInputRunsTheEndHandler) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    struct winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    std::string slave = ptsname(master);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        setsid();
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) _exit(90);
        ioctl(fd, TIOCSWINSZ, &ws);
        dup2(fd, 0);
        dup2(fd, 1);
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(kDemo.c_str(), kDemo.c_str(), static_cast<char*>(nullptr));
        _exit(91);
    }
    // Read until the demo has drawn its page, then hang up.
    std::string seen;
    char buf[4096];
    while (seen.find("TERM DEMO") == std::string::npos) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(seen.find("TERM DEMO mode 3"), std::string::npos);
    close(master);
    int status = 0;
    bool ended = tmux_harness::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the demo did not see the end of its input";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
