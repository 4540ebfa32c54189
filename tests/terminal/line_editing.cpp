// Runs the chess program on a pseudo-terminal and types lines with editing keys in them, as a
// player would: each must be read as edited. Every line here becomes "fen" only through the
// line editor; read raw, each is an unknown command.
//
//   line_editing PROGRAM
//
// Exit status 0 when every edited line printed the position, 1 otherwise (with what the
// terminal showed on standard error).
#include <cstdio>
#include <string>

#include "pty_driver.h"

using pty_driver::readUntil;
using pty_driver::typeAtPrompt;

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

}  // namespace

int main(int argc, char** argv) {
    const int status = pty_driver::checkStart(argc, "line_editing");
    if (status >= 0) return status;
    int terminal = -1;
    const pid_t child = pty_driver::start(argv[1], &terminal);
    if (child < 0) return 1;

    std::string shown;
    bool ok = readUntil(terminal, &shown, "white> ", 1);
    int fens = 0;
    for (const Typed& line : kLines) {
        if (!ok) break;
        ok = typeAtPrompt(terminal, line.keys) && readUntil(terminal, &shown, kStartFen, ++fens) &&
             readUntil(terminal, &shown, "white> ", fens + 1);
        if (!ok) std::fprintf(stderr, "line_editing: not read as edited: %s\n", line.what);
    }
    if (ok) ok = typeAtPrompt(terminal, "quit\r");
    if (ok) {
        // Whatever is left on the terminal, until the program has gone.
        std::string rest;
        ok = pty_driver::exitedCleanly(child, terminal, &rest);
    } else {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(terminal);
    if (!ok || shown.find("unknown command") != std::string::npos) {
        std::fprintf(stderr, "line_editing: the terminal showed:\n%s\n", shown.c_str());
        return 1;
    }
    return 0;
}
