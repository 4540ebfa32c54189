// pgn eco: names each game's opening from a table of named lines.
//
//   pgn eco FILE...   every game in the export format, its moves in the engine's SAN, with the
//                     ECO and Opening tags (and Variation, where the name has one) of the
//                     opening it follows
//
// Each position the game's main line passes through is looked up by its key among the final
// positions of the table's lines, so that a game that reaches a named position by another move
// order is named by it. The named line with the most plies wins; of lines equally long, the
// one the game reaches last; of lines that end in the same position, the longest, then the
// first in the table. A game that follows no line keeps the tags it has. Bad games are
// reported on standard error and left out, as export does.
#pragma once

#include <string>
#include <vector>

#include "pgn_book.h"

int runEco(const std::vector<std::string>& args, PgnUsage usage);

// The table built into the program: lines of ECO code, name and moves in SAN separated by
// tabs, and their number (generated from data/openings).
extern const char* const kOpeningLines[];
extern const int kOpeningLineCount;
