// The whole state of a game as its public accessors show it, for suites that check that a call
// changed nothing or that an undo brought everything back; and a turn played the way a front
// end plays it.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/game.h"

namespace chess_test {

// White king side, white queen side, black king side, black queen side.
using Rights = std::array<bool, 4>;

inline Rights rightsOf(const Game& game) {
    return {game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE),
            game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE),
            game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK),
            game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK)};
}

// The move log row by row: white's move and black's reply.
using Rows = std::vector<std::pair<std::string, std::string>>;

inline Rows rowsOf(const Game& game) {
    Rows rows;
    rows.reserve(game.getMoves().size());
    for (const Game::Round& round : game.getMoves())
        rows.emplace_back(round.whiteMove, round.blackMove);
    return rows;
}

// Everything a move and its undo may touch. The board is kept as drawn ranks so that a failed
// comparison prints a readable diagram; the FEN adds the en-passant target and both counters.
struct GameState {
    std::array<std::string, 8> ranks;  // rank 8 first, '.' for an empty square
    std::string whiteCaptured;
    std::string blackCaptured;
    Rights rights;
    int turn;
    bool finished;
    Rows moves;
    std::string fen;
};

inline GameState stateOf(const Game& game) {
    GameState state;
    for (int row = 7; row >= 0; --row) {
        std::string& rank = state.ranks[static_cast<std::size_t>(7 - row)];
        for (int column = 0; column < 8; ++column) {
            const char piece = game.getBoard()[row][column];
            rank += piece == ' ' ? '.' : piece;
        }
    }
    state.whiteCaptured.assign(game.getWhiteCaptured().begin(), game.getWhiteCaptured().end());
    state.blackCaptured.assign(game.getBlackCaptured().begin(), game.getBlackCaptured().end());
    state.rights = rightsOf(game);
    state.turn = game.getCurrentTurn();
    state.finished = game.isFinished();
    state.moves = rowsOf(game);
    state.fen = game.getFen();
    return state;
}

inline bool operator==(const GameState& a, const GameState& b) {
    return a.ranks == b.ranks && a.whiteCaptured == b.whiteCaptured &&
           a.blackCaptured == b.blackCaptured && a.rights == b.rights && a.turn == b.turn &&
           a.finished == b.finished && a.moves == b.moves && a.fen == b.fen;
}

inline bool operator!=(const GameState& a, const GameState& b) {
    return !(a == b);
}

// The board as a diagram, then one line for each other part, so that two states printed one
// above the other by a failed EXPECT_EQ can be compared line by line.
inline std::ostream& operator<<(std::ostream& os, const GameState& state) {
    for (std::size_t i = 0; i < state.ranks.size(); ++i)
        os << "\n  " << 8 - i << ' ' << state.ranks[i];
    os << "\n  captured: white \"" << state.whiteCaptured << "\", black \"" << state.blackCaptured
       << '"';
    const char letters[] = "KQkq";
    os << "\n  rights: ";
    for (std::size_t i = 0; i < state.rights.size(); ++i)
        os << (state.rights[i] ? letters[i] : '-');
    os << "\n  to move: ";
    if (state.turn == Chess::WHITE)
        os << "white";
    else if (state.turn == Chess::BLACK)
        os << "black";
    else
        os << state.turn;
    os << "\n  finished: " << (state.finished ? "true" : "false");
    os << "\n  log:";
    for (const auto& round : state.moves)
        os << " [\"" << round.first << "\" \"" << round.second << "\"]";
    return os << "\n  fen: \"" << state.fen << "\"\n";
}

// The records of a move that is neither an en-passant capture, a castling nor a promotion.
constexpr Chess::EnPassant kNoEnPassant{};
constexpr Chess::Castling kNoCastling{};
constexpr Chess::Promotion kNoPromotion{};

// One turn as a front end plays it: the text is logged while the mover is still to move, then
// the move is made with its records. Returns the text as the log keeps it.
inline std::string playLogged(Game& game, std::string text, Chess::Position from,
                              Chess::Position to, const Chess::EnPassant& enPassant = kNoEnPassant,
                              const Chess::Castling& castling = kNoCastling,
                              const Chess::Promotion& promotion = kNoPromotion) {
    game.logMove(text);
    game.movePiece(from, to, &enPassant, &castling, &promotion);
    return text;
}

inline std::string playLogged(Game& game, const Game::Move& move) {
    return playLogged(game, move.text, move.from, move.to, move.enPassant, move.castling,
                      move.promotion);
}

// Plays `plies` moves by playMove from the start position or any position reached so: each
// side's king's knight to and fro, so a log of any length is quick to make.
inline void shuffleKnights(Game& game, int plies) {
    for (int ply = 0; ply < plies; ++ply) {
        const bool white = game.getCurrentTurn() == Chess::WHITE;
        const bool home = game.getPieceAtPosition(white ? 0 : 7, 6) != ' ';
        game.playMove(white ? (home ? "G1-F3" : "F3-G1") : (home ? "G8-F6" : "F6-G8"));
    }
}

// Whether two move records are the same move: squares, text and the records that apply.
inline bool sameRecord(const Game::Move& a, const Game::Move& b) {
    return a.from == b.from && a.to == b.to && std::string(a.text) == b.text &&
           a.enPassant.applied == b.enPassant.applied &&
           (!a.enPassant.applied || a.enPassant.pawnCaptured == b.enPassant.pawnCaptured) &&
           a.castling.applied == b.castling.applied &&
           (!a.castling.applied || (a.castling.rookBefore == b.castling.rookBefore &&
                                    a.castling.rookAfter == b.castling.rookAfter)) &&
           a.promotion.applied == b.promotion.applied &&
           (!a.promotion.applied ||
            (a.promotion.before == b.promotion.before && a.promotion.after == b.promotion.after));
}

}  // namespace chess_test
