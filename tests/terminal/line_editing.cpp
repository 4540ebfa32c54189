// Runs the chess program on a pseudo-terminal and types lines with editing keys in them, as a
// player would: each must be read as edited. Every line here becomes "fen" only through the
// line editor; read raw, each is an unknown command.
//
//   line_editing PROGRAM
//
// Exit status 0 when every edited line printed the position, 1 otherwise (with what the
// terminal showed on standard error).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kStartFen[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Typed {
    const char* keys;
    const char* what;
};

// Left arrow, backspace, up arrow, Home, Delete and End, in the forms terminals send.
const Typed kLines[] = {
    {"fxn\033[D\177e\r", "left arrow and backspace"},
    {"\033[A\r", "up arrow recalls the line before"},
    {"xfen\033[H\033[3~\033[F\r", "Home, Delete and End"},
    {"fe\033[D\033[Cn\r", "left and right arrows"},
};

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Reads what the terminal shows until `until` has been seen `times` times in all, or for at
// most ten seconds; false on timeout or when the program has gone.
bool readUntil(int terminal, std::string* shown, const std::string& until, int times) {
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

bool type(int terminal, const char* keys) {
    const std::size_t length = std::strlen(keys);
    return write(terminal, keys, length) == static_cast<ssize_t>(length);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: line_editing PROGRAM\n");
        return 2;
    }
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        std::perror("line_editing: forkpty");
        return 1;
    }
    if (child == 0) {
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", "C", 1);
        execl(argv[1], argv[1], static_cast<char*>(nullptr));
        std::perror("line_editing: exec");
        _exit(127);
    }

    std::string shown;
    bool ok = readUntil(terminal, &shown, "white> ", 1);
    int fens = 0;
    for (const Typed& line : kLines) {
        if (!ok) break;
        ok = type(terminal, line.keys) && readUntil(terminal, &shown, kStartFen, ++fens) &&
             readUntil(terminal, &shown, "white> ", fens + 1);
        if (!ok) std::fprintf(stderr, "line_editing: not read as edited: %s\n", line.what);
    }
    if (ok) ok = type(terminal, "quit\r");
    int status = 0;
    if (ok) {
        // Whatever is left on the terminal, until the program has gone.
        std::string rest;
        readUntil(terminal, &rest, "\001", 1);
        ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(terminal);
    if (!ok || shown.find("unknown command") != std::string::npos) {
        std::fprintf(stderr, "line_editing: the terminal showed:\n%s\n", shown.c_str());
        return 1;
    }
    return 0;
}
