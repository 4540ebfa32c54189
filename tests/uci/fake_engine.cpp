// An engine that speaks just enough UCI to misbehave in one chosen way, for the client's tests:
//   fake_engine [MODE]   (else the mode FAKE_ENGINE_MODE names, else good)
// Modes: good (answers everything, plays e2e4 with a short line of info), silent (reads and
// never answers), no-uciok (names itself, then nothing), dies (exits with status 3 on go),
// crashes (aborts on go), illegal (answers go with e2e5), long-line (answers go with bytes
// and no line end), many-lines (answers go with endless lines that are not UCI), hangs (an info
// on go, then nothing, stop and quit ignored), quits-early (exits after uciok), stubborn (good,
// but ignores quit and lives on until killed), first (plays the first legal move of the
// position, scored by the number of legal moves), first-then-dies (first, but exits at its
// second search), rude (first, with a control byte in its name).
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <chess_rules/game.h>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void sleepForever() {
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* fromEnvironment = std::getenv("FAKE_ENGINE_MODE");
    const std::string mode = argc > 1 ? argv[1] : fromEnvironment ? fromEnvironment : "good";
    if (mode == "stubborn") std::signal(SIGTERM, SIG_IGN);
    Game game;
    int searches = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (mode == "silent") continue;
        if (line == "uci") {
            // rude: a name with a terminal's escape sequence in it.
            say(mode == "rude" ? "id name Fake\x1b[31m Engine" : "id name Fake Engine");
            if (mode == "no-uciok") continue;
            say("id author The Tests");
            say("option name Hash type spin default 16 min 1 max 1024");
            say("option name Skill Level type spin default 20 min 0 max 20");
            say("option name Clear Hash type button");
            say("option name Style type combo default Normal var Solid var Normal var Risky");
            say("option name MultiPV type spin default 1 min 1 max 500");
            say("uciok");
            if (mode == "quits-early") return 0;
        } else if (line == "isready") {
            say("readyok");
        } else if (line == "quit") {
            if (mode == "stubborn" || mode == "hangs") sleepForever();
            return 0;
        } else if (line.rfind("position ", 0) == 0) {
            // position startpos|fen FEN [moves ...]
            const std::size_t moves = line.find(" moves ");
            const std::string start =
                line.substr(9, moves == std::string::npos ? std::string::npos : moves - 9);
            game = Game();
            if (start.rfind("fen ", 0) == 0) game.setFen(start.substr(4));
            if (moves != std::string::npos) {
                std::string rest = line.substr(moves + 7);
                for (std::size_t at = 0; at < rest.size();) {
                    const std::size_t end = std::min(rest.find(' ', at), rest.size());
                    game.playMove(rest.substr(at, end - at));
                    at = end + 1;
                }
            }
        } else if (line.rfind("go", 0) == 0 && (mode.rfind("first", 0) == 0 || mode == "rude")) {
            if (++searches == 2 && mode == "first-then-dies") return 3;
            const Game::MoveList legal = game.legalMoves();
            if (legal.empty()) {
                say("info depth 0 score mate 0");
                say("bestmove (none)");
                continue;
            }
            const std::string move = game.toUci(legal[0]);
            say(("info depth 1 score cp " + std::to_string(legal.size()) + " pv " + move).c_str());
            say(("bestmove " + move).c_str());
        } else if (line.rfind("go", 0) == 0) {
            if (mode == "dies") {
                say("info depth 1 score cp 20 pv e2e4");
                return 3;
            }
            if (mode == "crashes") std::abort();
            if (mode == "illegal") {
                say("info depth 1 score cp 20 pv e2e5");
                say("bestmove e2e5");
            } else if (mode == "long-line") {
                for (;;)
                    std::fputs("info string xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", stdout);
            } else if (mode == "many-lines") {
                for (;;)
                    say("garbage");
            } else if (mode == "hangs") {
                say("info depth 1 score cp 20 pv e2e4");
                sleepForever();
            } else {
                say("info depth 1 seldepth 2 multipv 1 score cp 20 nodes 30 nps 3000 time 10 pv "
                    "e2e4 e7e5");
                say("info string thinking aloud");
                say("info depth 2 seldepth 3 multipv 1 score mate -3 lowerbound nodes 60 nps 6000 "
                    "time 10 pv e2e4 e7e5 g1f3 e5e4 zz9 a2a3");
                say("bestmove e2e4 ponder e7e5");
            }
        }
    }
    return 0;
}
