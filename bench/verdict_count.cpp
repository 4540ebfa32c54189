// Runs the checkmate verdict over the whole set of positions PASSES times, the positions being
// loaded and set up before the first pass. Under an instruction counter, the totals of PASSES
// = N + 1 and PASSES = 1 differ by the cost of N passes alone.
//
//   verdict_count PASSES [FILE]
// The positions file may also be named in CHESS_CHECK_POSITIONS.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "check_positions.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const long passes = argc >= 2 ? std::strtol(argv[1], &end, 10) : -1;
    if (argc < 2 || argc > 3 || *end != '\0' || passes < 1) {
        std::fprintf(stderr, "usage: %s PASSES [FILE]\n", argv[0]);
        return 2;
    }

    std::vector<Game> games;
    try {
        games = bench::gamesFor(
            bench::loadPositions(bench::positionsPath(argc == 3 ? argv[2] : nullptr)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "verdict_count: %s\n", error.what());
        return 1;
    }

    long mates = 0;
    for (long pass = 0; pass < passes; ++pass)
        for (Game& game : games)
            mates += game.isCheckMate() ? 1 : 0;
    std::printf("%zu positions, %ld passes, %ld checkmate verdicts\n", games.size(), passes, mates);
    return 0;
}
