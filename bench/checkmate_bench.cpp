// Time per checkmate verdict on the twelve runner positions and on the set of positions in
// check (a game set up for each position, and one game given each position in turn), and time
// per attack scan. Every iteration is one call, so the Time column reads as
// time per verdict (or per scan); items_per_second counts the same calls.
//
//   checkmate_bench [benchmark flags] [--positions=FILE]
// The positions file may also be named in CHESS_CHECK_POSITIONS.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "check_positions.h"
#include "scenarios.h"

namespace {

void scenarioVerdict(benchmark::State& state, const bench::Scenario* scenario) {
    Game game;
    game.setBoard(scenario->board.squares);
    if (game.isCheckMate() != scenario->checkmate) {
        state.SkipWithError("wrong verdict");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(game.isCheckMate());
    state.SetItemsProcessed(state.iterations());
}

void setVerdict(benchmark::State& state, std::vector<Game>* games) {
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize((*games)[next].isCheckMate());
        if (++next == games->size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["positions"] = static_cast<double>(games->size());
}

// The way a search loop asks: one game, given each position in turn. The copy of the board
// into the game is part of the measured time.
void setVerdictOneGame(benchmark::State& state, const std::vector<bench::Board>* boards) {
    Game game;
    std::size_t next = 0;
    for (auto _ : state) {
        game.setBoard((*boards)[next].squares);
        benchmark::DoNotOptimize(game.isCheckMate());
        if (++next == boards->size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The scan the verdict starts with: the attackers of the white king's square.
void kingSquareScan(benchmark::State& state, std::vector<Game>* games) {
    std::vector<Chess::Position> kings;
    for (const Game& game : *games)
        kings.push_back(game.findKing(Chess::WHITE));
    std::size_t next = 0;
    for (auto _ : state) {
        const Chess::Position king = kings[next];
        benchmark::DoNotOptimize(
            (*games)[next].isUnderAttack(king.row, king.column, Chess::WHITE, nullptr));
        if (++next == games->size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--positions=", 12) == 0) {
            path = argv[i] + 12;
        } else {
            std::fprintf(stderr,
                         "unknown argument %s\nusage: %s [benchmark flags] [--positions=FILE]\n",
                         argv[i], argv[0]);
            return 2;
        }
    }

    std::vector<bench::Board> boards;
    std::vector<Game> games;
    try {
        boards = bench::loadPositions(bench::positionsPath(path));
        games = bench::gamesFor(boards);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "checkmate_bench: %s\n", error.what());
        return 1;
    }

    for (const bench::Scenario& scenario : bench::scenarios())
        benchmark::RegisterBenchmark((std::string("verdict/") + scenario.name).c_str(),
                                     scenarioVerdict, &scenario);
    benchmark::RegisterBenchmark("verdict/check_positions", setVerdict, &games);
    benchmark::RegisterBenchmark("verdict/check_positions_one_game", setVerdictOneGame, &boards);
    benchmark::RegisterBenchmark("scan/king_square", kingSquareScan, &games);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
