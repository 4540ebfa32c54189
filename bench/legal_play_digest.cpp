// Everything legal play answers, position by position, as text: for comparing two builds of the
// engine (before and after a change that must not change behaviour) over many positions.
//
//   legal_play_digest [POSITIONS [SEED]]   (250,000 positions and seed 1 unless given)
//
// Half the positions are those of seeded random games from the start, which castle, take en
// passant and promote; the other half random boards with kings, a few pieces, castling rights
// where the pieces allow them and an en-passant target where a pawn could just have stepped.
// For each: the FEN, key and status; every legal move's text, records, SAN and UCI, and the
// move read back from both; the position after one chosen move; the verdicts; and what a
// refused text gives. One line per position on standard output; diff two runs' outputs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/game.h"
#include "seeded_random.h"

namespace {

using bench_random::Random;

std::string squareText(Chess::Position p) {
    return std::string{static_cast<char>('a' + p.column), static_cast<char>('1' + p.row)};
}

// What a call gave: its text, or the exception's type and message.
template <typename Call>
std::string outcome(Call call) {
    try {
        return call();
    } catch (const Game::AmbiguousMove& e) {
        return std::string("Ambiguous: ") + e.what();
    } catch (const Game::IllegalMove& e) {
        return std::string("Illegal: ") + e.what();
    } catch (const Game::MalformedMove& e) {
        return std::string("Malformed: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("Other: ") + e.what();
    }
}

std::string describe(const Game& game, Random& random) {
    std::string line = game.getFen();
    char number[32];
    std::snprintf(number, sizeof number, " key %016llx status %d",
                  static_cast<unsigned long long>(game.getKey()), static_cast<int>(game.status()));
    line += number;
    const Game::MoveList legal = game.legalMoves();
    line += " moves " + std::to_string(legal.size()) + ":";
    for (const Game::Move& move : legal) {
        line += ' ';
        line += move.text;
        line += '/' + squareText(move.from) + squareText(move.to);
        if (move.enPassant.applied) line += "/ep" + squareText(move.enPassant.pawnCaptured);
        if (move.castling.applied)
            line += "/castle" + squareText(move.castling.rookBefore) +
                    squareText(move.castling.rookAfter);
        if (move.promotion.applied)
            line += std::string("/=") + move.promotion.before + move.promotion.after;
        const std::string san = outcome([&] { return game.toSan(move); });
        const std::string uci = game.toUci(move);
        line += '/' + san + '/' + uci;
        line += '/' + outcome([&] { return std::string(game.readMove(san).text); });
        line += '/' + outcome([&] { return std::string(game.readMove(uci).text); });
    }
    const Game::MateExplanation mate = game.explainMate();
    line += " mate " + std::to_string(mate.checkmate) + " check " + std::to_string(mate.inCheck);
    line += " pgn-moves " + outcome([&] { return game.sanHistory(); });
    // A refused text of each notation, and a random one.
    static const char* const kRefused[] = {"E2-E5", "e1c1", "Nf6", "O-O", "B2xc3", "a7a8", "Kd2"};
    for (const char* text : kRefused)
        line += std::string(" [") + text + "] " +
                outcome([&] { return std::string(game.readMove(text).text); });
    if (!legal.empty()) {
        const Game::Move chosen = legal[static_cast<int>(random.below(legal.size()))];
        Game after = game;
        line += " after " + outcome([&] {
                    after.playMove(chosen.text);
                    return after.getFen() + " " + after.getLastMove();
                });
        after.undoLastMove();
        line += " undone " + after.getFen();
    }
    return line;
}

// A random board that setFen accepts, or an empty text.
std::string randomBoard(Random& random) {
    char board[64];
    for (char& square : board)
        square = '1';
    const char pieces[] = "PNBRQpnbrq";
    auto empty = [&]() {
        for (;;) {
            const int square = static_cast<int>(random.below(64));
            if (board[square] == '1') return square;
        }
    };
    board[empty()] = 'K';
    board[empty()] = 'k';
    // Rooks and kings on their home squares now and then, so that castling rights apply.
    if (random.below(2) != 0) {
        for (int square : {4, 60})
            if (board[square] == '1') board[square] = square == 4 ? 'K' : 'k';
        for (int square : {0, 7, 56, 63})
            if (board[square] == '1' && random.below(3) != 0)
                board[square] = square < 8 ? 'R' : 'r';
    }
    // Now and then a pawn that has just stepped two squares with an enemy pawn beside it.
    if (random.below(2) != 0) {
        const int file = static_cast<int>(random.below(8));
        const int beside = file == 0 ? 1 : file == 7 ? 6 : file + (random.below(2) != 0 ? 1 : -1);
        const bool whiteToMove = random.below(2) == 0;
        const int stepped = (whiteToMove ? 32 : 24) + file;
        const int taker = (whiteToMove ? 32 : 24) + beside;
        if (board[stepped] == '1' && board[taker] == '1') {
            board[stepped] = whiteToMove ? 'p' : 'P';
            board[taker] = whiteToMove ? 'P' : 'p';
        }
    }
    const int count = static_cast<int>(random.below(12));
    for (int i = 0; i < count; ++i) {
        const int square = empty();
        const char piece = pieces[random.below(10)];
        if ((piece == 'P' || piece == 'p') && (square < 8 || square >= 56)) continue;
        board[square] = piece;
    }
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int run = 0;
        for (int file = 0; file < 8; ++file) {
            const char c = board[rank * 8 + file];
            if (c == '1') {
                ++run;
                continue;
            }
            if (run != 0) fen += static_cast<char>('0' + run);
            run = 0;
            fen += c;
        }
        if (run != 0) fen += static_cast<char>('0' + run);
        if (rank != 0) fen += '/';
    }
    const bool white = random.below(2) == 0;
    fen += white ? " w " : " b ";
    std::string rights;
    if (board[4] == 'K' && board[7] == 'R') rights += 'K';
    if (board[4] == 'K' && board[0] == 'R') rights += 'Q';
    if (board[60] == 'k' && board[63] == 'r') rights += 'k';
    if (board[60] == 'k' && board[56] == 'r') rights += 'q';
    fen += rights.empty() ? "-" : rights;
    // An en-passant target behind a pawn of the side not to move that could have just stepped.
    std::string target = "-";
    const int file = static_cast<int>(random.below(8));
    const int pawnSquare = white ? 32 + file : 24 + file;
    const int passed = white ? 40 + file : 16 + file;
    const int origin = white ? 48 + file : 8 + file;
    if (board[pawnSquare] == (white ? 'p' : 'P') && board[passed] == '1' && board[origin] == '1')
        target = std::string{static_cast<char>('a' + file), white ? '6' : '3'};
    fen += " " + target + " " + std::to_string(random.below(100)) + " " +
           std::to_string(1 + random.below(80));
    Game probe;
    try {
        probe.setFen(fen);
    } catch (const std::invalid_argument&) {
        return "";
    }
    return fen;
}

}  // namespace

int main(int argc, char** argv) {
    const long positions = argc > 1 ? std::atol(argv[1]) : 250000;
    Random random{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1};
    if (positions <= 0 || random.state == 0) {
        std::fprintf(stderr, "usage: legal_play_digest [POSITIONS [SEED]]\n");
        return 2;
    }
    long written = 0;
    Game game;
    while (written < positions) {
        // A ply of the running game, a new game when it ends; every other line a random board.
        if (written % 2 == 0) {
            const Game::MoveList legal = game.legalMoves();
            if (legal.empty() || game.status() != Game::Status::IN_PLAY ||
                game.getMoves().size() > 150) {
                game = Game();
                continue;
            }
            std::puts(describe(game, random).c_str());
            game.playMove(legal[static_cast<int>(random.below(legal.size()))].text);
        } else {
            const std::string fen = randomBoard(random);
            if (fen.empty()) continue;
            Game board;
            board.setFen(fen);
            std::puts(describe(board, random).c_str());
        }
        ++written;
    }
    return 0;
}
