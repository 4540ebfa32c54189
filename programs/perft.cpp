// perft: counts the leaf nodes of the legal move tree of a position.
//
//   perft [--divide] [--stats] [--960] FEN DEPTH
//   perft --help
//
// FEN may be given as one argument or as its six fields; DEPTH runs from 0 to the engine's
// limit (Game::MAX_PERFT_DEPTH). --divide prints each legal move in UCI ("e2e4: 20") with the
// count below it, then the total; --stats adds the time taken and the nodes per second on a last
// line. --960 reads the FEN's castling field as Chess960's (X-FEN or Shredder-FEN), as a field
// that names a rook's file does by itself; --divide then writes castling as the king onto its
// rook, as engines do in Chess960. --help prints the usage on standard output. Exit status 0; 2
// with a message on standard error for bad arguments; 1 with a message when the output cannot be
// written.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <chess_rules/game.h>
#include "engine/movegen.h"
#include "engine/quoting.h"
#include "engine/san.h"

namespace {

const std::string kUsage =
    "usage: perft [--divide] [--stats] [--960] FEN DEPTH\n"
    "  DEPTH from 0 to " +
    std::to_string(Game::MAX_PERFT_DEPTH) +
    "\n"
    "  e.g. perft --divide \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\" 4\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "perft: %s\n%s", problem.c_str(), kUsage.c_str());
    return 2;
}

// Whether everything written so far reached standard output; says why not on standard error.
bool flushed() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "perft: cannot write the output: %s\n", std::strerror(errno));
    return false;
}

// Perft of a Chess960 position, on the generator's own boards (a Game plays standard chess).
std::uint64_t perft960(const chess_movegen::Board& board, int depth, bool divide) {
    namespace mg = chess_movegen;
    if (!divide || depth == 0) return mg::perft(board, depth);
    mg::Move moves[mg::MAX_MOVES];
    const int count = mg::generate(board, moves);
    std::uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        mg::Board after = board;
        after.play(moves[i]);
        const std::uint64_t nodes = mg::perft(after, depth - 1);
        char uci[chess_san::kUciRoom];
        chess_san::writeUci(moves[i], uci, nullptr);
        std::printf("%s: %llu\n", uci, static_cast<unsigned long long>(nodes));
        if (std::ferror(stdout)) break;
        total += nodes;
    }
    std::printf("\n");
    return total;
}

bool readDepth(const std::string& text, int* depth) {
    if (text.empty() || text.size() > 2) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > Game::MAX_PERFT_DEPTH) return false;
    *depth = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool divide = false;
    bool stats = false;
    bool chess960 = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage.c_str(), stdout);
            return flushed() ? 0 : 1;
        }
        if (arg == "--divide")
            divide = true;
        else if (arg == "--stats")
            stats = true;
        else if (arg == "--960")
            chess960 = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')
            return usage("unknown option " + chess_text::quote(arg));
        else
            operands.push_back(arg);
    }
    if (operands.size() != 2 && operands.size() != 7) return usage("expected a FEN and a depth");

    std::string fen = operands[0];
    for (std::size_t i = 1; i + 1 < operands.size(); ++i)
        fen += ' ' + operands[i];
    int depth = 0;
    if (!readDepth(operands.back(), &depth))
        return usage("the depth " + chess_text::quote(operands.back()) +
                     " is not a number from 0 to " + std::to_string(Game::MAX_PERFT_DEPTH));

    chess960 = chess960 || chess_movegen::castlingFieldNeedsChess960(fen);
    Game game;
    chess_movegen::PositionValue position;
    try {
        if (chess960)
            chess_movegen::readFen(fen, chess_movegen::FenForm::STRICT, &position, nullptr, nullptr,
                                   chess_movegen::FenRules::CHESS960);
        else
            game.setFen(fen);
    } catch (const std::invalid_argument& error) {
        return usage(error.what());
    }

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t total = 0;
    if (chess960) {
        total = perft960(position.board, depth, divide);
    } else if (divide && depth > 0) {
        for (const Game::Move& move : game.legalMoves()) {
            game.playLegalMove(move);
            const std::uint64_t nodes = game.perft(depth - 1);
            game.takeBack();
            // In UCI, as engines print their own division, so that the two diff line by line.
            std::printf("%s: %llu\n", game.toUci(move).c_str(),
                        static_cast<unsigned long long>(nodes));
            // No use counting on once the lines cannot be written.
            if (std::ferror(stdout)) break;
            total += nodes;
        }
        std::printf("\n");
    } else {
        total = game.perft(depth);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    std::printf("%llu\n", static_cast<unsigned long long>(total));
    if (stats) {
        const double seconds = elapsed.count();
        std::printf("%.3f s, %.0f nodes/s\n", seconds,
                    seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
    }
    return flushed() ? 0 : 1;
}
