// `pgn analyse`: every game of the input written back in the export format, with an engine's
// score after each main-line move as a "[%eval 0.23]" comment (White's view, in pawns; "#-3"
// for a mate, "#0" on the mating move), as lichess and other tools read it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <chess_rules/uci_engine.h>

struct AnalyseSettings {
    std::string engine;                  // the engine program: a path, or a name on PATH
    std::vector<std::string> arguments;  // the program's own
    int depth = 0;                       // one of depth and movetime (milliseconds) is given
    int movetime = 0;
    int jobs = 1;           // one engine process per job
    bool progress = false;  // counts on `err` while the run lasts
    chess_uci::Timeouts timeouts;
};

// Analyses the games of `files` ("-": standard input) on `jobs` engines, writing them to `out`
// in the order of the input whatever the number of jobs. A game that cannot be replayed is
// reported on `err` as "FILE:LINE:COLUMN: game N (White - Black): move "Nd2": why" and left
// out. An engine that fails ends the run: the games before it are written, then what went
// wrong. Returns the exit status: 0 when every game was analysed, 1 when a game was left out,
// 2 when a file cannot be read, the output cannot be written or the engine failed.
int analysePgn(const std::vector<std::string>& files, const AnalyseSettings& settings,
               std::FILE* out, std::FILE* err);
