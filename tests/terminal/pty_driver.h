// Drives the chess program on a pseudo-terminal, as a player at a terminal would: start it,
// type keys, read what the terminal shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pty_driver {

inline int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Reads what the terminal shows until `until` has been seen `times` times in all, or for at
// most ten seconds; false on timeout or when the program has gone.
inline bool readUntil(int terminal, std::string* shown, const std::string& until, int times) {
    for (int waited = 0; occurrences(*shown, until) < times; ++waited) {
        if (waited == 100) return false;
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) return false;
        shown->append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Whether the terminal is in the line editor's mode: keys go to the program one by one and
// unechoed. A prompt on the screen does not say so by itself: keys typed while the terminal is
// still in line mode are echoed and edited by the terminal, not the program.
inline bool keysGoStraightThrough(int terminal) {
    termios mode{};
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits up to ten seconds for the line editor's mode; on timeout says what the mode was.
inline bool awaitEditorMode(int terminal) {
    for (int waited = 0; waited < 1000; ++waited) {
        if (keysGoStraightThrough(terminal)) return true;
        usleep(10000);
    }
    termios mode{};
    tcgetattr(terminal, &mode);
    std::fprintf(stderr, "the terminal stayed in line mode (c_lflag %#o)\n",
                 static_cast<unsigned>(mode.c_lflag));
    return false;
}

// Whether this machine's pseudo-terminals take the mode a line editor sets: a child sets it
// on its side, and a key typed then reaches it at once and is not echoed. Where they do not
// (some sandboxes emulate terminals), line editing cannot be tried at all.
inline bool terminalsTakeEditorMode() {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return false;
    if (child == 0) {
        termios mode{};
        if (tcgetattr(STDIN_FILENO, &mode) != 0) _exit(1);
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSADRAIN, &mode) != 0) _exit(1);
        if (write(STDOUT_FILENO, "ready\n", 6) != 6) _exit(1);
        char key = 0;
        if (read(STDIN_FILENO, &key, 1) != 1 || key != 'k') _exit(1);
        _exit(write(STDOUT_FILENO, "got\n", 4) == 4 ? 0 : 1);
    }
    std::string shown;
    bool ok = false;
    if (readUntil(terminal, &shown, "ready", 1) && keysGoStraightThrough(terminal) &&
        write(terminal, "k", 1) == 1 && readUntil(terminal, &shown, "got", 1))
        ok = shown.find('k') == std::string::npos;  // typed, but not echoed
    int status = 0;
    if (!ok) kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(terminal);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The exit status that tells CTest a test was skipped.
constexpr int kSkipped = 77;

// A driver's first step: its one argument, the program, and a machine whose pseudo-terminals
// can be tried. The exit status to end with (usage 2, skipped), or -1 to go on.
inline int checkStart(int argc, const char* name) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", name);
        return 2;
    }
    if (!terminalsTakeEditorMode()) {
        std::printf("skipped: this machine's pseudo-terminals do not take a line editor's mode\n");
        return kSkipped;
    }
    return -1;
}

inline bool type(int terminal, const char* keys) {
    const std::size_t length = std::strlen(keys);
    return write(terminal, keys, length) == static_cast<ssize_t>(length);
}

// Types at a prompt of the program's line editor, once the editor has the terminal. Built
// without one, the program reads lines as the terminal hands them over, and keys go at once.
inline bool typeAtPrompt(int terminal, const char* keys) {
#if defined(CHESS_HAVE_LIBEDIT)
    if (!awaitEditorMode(terminal)) return false;
#endif
    return type(terminal, keys);
}

// Starts `program` on a new terminal with TERM=xterm, LC_ALL=C and the variables `set` (a null
// value unsets one); the child's id, with the terminal's descriptor in `terminal`, or -1.
inline pid_t start(const char* program, int* terminal,
                   const std::vector<std::pair<const char*, const char*>>& set = {}) {
    const pid_t child = forkpty(terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        std::perror("forkpty");
        return -1;
    }
    if (child == 0) {
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", "C", 1);
        for (const auto& variable : set) {
            if (variable.second == nullptr)
                unsetenv(variable.first);
            else
                setenv(variable.first, variable.second, 1);
        }
        execl(program, program, static_cast<char*>(nullptr));
        std::perror("exec");
        _exit(127);
    }
    return child;
}

// Reads the terminal until the program has gone (appending to `shown`); whether it exited with
// status 0 within ten seconds. A program still running is killed.
inline bool exitedCleanly(pid_t child, int terminal, std::string* shown) {
    readUntil(terminal, shown, "\001", 1);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 100 && (done = waitpid(child, &status, WNOHANG)) == 0; ++waited)
        usleep(100000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pty_driver
