// tmux_harness.h - runs a program in a real terminal (a detached tmux pane)
// and reads the screen back, for tests of what a terminal user sees.
//
//   if (!tmux_harness::Available()) GTEST_SKIP() << "tmux is not installed";
//   tmux_harness::Session s(tmux_harness::WithMarker("./talloway"));
//   ASSERT_TRUE(s.WaitForText("TALLOWAY DATABASE"));
//   s.Type("3");
//   ASSERT_TRUE(s.WaitForText(tmux_harness::kExitLine));
//   EXPECT_EQ(s.ExitStatusShown(), 0);
//
// Each session has a private server (tmux -L <unique socket>) started with
// a configuration of its own: no status line (the pane is the whole
// window, exactly cols x rows), a fixed TERM, escape-time 0 (Esc reaches
// the program at once), remain-on-exit (the exit status can be read).  The
// environment is the test's own without TMUX, with a UTF-8 locale.  Every
// wait polls the screen until a condition holds or a timeout passes; no
// test depends on how long anything takes.
//
// Once the pane's command has ended tmux no longer shows the screen the
// program gave back, so to see what the terminal shows after a program
// ends, run it through WithMarker: the shell prints
// kMarkerLine first, runs the program, prints kExitLine with the exit
// status and stays alive.  Header-only; include it from any test folder.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tmux_harness {

constexpr const char* kMarkerLine = "BEFORE-THE-PROGRAM";
constexpr const char* kExitLine = "PROGRAM-EXIT-STATUS";
constexpr int kDefaultTimeoutMs = 15000;

struct RunResult {
    int status;        // exit status, -1 when it could not run or was killed
    std::string out;   // standard output and error output
};

// Runs argv (searched on PATH) with the given environment and collects
// its output.
inline RunResult Run(const std::vector<std::string>& args, char** envp = environ) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    RunResult result{-1, ""};
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (rc != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Polls until pred holds; false after the timeout.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = kDefaultTimeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline bool Available() { return Run({"tmux", "-V"}).status == 0; }

// The shell command that shows kMarkerLine, runs command, shows kExitLine
// and its exit status, and keeps the pane alive.
inline std::string WithMarker(const std::string& command) {
    return std::string("printf '%s\\n' ") + kMarkerLine + "; " + command + "; echo \"" + kExitLine +
           " $?\"; exec sleep 600";
}

// UTF-8 text to code points and back, so that columns count characters.
inline std::u32string Decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len && i + k < s.size(); ++k) c = c << 6 | (s[i + k] & 0x3F);
        out.push_back(c);
        i += static_cast<size_t>(len);
    }
    return out;
}

inline std::string Encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct Options {
    int cols = 80;
    int rows = 25;
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";   // of the program in the pane
    std::string cwd;   // empty: the test's current directory
};

struct Session {
    std::string socket;
    std::string config;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    Options options;
    bool started = false;

    explicit Session(const std::string& command, Options opts = Options()) : options(opts) {
        static int counter = 0;
        socket = "talloway-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        MakeEnvironment();
        char path[] = "/tmp/tmux-harness-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return;
        config = path;
        std::string conf =
            "set -g status off\n"
            "set -g default-terminal " + options.term + "\n"
            "set -sg escape-time 0\n"
            "set -g remain-on-exit on\n"
            "set -g default-shell /bin/sh\n"
            "set-environment -g LC_ALL " + options.locale + "\n"
            "set -g history-limit 0\n";
        ssize_t written = write(fd, conf.data(), conf.size());
        close(fd);
        if (written != static_cast<ssize_t>(conf.size())) return;
        std::vector<std::string> args = {"tmux", "-u", "-L", socket, "-f", config, "new-session", "-d",
                                         "-s", "t", "-x", std::to_string(options.cols), "-y",
                                         std::to_string(options.rows)};
        if (!options.cwd.empty()) {
            args.push_back("-c");
            args.push_back(options.cwd);
        }
        args.push_back(command);
        started = Run(args, envp.data()).status == 0;
    }

