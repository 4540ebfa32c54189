// Faults the fuzz targets found, replayed as plain call sequences. Each test plays one move
// the way a front end does (logMove, then movePiece), takes it back with undoLastMove, and
// expects the whole state from before the move.

#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "game.h"
#include "game_state.h"

namespace {

using Position = Chess::Position;
using chess_test::GameState;
using chess_test::kNoCastling;
using chess_test::kNoEnPassant;
using chess_test::kNoPromotion;
using chess_test::playLogged;
using chess_test::Ranks;
using chess_test::setRanks;
using chess_test::stateOf;

struct MoveCase {
    const char* name;
    Ranks ranks;
    std::string text;
    Position from;
    Position to;
    Chess::EnPassant enPassant;
    Chess::Castling castling;
    Chess::Promotion promotion;
};

void playAndTakeBack(const MoveCase& c) {
    SCOPED_TRACE(c.name);
    Game game;
    setRanks(game, c.ranks);
    const GameState before = stateOf(game);
    playLogged(game, c.text, c.from, c.to, c.enPassant, c.castling, c.promotion);
    ASSERT_TRUE(game.undoIsPossible());
    game.undoLastMove();
    EXPECT_EQ(stateOf(game), before);
    EXPECT_FALSE(game.isFinished());
}

// fuzz/reproducers/moves_fuzz/promotion-before: the undo puts the record's `before` on the
// origin instead of the letter that moved, so a record whose `before` was left unset (or
// names another letter) turns the pawn into that letter.
TEST(FuzzRegression, UndoOfPromotionPutsBackTheLetterThatMoved) {
    const MoveCase cases[] = {
        {"before left zero",
         {"       k", "    P   ", "        ", "        ", "        ", "        ", "        ",
          "    K   "},
         "E7-E8=Q",
         {6, 4},
         {7, 4},
         kNoEnPassant,
         kNoCastling,
         {true, '\0', 'Q'}},
        {"before names a black pawn",
         {"   r   k", "    P   ", "        ", "        ", "        ", "        ", "        ",
          "    K   "},
         "E7-D8=N",
         {6, 4},
         {7, 3},
         kNoEnPassant,
         kNoCastling,
         {true, 'p', 'N'}},
    };
    for (const MoveCase& c : cases)
        playAndTakeBack(c);
}

// fuzz/reproducers/moves_fuzz/castling-overlap: a rook square that is also one of the king's
// squares (as in the castlings of Chess960) is overwritten during the move or its undo.
TEST(FuzzRegression, UndoOfCastlingWhoseRookSharesAKingSquare) {
    const MoveCase cases[] = {
        {"rook lands on the king's origin (king F1-G1, rook H1-F1)",
         {"    k   ", "        ", "        ", "        ", "        ", "        ", "        ",
          "     K R"},
         "F1-G1",
         {0, 5},
         {0, 6},
         kNoEnPassant,
         {true, {0, 7}, {0, 5}},
         kNoPromotion},
        {"rook starts on the king's destination (king B1-C1, rook C1-D1)",
         {"    k   ", "        ", "        ", "        ", "        ", "        ", "        ",
          " KR     "},
         "B1-C1",
         {0, 1},
         {0, 2},
         kNoEnPassant,
         {true, {0, 2}, {0, 3}},
         kNoPromotion},
    };
    for (const MoveCase& c : cases)
        playAndTakeBack(c);
}

// fuzz/reproducers/moves_fuzz/rook-lands-on-piece: the rook's landing square is overwritten
// without being saved, so the piece that stood there is gone after the undo.
TEST(FuzzRegression, UndoOfCastlingOntoAnOccupiedSquare) {
    const MoveCase c{"bishop on F1 under the rook (king E1-G1, rook H1-F1)",
                     {"    k   ", "        ", "        ", "        ", "        ", "        ",
                      "        ", "    KB R"},
                     "E1-G1",
                     {0, 4},
                     {0, 6},
                     kNoEnPassant,
                     {true, {0, 7}, {0, 5}},
                     kNoPromotion};
    playAndTakeBack(c);
}

// fuzz/reproducers/moves_fuzz/nul-letters: a square holding the character 0, which is no
// piece, is taken all the same (the board takes any letter), and a promotion may name 0 as its
// new piece. The move's record must not read 0 as "nothing taken" or "no promotion": both
// undoLastMove and takeBack must put the taken letter's list back.
TEST(FuzzRegression, TakingBackAMoveWhoseLettersAreZero) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "takeBack" : "undoLastMove");
        Game game;
        chess_test::placePieces(game, {"KE1", "kE8", "PB2", std::string("\0A1", 3)});
        const GameState before = stateOf(game);
        const Chess::EnPassant enPassant{true, {0, 0}};
        const Chess::Promotion promotion{true, 'P', '\0'};
        playLogged(game, "B2-A1=Q", {1, 1}, {0, 0}, enPassant, kNoCastling, promotion);
        ASSERT_EQ(game.getBlackCaptured().size() + game.getWhiteCaptured().size(), 1u);
        EXPECT_TRUE(game.getUndo().capturedLastMove);
        EXPECT_TRUE(game.getUndo().promotion.applied);
        EXPECT_TRUE(game.history()[0].promotion.applied);
        if (deep)
            EXPECT_TRUE(game.takeBack());
        else
            game.undoLastMove();
        EXPECT_EQ(stateOf(game), before);
    }
}

}  // namespace
