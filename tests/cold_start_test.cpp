// A move played on a board before anything has asked for the generator's tables, which are
// built on first use. Alone in its program, so that nothing has built them before it runs:
// threads that replay games play their first moves this way while another thread builds them.
#include <gtest/gtest.h>

#include "engine/game.h"
#include "engine/movegen.h"

namespace {

namespace mg = chess_movegen;

TEST(ColdStart, MoveKeepsTheRightsItDoesNotTouch) {
    const Game start;
    const unsigned all =
        mg::WHITE_KING_SIDE | mg::WHITE_QUEEN_SIDE | mg::BLACK_KING_SIDE | mg::BLACK_QUEEN_SIDE;
    mg::Board board;
    board.load(start.getBoard(), Chess::WHITE, all, -1);
    board.play(mg::Move{mg::squareOf(1, 4), mg::squareOf(3, 4), mg::DOUBLE_STEP, 0});  // e2-e4
    EXPECT_EQ(board.castling, all);
    board.play(mg::Move{mg::squareOf(6, 4), mg::squareOf(4, 4), mg::DOUBLE_STEP, 0});  // e7-e5
    board.play(mg::Move{mg::squareOf(0, 4), mg::squareOf(1, 4), mg::NORMAL, 0});       // Ke2
    EXPECT_EQ(board.castling, mg::BLACK_KING_SIDE | mg::BLACK_QUEEN_SIDE);
}

}  // namespace
