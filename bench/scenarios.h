/*
 * Builds complete boards from short piece lists and pairs each with the answer expected of the
 * checkmate verdict. The table is filled on the first call to its accessor and handed out by
 * reference, so callers share one read-only copy.
 */
#pragma once

// The twelve positions of the checkmates runner, white to move, with their verdicts.

#include <initializer_list>

#include "check_positions.h"

namespace bench {

struct Scenario {
    const char* name;
    Board board;
    bool checkmate;
};

// Pieces written as letter, file, rank ("qB4").
inline Board boardOf(std::initializer_list<const char*> pieces) {
    Board board;
    for (auto& row : board.squares)
        for (char& square : row)
            square = ' ';
    // "qB4" goes to row '4' - '1' = 3, column 'B' - 'A' = 1. Files must be A to H in upper case
    // and ranks 1 to 8, as neither is checked here.
    for (const char* piece : pieces)
        board.squares[piece[2] - '1'][piece[1] - 'A'] = piece[0];
    return board;
}

// Returning a reference to the array keeps its length in the type, so a range-for works on the
// result.
inline const Scenario (&scenarios())[12] {
    static const Scenario all[12] = {
        {"checkmate_black_queen_rook", boardOf({"KA4", "qB4", "rB7", "kH1"}), true},
        {"checkmate_black_queen_bishop", boardOf({"KA4", "qB4", "bC5", "kH1"}), true},
        {"checkmate_black_queen_pawn", boardOf({"KA4", "qB4", "pC5", "kH1"}), true},
        {"checkmate_black_queen_king", boardOf({"KA4", "qB4", "kC4"}), true},
        {"checkmate_black_queen_knight", boardOf({"KA4", "qB4", "nC6"}), true},
        {"checkmate_black_queen_rooks", boardOf({"KA4", "rB4", "nC6", "rA7"}), true},
        {"checkmate_black_pawns", boardOf({"KA4", "rB1", "rD3", "pB5", "pB6", "nC6"}), true},
        {"checkmate_black_kings_protects", boardOf({"KA8", "rH8", "kA6"}), true},
        {"no_checkmate_king_can_take", boardOf({"KA4", "qB4", "rD3"}), false},
        {"no_checkmate_rook_can_take", boardOf({"KA4", "RB8", "qB4", "rD4"}), false},
        {"no_checkmate_pawn_can_take", boardOf({"KA4", "PA3", "qB4", "rD4"}), false},
        {"no_checkmate_knight_can_take", boardOf({"KA4", "NC6", "qB4", "rD4"}), false},
    };
    return all;
}

}  // namespace bench
