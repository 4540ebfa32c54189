// The position key: the published Polyglot keys, kept move by move as well as set by setFen;
// the en-passant file that the key counts and repetition does not; and the bitboards and keys
// staying in step with the letters through every call that changes the position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

struct PublishedKey {
    const char* move;  // the move that leads to the position, from the one above
    const char* fen;
    std::uint64_t key;
};

// The keys published with the Polyglot numbers, and the moves that lead from each position to
// the next (the second game starts again from the starting position).
const std::vector<PublishedKey> kFirstGame = {
    {nullptr, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9cULL},
    {"E2-E4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823c9b50fd114196ULL},
    {"D7-D5", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2",
     0x0756b94461c50fb0ULL},
    {"E4-E5", "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662fafb965db29d4ULL},
    {"F7-F5", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
     0x22a48b5a8e47ff78ULL},
    {"E1-E2", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3", 0x652a607ca3f242c1ULL},
    {"E8-F7", "rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4", 0x00fdd303c946bdd9ULL},
};
const std::vector<PublishedKey> kSecondGame = {
    {nullptr, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9cULL},
    {"A2-A4", nullptr, 0},
    {"B7-B5", nullptr, 0},
    {"H2-H4", nullptr, 0},
    {"B5-B4", nullptr, 0},
    {"C2-C4", "rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3",
     0x3c8123ea7b067637ULL},
    {"B4-C3", nullptr, 0},
    {"A1-A3", "rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4",
     0x5c3f9b829b279560ULL},
};

TEST(PolyglotKey, IsThePublishedKeyOfEachPositionSetByFen) {
    for (const auto* game : {&kFirstGame, &kSecondGame})
        for (const PublishedKey& p : *game) {
            if (p.fen == nullptr) continue;
            SCOPED_TRACE(p.fen);
            Game g;
            g.setFen(p.fen);
            EXPECT_EQ(g.getKey(), p.key);
        }
}

// The key is kept move by move: it must come out as setFen would set it, also after an undo.
TEST(PolyglotKey, IsKeptThroughMovesAndUndo) {
    for (const auto* game : {&kFirstGame, &kSecondGame}) {
        Game g;
        for (const PublishedKey& p : *game) {
            if (p.move == nullptr) continue;
            SCOPED_TRACE(p.move);
            const std::uint64_t before = g.getKey();
            g.playMove(p.move);
            if (p.fen != nullptr) {
                EXPECT_EQ(g.getKey(), p.key);
            }
            g.undoLastMove();
            EXPECT_EQ(g.getKey(), before);
            g.playMove(p.move);
        }
    }
}

// After E2-E4 the pawn on D4 stands beside the pawn that stepped, so the Polyglot key counts
// the e-file; but taking en passant would open the fourth rank to the rook on H4 and expose the
// king on A4, so repetition treats the position as the same as without the target.
TEST(PolyglotKey, CountsAnEnPassantFileThatRepetitionDoesNot) {
    Game game;
    game.setFen("8/8/8/8/k2p3R/8/4P3/4K3 w - - 0 1");
    game.playMove("E2-E4");
    Game withoutTarget;
    withoutTarget.setFen("8/8/8/8/k2pP2R/8/8/4K3 b - - 0 1");
    EXPECT_NE(game.getKey(), withoutTarget.getKey());

    const std::vector<const char*> shuffle = {"A4-A5", "E1-F1", "A5-A4", "F1-E1"};
    for (const char* move : shuffle)
        game.playMove(move);
    EXPECT_EQ(game.status(), Game::Status::IN_PLAY);
    for (const char* move : shuffle)
        game.playMove(move);
    EXPECT_EQ(game.status(), Game::Status::THREEFOLD_REPETITION);
}

// Every call that changes the position keeps the bitboards and keys in step with the letters,
// whatever the records describe: stateInStep recounts them.
TEST(PositionState, StaysInStepThroughEveryChange) {
    Game game;
    EXPECT_TRUE(game.stateInStep());
    game.playMove("E2-E4");
    game.playMove("D7-D5");
    game.playMove("E4-E5");
    game.playMove("F7-F5");
    game.playMove("E5-F6");  // en passant
    EXPECT_TRUE(game.stateInStep());
    game.undoLastMove();
    EXPECT_TRUE(game.stateInStep());

    game.changeTurns();
    EXPECT_TRUE(game.stateInStep());
    game.changeTurns();

    // A move no rule allows: a knight onto its own pawn, with a promotion record on top.
    std::string text = "G1-F2";
    game.logMove(text);
    Chess::EnPassant noEnPassant{};
    Chess::Castling noCastling{};
    Chess::Promotion promotion{true, 'N', 'Q'};
    game.movePiece({0, 6}, {1, 5}, &noEnPassant, &noCastling, &promotion);
    EXPECT_TRUE(game.stateInStep());
    game.undoLastMove();
    EXPECT_TRUE(game.stateInStep());

    // Letters that are no pieces count as empty squares.
    char board[8][8];
    for (auto& row : board)
        for (char& square : row)
            square = '.';
    board[0][4] = 'K';
    board[7][4] = 'k';
    board[3][3] = 'x';
    game.setBoard(board);
    EXPECT_TRUE(game.stateInStep());

    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    game.playMove("E1-G1");
    EXPECT_TRUE(game.stateInStep());
    EXPECT_EQ(game.getKey(), [] {
        Game fresh;
        fresh.setFen("r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1");
        return fresh.getKey();
    }());
}

// Repetition keeps only the positions it can still read, in a fixed ring: positions come and go
// through many more plies than it holds, and it still counts exactly. Each cycle a pawn steps
// out and back (movePiece does not judge), which starts the count of reversible plies again.
TEST(RepetitionHistory, CountsRightAfterManyMorePliesThanItKeeps) {
    Game game;
    Chess::EnPassant noEnPassant{};
    Chess::Castling noCastling{};
    Chess::Promotion noPromotion{};
    const auto move = [&](Chess::Position from, Chess::Position to) {
        game.movePiece(from, to, &noEnPassant, &noCastling, &noPromotion);
    };
    const auto knights = [&] {
        move({0, 6}, {2, 5});
        move({7, 6}, {5, 5});
        move({2, 5}, {0, 6});
        move({5, 5}, {7, 6});
    };
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        move({1, 0}, {2, 0});  // a pawn move: nothing before it can recur
        move({6, 0}, {5, 0});
        knights();
        ASSERT_EQ(game.status(), Game::Status::IN_PLAY);
        knights();
        ASSERT_EQ(game.status(), Game::Status::THREEFOLD_REPETITION);
        move({2, 0}, {1, 0});
        move({5, 0}, {6, 0});
        ASSERT_EQ(game.status(), Game::Status::IN_PLAY);
    }
}

}  // namespace
