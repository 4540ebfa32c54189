// Drives the chess program on a pseudo-terminal, as a player at a terminal would: start it,
// type keys, read what the terminal shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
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

inline bool type(int terminal, const char* keys) {
    const std::size_t length = std::strlen(keys);
    return write(terminal, keys, length) == static_cast<ssize_t>(length);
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
