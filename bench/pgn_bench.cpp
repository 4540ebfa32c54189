// `pgn check` at speed: the games of selfplay.pgn repeated in memory to at least 50 MB, read
// and replayed by the rules exactly as the program does it (the same chunks and threads), on
// one thread, on eight and on every core; plies_per_second is the figure. Beside it, the reader
// alone, and SAN writing move by move, on the internal board and through Game::toSan.
//
//   pgn_bench [benchmark flags] [--games=FILE]
// The games file may also be named in CHESS_SELFPLAY_PGN.
//
// Instructions per SAN written, with callgrind on a Release build: run
//   valgrind --tool=callgrind --toggle-collect='chess_san::write*'
//     build/bench/pgn_bench --benchmark_filter=san_write --benchmark_min_time=0.01
// as one command, then divide the total Ir by the calls callgrind_annotate shows for
// chess_san::write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/game.h"
#include "engine/movegen.h"
#include "engine/pgn.h"
#include "engine/san.h"
#include "programs/pgn_jobs.h"

namespace mg = chess_movegen;

namespace {

constexpr std::size_t kTextSize = 50u << 20;

std::string games;     // selfplay.pgn once
std::string repeated;  // repeated to at least kTextSize

// Positions and the move played there, from the games that start at the standard position.
struct Played {
    mg::Board board;
    mg::Move move;
};
std::vector<Played> played;
std::vector<Game> playedGames;  // the first positions of `played` as games, for Game::toSan
std::vector<Game::Move> playedMoves;

void collectMoves() {
    PgnReader reader(games);
    Game start;
    mg::Board standard;
    standard.load(start.getBoard(), Chess::WHITE, 15, -1);
    for (PgnGame game; reader.next(game) && played.size() < 100000;) {
        if (game.findTag("FEN")) continue;
        mg::Board board = standard;
        for (const PgnMove& move : game.moves) {
            mg::Move made;
            if (chess_san::resolve(board, move.san, &made) != chess_san::Outcome::NONE) break;
            played.push_back(Played{board, made});
            board.play(made);
        }
    }
    // Game::toSan on the positions of the first games, rebuilt as games.
    PgnReader again(games);
    for (PgnGame game; again.next(game) && playedGames.size() < 5000;) {
        if (game.findTag("FEN")) continue;
        Game g;
        for (const PgnMove& move : game.moves) {
            const Game::Move m = g.readMove(move.san);
            playedGames.push_back(g);
            playedMoves.push_back(m);
            g.playMove(m.text);
        }
    }
}

void pgnCheck(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    std::uint64_t plies = 0;
    for (auto _ : state) {
        PgnRun run(PgnCommand::CHECK, jobs, nullptr, nullptr, false);
        run.text(repeated, "selfplay");
        run.finish();
        plies = run.totals().plies;
        if (run.totals().errors != 0) {
            state.SkipWithError("a game of the benchmark has a fault");
            return;
        }
    }
    state.counters["plies"] = static_cast<double>(plies);
    state.counters["plies_per_second"] =
        benchmark::Counter(static_cast<double>(plies) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(repeated.size()) * state.iterations());
}

// The reader alone: every game parsed, nothing replayed.
void pgnRead(benchmark::State& state) {
    std::uint64_t moves = 0;
    for (auto _ : state) {
        PgnReader reader(repeated);
        moves = 0;
        for (PgnGame game; reader.next(game);)
            moves += game.moves.size();
        benchmark::DoNotOptimize(moves);
    }
    state.counters["plies_per_second"] =
        benchmark::Counter(static_cast<double>(moves) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(repeated.size()) * state.iterations());
}

void sanWrite(benchmark::State& state) {
    char text[chess_san::kSanRoom];
    std::size_t length = 0;
    for (auto _ : state) {
        for (const Played& p : played)
            length += chess_san::write(p.board, p.move, text);
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(played.size()) * state.iterations());
}

void gameToSan(benchmark::State& state) {
    std::size_t length = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < playedGames.size(); ++i)
            length += playedGames[i].toSan(playedMoves[i]).size();
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(playedGames.size()) * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string path = CHESS_SELFPLAY_PGN;
    if (const char* env = std::getenv("CHESS_SELFPLAY_PGN")) path = env;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--games=", 8) == 0) {
            path = argv[i] + 8;
        } else {
            std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    games = text.str();
    if (games.empty()) {
        std::fprintf(stderr, "%s: %s holds no games\n", argv[0], path.c_str());
        return 2;
    }
    while (repeated.size() < kTextSize)
        repeated += games + "\n";
    collectMoves();

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    benchmark::RegisterBenchmark("pgn_check/jobs:1", pgnCheck)
        ->Arg(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pgn_check/jobs:8", pgnCheck)
        ->Arg(8)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("pgn_check/jobs:" + std::to_string(cores) + "_all").c_str(),
                                 pgnCheck)
        ->Arg(cores)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pgn_read", pgnRead)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("san_write", sanWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("game_to_san", gameToSan)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
