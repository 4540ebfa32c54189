// Runs the chess program on a pseudo-terminal for what only a terminal shows: the board in
// colour unless NO_COLOR is set, and Ctrl-C, which leaves at once when no game is in progress
// and asks first when one is.
//
//   terminal_keys PROGRAM
//
// Exit status 0 when every case held, 1 otherwise (with what the terminal showed on standard
// error).
#include <cstdio>
#include <string>

#include "pty_driver.h"

using pty_driver::readUntil;
using pty_driver::typeAtPrompt;

namespace {

const char kWhitePiece[] = "\033[1;33mR";  // the first rook, as the colour board draws it
const char kAsked[] = "Ctrl-C again leaves it";

bool fail(const char* why, const std::string& shown) {
    std::fprintf(stderr, "terminal_keys: %s; the terminal showed:\n%s\n", why, shown.c_str());
    return false;
}

// No move played: the board is in colour, and Ctrl-C leaves at once.
bool colourAndQuickExit(const char* program) {
    int terminal = -1;
    const pid_t child = pty_driver::start(program, &terminal, {{"NO_COLOR", nullptr}});
    if (child < 0) return false;
    std::string shown;
    bool ok = readUntil(terminal, &shown, "white> ", 1) && typeAtPrompt(terminal, "\003") &&
              pty_driver::exitedCleanly(child, terminal, &shown);
    close(terminal);
    if (!ok) return fail("Ctrl-C before any move did not leave", shown);
    if (shown.find(kWhitePiece) == std::string::npos) return fail("no colour", shown);
    if (shown.find(kAsked) != std::string::npos) return fail("asked with no game", shown);
    return true;
}

// A game in progress, NO_COLOR set: no colour; Ctrl-C asks, a command after it is carried out
// and a move goes on; two Ctrl-C in a row leave.
bool askBeforeLeaving(const char* program) {
    int terminal = -1;
    const pid_t child = pty_driver::start(program, &terminal, {{"NO_COLOR", "1"}});
    if (child < 0) return false;
    std::string shown;
    bool ok = readUntil(terminal, &shown, "white> ", 1) && typeAtPrompt(terminal, "e4\r") &&
              readUntil(terminal, &shown, "black> ", 1) && typeAtPrompt(terminal, "\003") &&
              readUntil(terminal, &shown, kAsked, 1) && readUntil(terminal, &shown, "black> ", 2) &&
              typeAtPrompt(terminal, "e5\r") &&
              readUntil(terminal, &shown, "Last move: 1... e5", 1) &&
              readUntil(terminal, &shown, "white> ", 2) && typeAtPrompt(terminal, "\003") &&
              readUntil(terminal, &shown, kAsked, 2) && readUntil(terminal, &shown, "white> ", 3) &&
              typeAtPrompt(terminal, "\003") && pty_driver::exitedCleanly(child, terminal, &shown);
    close(terminal);
    if (!ok) return fail("Ctrl-C in a game did not ask, go on, then leave", shown);
    if (shown.find("\033[1;3") != std::string::npos) return fail("colour with NO_COLOR", shown);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = pty_driver::checkStart(argc, "terminal_keys");
    if (status >= 0) return status;
    const bool first = colourAndQuickExit(argv[1]);
    const bool second = askBeforeLeaving(argv[1]);
    return first && second ? 0 : 1;
}
