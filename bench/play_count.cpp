// The work of a front end's turn, for instruction counting and allocation counting:
//
//   play_count plies [GAMES]     GAMES seeded random games of up to 200 plies (1,000 unless
//                                given); each ply is legalMoves, one move picked, playMove of
//                                its text, and status.
//   play_count fen [GAMES]       setFen and getFen of every position those games pass through.
//   play_count shuffle [PLIES]   kings shuffling to and fro for PLIES plies (1,000,000 unless
//                                given), movePiece and status each ply: the resident memory
//                                after 1,000 plies and at the end (the history keeps about 40
//                                bytes a ply).
//   play_count takeback [ROUNDS] the last move of a game taken back and made again ROUNDS
//                                times (1,000 unless given), at ply 10 and at ply 5,000.
//
// Each measured step runs in a function of its own (bench_early_ply, bench_late_ply,
// bench_fen_round_trip), so that callgrind's inclusive cost of that function, divided by the
// number of calls printed here, is the cost of one step. The early plies are the first 100 of
// a game, the late ones the rest, so that a cost that grows over a game shows. Allocations are
// counted by replacing the global operator new.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "engine/game.h"
#include "seeded_random.h"

std::size_t allocations = 0;

namespace bench_play {

using bench_random::Random;

constexpr int kMaxPlies = 200;

struct Tally {
    std::size_t plies = 0;
    std::size_t allocations = 0;
    std::size_t playMoveAllocations = 0;
};

// One ply; false when the game is over.
inline bool ply(Game& game, Random& random, Tally& tally) {
    const std::size_t before = allocations;
    const Game::MoveList moves = game.legalMoves();
    const Game::Move& move = moves[static_cast<int>(random.below(moves.size()))];
    const std::size_t beforeMove = allocations;
    game.playMove(move.text);
    tally.playMoveAllocations += allocations - beforeMove;
    const bool going = game.status() == Game::Status::IN_PLAY;
    tally.allocations += allocations - before;
    ++tally.plies;
    return going;
}

}  // namespace bench_play

using bench_play::kMaxPlies;
using bench_play::Random;
using bench_play::Tally;

extern "C" __attribute__((noinline)) bool bench_early_ply(Game& game, Random& random,
                                                          Tally& tally) {
    return bench_play::ply(game, random, tally);
}
extern "C" __attribute__((noinline)) bool bench_late_ply(Game& game, Random& random, Tally& tally) {
    return bench_play::ply(game, random, tally);
}
extern "C" __attribute__((noinline)) void bench_fen_round_trip(Game& game, const std::string& in,
                                                               std::string& out) {
    game.setFen(in);
    game.getFen(out);
}

extern "C" __attribute__((noinline)) bool bench_take_back_shallow(Game& game) {
    return game.takeBack();
}
extern "C" __attribute__((noinline)) bool bench_take_back_deep(Game& game) {
    return game.takeBack();
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The starting position, then the first GAMES seeded games; every position's FEN when
// `fens` is given.
void playGames(long games, Tally& early, Tally& late, std::vector<std::string>* fens) {
    (void)Game().legalMoves();  // the engine's tables are built once, outside the counts
    for (long g = 0; g < games; ++g) {
        Random random{0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(g + 1) * 0xD1B54A32D192ED03ULL};
        Game game;
        for (int p = 0; p < kMaxPlies; ++p) {
            if (fens != nullptr) fens->push_back(game.getFen());
            const bool going = p < kMaxPlies / 2 ? bench_early_ply(game, random, early)
                                                 : bench_late_ply(game, random, late);
            if (!going) break;
        }
    }
}

long count(int argc, char** argv, long fallback) {
    if (argc < 3) return fallback;
    char* end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    return (*end == '\0' && n > 0) ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "plies" && count(argc, argv, 1000) > 0) {
        Tally early;
        Tally late;
        playGames(count(argc, argv, 1000), early, late, nullptr);
        const std::size_t plies = early.plies + late.plies;
        std::printf(
            "%zu plies (%zu early, %zu late); allocations per ply %.3f, per playMove %.3f\n", plies,
            early.plies, late.plies,
            static_cast<double>(early.allocations + late.allocations) / plies,
            static_cast<double>(early.playMoveAllocations + late.playMoveAllocations) / plies);
        return 0;
    }
    if (mode == "fen" && count(argc, argv, 1000) > 0) {
        Tally early;
        Tally late;
        std::vector<std::string> fens;
        playGames(count(argc, argv, 1000), early, late, &fens);
        Game game;
        std::string out;
        out.reserve(128);
        std::size_t wrong = 0;
        const std::size_t before = allocations;
        for (const std::string& fen : fens) {
            bench_fen_round_trip(game, fen, out);
            wrong += out != fen;
        }
        std::printf("%zu round trips, %zu changed; allocations per round trip %.3f\n", fens.size(),
                    wrong, static_cast<double>(allocations - before) / fens.size());
        return wrong == 0 ? 0 : 1;
    }
    if (mode == "shuffle" && count(argc, argv, 1000000) > 0) {
        const long plies = count(argc, argv, 1000000);
        static const char* const kRounds[4] = {"E1-D1", "E8-D8", "D1-E1", "D8-E8"};
        Game game;
        game.setFen("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
        long startKb = 0;
        const std::size_t startAllocations = allocations;
        for (long p = 0; p < plies; ++p) {
            // movePiece without logMove: the log keeps every move by design, and would hide
            // what the rest of the game keeps.
            for (const Game::Move& move : game.legalMoves())
                if (std::strncmp(move.text, kRounds[p % 4], 5) == 0) {
                    Game::Move m = move;
                    game.movePiece(m.from, m.to, &m.enPassant, &m.castling, &m.promotion);
                    break;
                }
            (void)game.status();
            if (p == 999) startKb = residentKilobytes();
        }
        std::printf(
            "%ld plies of king shuffling: resident %ld kB after 1,000 plies, %ld kB "
            "after %ld; %zu allocations\n",
            plies, startKb, residentKilobytes(), plies, allocations - startAllocations);
        return 0;
    }
    if (mode == "takeback" && count(argc, argv, 1000) > 0) {
        // The last move of a knight shuffle taken back and made again, at ply 10 and at ply
        // 5,000: the cost must not depend on how long the game is.
        const long rounds = count(argc, argv, 1000);
        Game game;
        long calls[2] = {0, 0};
        for (int depth : {10, 5000}) {
            game = Game();
            for (int p = 0; p < depth; ++p) {
                const bool white = game.getCurrentTurn() == Chess::WHITE;
                const bool home = game.getPieceAtPosition(white ? 0 : 7, 6) != ' ';
                game.playMove(white ? (home ? "G1-F3" : "F3-G1") : (home ? "G8-F6" : "F6-G8"));
            }
            for (long r = 0; r < rounds; ++r) {
                const Game::Move last = game.history()[game.history().size() - 1];
                if (depth == 10 ? bench_take_back_shallow(game) : bench_take_back_deep(game))
                    ++calls[depth == 10 ? 0 : 1];
                game.playLegalMove(last);
            }
        }
        std::printf("%ld take-backs at ply 10, %ld at ply 5000\n", calls[0], calls[1]);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s plies [GAMES] | fen [GAMES] | shuffle [PLIES] | takeback [ROUNDS]\n",
                 argv[0]);
    return 2;
}