    ~Session() {
        Tmux({"kill-server"});
        if (!config.empty()) unlink(config.c_str());
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void MakeEnvironment() {
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("TMUX", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
                v.rfind("TERM=", 0) == 0)
                continue;
            envStore.push_back(v);
        }
        envStore.push_back("LANG=C.UTF-8");
        envStore.push_back("LC_ALL=C.UTF-8");
        envStore.push_back("TERM=" + options.term);
        for (auto& v : envStore) envp.push_back(v.data());
        envp.push_back(nullptr);
    }

    RunResult Tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-u", "-L", socket});
        return Run(args, envp.data());
    }

    // The pane's rows as shown, trailing blanks removed.
    std::vector<std::string> Screen() {
        std::vector<std::string> rows;
        std::string out = Tmux({"capture-pane", "-p", "-t", "t"}).out;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            rows.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        rows.resize(static_cast<size_t>(options.rows));
        return rows;
    }

    // len characters of a row from a column (0-based), blanks past the end.
    std::string Text(int row, int col, int len) {
        std::vector<std::string> rows = Screen();
        std::u32string r = Decode(rows[static_cast<size_t>(row)]);
        r.resize(static_cast<size_t>(options.cols), U' ');
        return Encode(r.substr(static_cast<size_t>(col), static_cast<size_t>(len)));
    }

    // The rows with the escape sequences of their colours and attributes.
    std::string ScreenWithAttributes() { return Tmux({"capture-pane", "-p", "-e", "-t", "t"}).out; }

    // A tmux format of the pane, e.g. "#{cursor_x} #{cursor_y} #{cursor_flag}".
    std::string Format(const std::string& format) {
        std::string out = Tmux({"display-message", "-p", "-t", "t", format}).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = kDefaultTimeoutMs) {
        return tmux_harness::WaitFor(pred, timeoutMs);
    }

    bool Shows(const std::string& text) {
        for (const auto& row : Screen())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }

    bool WaitForText(const std::string& text, int timeoutMs = kDefaultTimeoutMs) {
        return WaitFor([&] { return Shows(text); }, timeoutMs);
    }

    bool WaitForGone(const std::string& text, int timeoutMs = kDefaultTimeoutMs) {
        return WaitFor([&] { return !Shows(text); }, timeoutMs);
    }

    // Keys by tmux name ("Escape", "F1", "M-n", "C-c", "Up", "BSpace"),
    // one tmux command each.  Esc followed within the program's escape
    // delay by a printable key reads as Alt with that key, as it does from
    // any terminal: after "Escape", wait for its effect before typing on.
    void Keys(const std::vector<std::string>& keys) {
        for (const auto& k : keys) Tmux({"send-keys", "-t", "t", k});
    }

    // Literal text, character by character.
    void Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", "--", text}); }

    void Resize(int cols, int rows) {
        Tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
        options.cols = cols;
        options.rows = rows;
    }

    // Waits for the pane's command to end (remain-on-exit keeps the pane);
    // its exit status, or -1 on timeout or when it was killed by a signal.
    int WaitExit(int timeoutMs = kDefaultTimeoutMs) {
        if (!WaitFor([&] { return Format("#{pane_dead}") == "1"; }, timeoutMs)) return -1;
        std::string status = Format("#{pane_dead_status}");
        return status.empty() ? -1 : std::atoi(status.c_str());
    }

    // With WithMarker: the exit status on the kExitLine line, -1 if none.
    int ExitStatusShown() {
        for (const auto& row : Screen()) {
            size_t at = row.find(kExitLine);
            if (at != std::string::npos) return std::atoi(row.c_str() + at + std::strlen(kExitLine));
        }
        return -1;
    }

    // With WithMarker: waits for the program to end and returns its status.
    int WaitExitShown(int timeoutMs = kDefaultTimeoutMs) {
        if (!WaitForText(kExitLine, timeoutMs)) return -1;
        return ExitStatusShown();
    }
};

}  // namespace tmux_harness
