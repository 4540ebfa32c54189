// The pgn program's opening-book commands, apart from its dispatch:
//
//   pgn book FILE [FEN | MOVES...]   the book's moves for a position, heaviest first
//   pgn book-build FILE... -o BOOK [--min-games N] [--max-ply N]
//                                    a Polyglot book from the games of the files
//
// Each takes the words after its command's name and returns the exit status; `usage` reports
// bad arguments (a line, the usage, status 2).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <chess_rules/pgn.h>

using PgnUsage = int (*)(const std::string& problem);

int runBook(const std::vector<std::string>& args, PgnUsage usage);
int runBookBuild(const std::vector<std::string>& args, PgnUsage usage);

// What readGames read.
struct GameFiles {
    std::uint64_t games = 0;
    std::uint64_t bad = 0;   // reported and left out
    bool fileError = false;  // a file that could not be opened or read (reported)
};

// Reads the games of the files in order ("-" is standard input), one at a time, and hands each
// that reads without a fault of syntax to `take`, which may report the fault of a move. Each
// fault is one line on standard error, "FILE:LINE:COLUMN: game N (White - Black): why", as the
// other commands write them.
GameFiles readGames(const std::vector<std::string>& files,
                    const std::function<std::optional<PgnError>(PgnGame&)>& take);
