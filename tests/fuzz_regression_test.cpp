// Faults the fuzz targets found, replayed as plain call sequences. Each test plays one move
// the way a front end does (logMove, then movePiece), takes it back with undoLastMove, and
// expects the whole state from before the move.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game.h"

namespace {

using Position = Chess::Position;

// A position written as eight ranks, rank 8 first, as a board diagram reads.
void setRanks(Game& game, const char* const (&ranks)[8]) {
    char board[8][8];
    for (int row = 0; row < 8; ++row)
        std::memcpy(board[row], ranks[7 - row], 8);
    game.setBoard(board);
}

// Everything an undo must bring back, in a form whose differences GoogleTest prints plainly.
struct State {
    std::vector<std::string> ranks;  // rank 8 first
    std::string whiteCaptured;
    std::string blackCaptured;
    std::string rights;  // white king side, white queen side, black king side, black queen side
    int turn;
    std::vector<std::string> log;
};

State stateOf(const Game& game) {
    State s;
    for (int row = 7; row >= 0; --row)
        s.ranks.emplace_back(game.getBoard()[row], 8);
    s.whiteCaptured.assign(game.getWhiteCaptured().begin(), game.getWhiteCaptured().end());
    s.blackCaptured.assign(game.getBlackCaptured().begin(), game.getBlackCaptured().end());
    for (int color : {Chess::WHITE, Chess::BLACK})
        for (Chess::Side side : {Chess::KING_SIDE, Chess::QUEEN_SIDE})
            s.rights += game.castlingAllowed(side, color) ? '1' : '0';
    s.turn = game.getCurrentTurn();
    for (const Game::Round& round : game.getMoves()) {
        s.log.push_back(round.whiteMove);
        s.log.push_back(round.blackMove);
    }
    return s;
}

void expectSameState(const State& want, const State& got) {
    EXPECT_EQ(want.ranks, got.ranks);
    EXPECT_EQ(want.whiteCaptured, got.whiteCaptured);
    EXPECT_EQ(want.blackCaptured, got.blackCaptured);
    EXPECT_EQ(want.rights, got.rights);
    EXPECT_EQ(want.turn, got.turn);
    EXPECT_EQ(want.log, got.log);
}

struct MoveCase {
    const char* name;
    const char* ranks[8];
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
    const State before = stateOf(game);
    std::string text = c.text;
    game.logMove(text);
    game.movePiece(c.from, c.to, &c.enPassant, &c.castling, &c.promotion);
    ASSERT_TRUE(game.undoIsPossible());
    game.undoLastMove();
    expectSameState(before, stateOf(game));
    EXPECT_FALSE(game.isFinished());
}

constexpr Chess::EnPassant kNoEnPassant{};
constexpr Chess::Castling kNoCastling{};
constexpr Chess::Promotion kNoPromotion{};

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

}  // namespace
