// Positions as FEN: round trips, what setFen sets and clears, every class of bad input (with
// its message, and the game left as it was), and the counters and en-passant target that
// moves keep and undo restores.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/movegen.h"
#include "engine/san.h"
#include "game_state.h"

namespace {

// FEN is checked at two levels: through a Game, with setFen, getFen, moves and undo, and through
// the position value, with readFen, writeFen and FenWriter. Tables of cases fix exact texts and
// messages, while random games with fixed seeds play the same moves on both levels, or write the
// same position with both writers, and compare after the moves. Text is often read back into a
// second object, so that reader and writer check each other. The position that a new Game writes
// serves as a start and as the value that a refused read must leave alone.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// GoogleTest puts this name into the test's own name, so within one table the names must be unique
// and made of letters, digits and underscores. It works for a case type that has a name member.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The en-passant target is written, by default, only when a pawn can take there, legally: not
// after every two-square step, and not when the only pawn that could take is pinned.
TEST(GetFen, WritesTheEnPassantTargetWhenACaptureIsLegal) {
    // Here fen is also the text expected from AFTER_DOUBLE_STEP, and written is the one expected
    // from the default form.
    struct Case {
        const char* fen;
        const char* written;
    };
    // In the first position no black pawn stands beside e4, so e3 is dropped. In the second the
    // pawn on e5 can take on f6, so f6 stays. In the third, e5 takes d6 would lift both pawns off
    // the fifth rank at once and open the line from the rook on h5 to the king on a5, so the
    // capture is illegal and d6 is dropped.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"},
        {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", "8/8/8/K2pP2r/8/8/8/7k w - - 0 1"},
    };
    for (const Case& c : cases) {
        Game game;
        game.setFen(c.fen);
        EXPECT_EQ(game.getFen(), c.written);
        // The same game gives back the full target, which shows that the default form leaves it
        // out of the text only and the game still holds it.
        EXPECT_EQ(game.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP), c.fen);
    }
}

struct RoundTrip {
    const char* name;
    const char* fen;
};

class FenRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FenRoundTrip, ComesBackUnchanged) {
    Game game;
    game.setFen(GetParam().fen);
    // The default form would fail for the case with e3, where no black pawn can take and the field
    // would come out as "-".
    EXPECT_EQ(game.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP), GetParam().fen);
}

// The counters of the last case, 999999, are the highest the reader takes; one more is refused in
// the table of bad input below.
INSTANTIATE_TEST_SUITE_P(
    Positions, FenRoundTrip,
    testing::Values(
        RoundTrip{"Start", kStart},
        RoundTrip{"CastlingAndPins",
                  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"},
        RoundTrip{"RookAndPawns", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"},
        RoundTrip{"BlackRightsOnly",
                  "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"},
        RoundTrip{"WhiteRightsOnly", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8"},
        RoundTrip{"NoRights",
                  "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10"},
        RoundTrip{"BlackToMoveAfterTwoSquareStep",
                  "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
        RoundTrip{"WhiteToMoveCanTakeEnPassant",
                  "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"},
        RoundTrip{"MixedRights", "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 12 40"},
        RoundTrip{"LargestCounters", "8/8/8/4k3/8/8/8/4K3 b - - 999999 999999"}),
    caseName<RoundTrip>);

TEST(SetFen, SetsEveryFieldOfTheGame) {
    Game game;
    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R b Kq - 12 40");
    // The row comes first and counts from rank 1, then the column from the a-file: (0, 0) is a1,
    // (7, 4) is e8 and (3, 3) is d4, where an empty square reads as a space.
    EXPECT_EQ(game.getPieceAtPosition(0, 0), 'R');
    EXPECT_EQ(game.getPieceAtPosition(7, 4), 'k');
    EXPECT_EQ(game.getPieceAtPosition(3, 3), ' ');
    EXPECT_EQ(game.getCurrentTurn(), Chess::BLACK);
    // With "Kq" each colour has one right, on opposite wings, so a reader that mixed up colours or
    // wings would fail at least one of these four checks.
    EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE));
    EXPECT_FALSE(game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE));
    EXPECT_FALSE(game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK));
    EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK));
    EXPECT_EQ(game.getHalfmoveClock(), 12);
    EXPECT_EQ(game.getFullmoveNumber(), 40);
}

TEST(SetFen, StartsANewGame) {
    Game game;
    // The third move is a capture, so the move log, a captured list and the undo history all hold
    // something for setFen to clear.
    game.playMove("E2-E4");
    game.playMove("D7-D5");
    game.playMove("E4-D5");
    game.setFen(kStart);
    EXPECT_TRUE(game.getMoves().empty());
    EXPECT_TRUE(game.getWhiteCaptured().empty());
    EXPECT_TRUE(game.getBlackCaptured().empty());
    EXPECT_FALSE(game.undoIsPossible());
    EXPECT_FALSE(game.isFinished());
    EXPECT_EQ(game.getFen(), kStart);
}

TEST(GetFen, NewGameIsTheStartingPosition) {
    EXPECT_EQ(Game().getFen(), kStart);
}

// setBoard changes only the letters: the counters stay, and a right or target that no longer
// fits the board is left out, so that what getFen writes setFen always reads.
TEST(GetFen, AfterSetBoardWritesOnlyWhatFitsTheBoard) {
    Game game;
    game.setFen("r3k2r/8/8/8/4Pp2/8/8/R3K2R b KQkq e3 7 30");
    char board[8][8];
    // A space is the letter of an empty square; each one is set because a local array starts with
    // undefined contents.
    for (auto& row : board)
        for (char& square : row)
            square = ' ';
    board[0][4] = 'K';
    board[0][0] = 'R';  // the rook on H1 is gone
    board[7][4] = 'k';
    board[7][7] = 'r';  // the rook on A8 is gone
    board[3][4] = 'P';  // the pawn on F4 that could take en passant is gone, the target stays
    game.setBoard(board);
    // White keeps Q, with the king on e1 and a rook on a1, but K has lost its rook on h1; black
    // keeps k and loses q for want of a rook on a8. That turns KQkq into Qk. The target e3 still
    // fits, since black is to move, the white pawn is on e4, and e2 and e3 are empty.
    const std::string fen = game.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP);
    EXPECT_EQ(fen, "4k2r/8/8/8/4P3/8/8/R3K3 b Qk e3 7 30");
    EXPECT_EQ(game.getFen(), "4k2r/8/8/8/4P3/8/8/R3K3 b Qk - 7 30");    // no pawn can take there
    EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE));  // setBoard kept the flag
    Game copy;
    // The strict reader refuses a right without its king and rook, so this call would throw if a
    // stale one had been written.
    copy.setFen(fen);
    EXPECT_EQ(copy.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP), fen);
}

struct BadFen {
    const char* name;
    const char* fen;
    const char* message;
};

class SetFenRejects : public testing::TestWithParam<BadFen> {};

// The game has a log, a captured pawn and a move to take back; a rejected text touches none.
TEST_P(SetFenRejects, WithAMessageAndLeavesTheGameAsItWas) {
    Game game;
    game.playMove("E2-E4");
    game.playMove("D7-D5");
    game.playMove("E4-D5");
    // The state is taken before the bad text goes in, so that the comparison after the catch
    // covers a reader that changed the game and then threw.
    const chess_test::GameState before = chess_test::stateOf(game);

    try {
        game.setFen(GetParam().fen);
        FAIL() << "accepted " << GetParam().fen;
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }

    EXPECT_EQ(chess_test::stateOf(game), before);
    // Undoing without a move to take back would tell nothing, so this stops the test first. The
    // undo then shows that the history still works: both pawns return to e4 and d5, and the move
    // number is 2.
    ASSERT_TRUE(game.undoIsPossible());
    game.undoLastMove();
    EXPECT_EQ(game.getFen(), "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}

// The order of the checks shows in the messages. An empty text has no separator and counts as one
// field. Two spaces in a row make seven fields, so the count is reported, while the text with a
// leading space has exactly six and gets as far as the complaint about an empty field. Rank "4P4"
// adds up to 4 + 1 + 4 = 9 squares. "08" would add up to 8, but the zero itself is refused. In
// "KQq" both white rights fit, so the message names q, whose king is on d8.
INSTANTIATE_TEST_SUITE_P(
    Classes, SetFenRejects,
    testing::Values(
        BadFen{"Empty", "",
               "invalid FEN \"\": 1 fields, expected 6 separated by single spaces (board, side to "
               "move, castling, en passant, halfmove clock, fullmove number)"},
        BadFen{"FiveFields", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0",
               "invalid FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQK\"...: 5 fields, "
               "expected 6 separated by single spaces (board, side to move, castling, en "
               "passant, halfmove clock, fullmove number)"},
        BadFen{"TwoSpaces", "8/8/8/4k3/8/8/8/4K3 w  - - 0 1",
               "invalid FEN \"8/8/8/4k3/8/8/8/4K3 w  - - 0 1\": 7 fields, expected 6 separated "
               "by single spaces (board, side to move, castling, en passant, halfmove clock, "
               "fullmove number)"},
        BadFen{"LeadingSpace", " 8/8/8/4k3/8/8/8/4K3 w - 0 1",
               "invalid FEN \" 8/8/8/4k3/8/8/8/4K3 w - 0 1\": an empty field; fields are "
               "separated by single spaces"},
        BadFen{"SevenRanks", "8/8/8/4k3/8/8/4K3 w - - 0 1",
               "invalid FEN board field \"8/8/8/4k3/8/8/4K3\": 7 ranks, expected 8 separated by "
               "\"/\""},
        BadFen{"RankOfNineSquares", "rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 8 \"rnbqkbnrr\" has 9 squares, expected 8"},
        BadFen{"RankOfSevenSquares", "rnbqkbnr/pppppppp/8/8/8/7/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 3 \"7\" has 7 squares, expected 8"},
        BadFen{"CountsPastTheEdge", "rnbqkbnr/pppppppp/8/8/4P4/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 4 \"4P4\" has 9 squares, expected 8"},
        BadFen{"UnknownLetter", "rnbqkbnr/pppppppp/8/3X4/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 5 \"3X4\" holds 'X', which is neither a piece "
               "letter (KQRBNP, kqrbnp) nor a count of empty squares from 1 to 8"},
        BadFen{"CountOfZero", "rnbqkbnr/pppppppp/8/08/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 5 \"08\" holds '0', which is neither a piece "
               "letter (KQRBNP, kqrbnp) nor a count of empty squares from 1 to 8"},
        BadFen{"TwoCountsInARow", "rnbqkbnr/pppppppp/8/44/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
               "invalid FEN board field: rank 5 \"44\" has two counts of empty squares in a row"},
        BadFen{"NoWhiteKing", "4k3/8/8/8/8/8/8/8 w - - 0 1",
               "invalid FEN board field \"4k3/8/8/8/8/8/8/8\": 0 white kings, expected 1"},
        BadFen{"TwoBlackKings", "3kk3/8/8/8/8/8/8/4K3 w - - 0 1",
               "invalid FEN board field \"3kk3/8/8/8/8/8/8/4K3\": 2 black kings, expected 1"},
        BadFen{"PawnOnRankOne", "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",
               "invalid FEN board field: rank 1 \"P3K3\" has a pawn, which cannot stand on rank "
               "1 or 8"},
        BadFen{"BadSide", "8/8/8/4k3/8/8/8/4K3 W - - 0 1",
               "invalid FEN side to move field \"W\": expected \"w\" or \"b\""},
        BadFen{"SideNotToMoveInCheck", "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",
               "invalid FEN side to move field \"w\": the black king is in check while white is "
               "to move"},
        BadFen{"CastlingLetter", "r3k2r/8/8/8/8/8/8/R3K2R w KQkx - 0 1",
               "invalid FEN castling field \"KQkx\": expected \"-\" or some of \"KQkq\", in that "
               "order, each at most once"},
        BadFen{"CastlingOrder", "r3k2r/8/8/8/8/8/8/R3K2R w kK - 0 1",
               "invalid FEN castling field \"kK\": expected \"-\" or some of \"KQkq\", in that "
               "order, each at most once"},
        BadFen{"CastlingTwice", "r3k2r/8/8/8/8/8/8/R3K2R w KK - 0 1",
               "invalid FEN castling field \"KK\": expected \"-\" or some of \"KQkq\", in that "
               "order, each at most once"},
        BadFen{"CastlingWithoutTheRook", "r3k2r/8/8/8/8/8/8/R3K3 w KQkq - 0 1",
               "invalid FEN castling field \"KQkq\": the right 'K' needs the white king on e1 "
               "and a white rook on h1"},
        BadFen{"CastlingWithTheKingAway", "r2k3r/8/8/8/8/8/8/R3K2R w KQq - 0 1",
               "invalid FEN castling field \"KQq\": the right 'q' needs the black king on e8 and "
               "a black rook on a8"},
        BadFen{"EnPassantNotASquare", "4k3/8/8/3pP3/8/8/8/4K3 w - D6 0 1",
               "invalid FEN en passant field \"D6\": expected \"-\" or a square such as \"e6\""},
        BadFen{"EnPassantWrongRank", "4k3/8/8/8/3pP3/8/8/4K3 w - e3 0 1",
               "invalid FEN en passant field \"e3\": with white to move the target lies on rank "
               "6"},
        BadFen{"EnPassantWithoutThePawn", "4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1",
               "invalid FEN en passant field \"d6\": needs a black pawn on d5 that has just "
               "stepped from d7, with d6 and d7 empty"},
        BadFen{"EnPassantFromAnOccupiedSquare", "4k3/3p4/8/3pP3/8/8/8/4K3 w - d6 0 1",
               "invalid FEN en passant field \"d6\": needs a black pawn on d5 that has just "
               "stepped from d7, with d6 and d7 empty"},
        BadFen{"HalfmoveNegative", "8/8/8/4k3/8/8/8/4K3 w - - -1 1",
               "invalid FEN halfmove clock field \"-1\": expected a whole number from 0 to "
               "999999, without sign or leading zeros"},
        BadFen{"HalfmoveLeadingZero", "8/8/8/4k3/8/8/8/4K3 w - - 01 1",
               "invalid FEN halfmove clock field \"01\": expected a whole number from 0 to "
               "999999, without sign or leading zeros"},
        BadFen{"HalfmoveTooLarge", "8/8/8/4k3/8/8/8/4K3 w - - 1000000 1",
               "invalid FEN halfmove clock field \"1000000\": expected a whole number from 0 to "
               "999999, without sign or leading zeros"},
        BadFen{"HalfmoveNotANumber", "8/8/8/4k3/8/8/8/4K3 w - - x 1",
               "invalid FEN halfmove clock field \"x\": expected a whole number from 0 to "
               "999999, without sign or leading zeros"},
        BadFen{"FullmoveZero", "8/8/8/4k3/8/8/8/4K3 w - - 0 0",
               "invalid FEN fullmove number field \"0\": expected a whole number from 1 to "
               "999999, without sign or leading zeros"}),
    caseName<BadFen>);

// Each move keeps the en-passant target, the halfmove clock and the fullmove number, and its
// undo puts back what stood before.
struct Step {
    const char* move;
    // This is the default form of getFen, so a two-square step shows a target only if it can be
    // taken legally.
    const char* fenAfter;
};

TEST(MovesKeepTheCounters, AndUndoRestoresThem) {
    // The steps cover the ways the counters move. G8-F6 is a quiet black move, so the clock goes
    // to 1 and the move number to 2. F6-E4 captures and sets the clock back to 0. H1-G1 moves the
    // rook and costs white the K. D7-D5 is a two-square step, but no white pawn stands on the
    // fifth rank to take it, so the field stays "-".
    const std::vector<Step> steps = {
        {"E2-E4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"G8-F6", "rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 1 2"},
        {"G1-F3", "rnbqkb1r/pppppppp/5n2/8/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 2"},
        {"F6-E4", "rnbqkb1r/pppppppp/8/8/4n3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3"},
        {"H1-G1", "rnbqkb1r/pppppppp/8/8/4n3/5N2/PPPP1PPP/RNBQKBR1 b Qkq - 1 3"},
        {"D7-D5", "rnbqkb1r/ppp1pppp/8/3p4/4n3/5N2/PPPP1PPP/RNBQKBR1 w Qkq - 0 4"},
    };
    Game game;
    std::string before = game.getFen();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.move);
        game.playMove(step.move);
        EXPECT_EQ(game.getFen(), step.fenAfter);
        game.undoLastMove();
        EXPECT_EQ(game.getFen(), before);
        // The move is played again after its undo, both to carry the game on to the next step and
        // to show that the undone position can be played from.
        game.playMove(step.move);
        before = game.getFen();
    }
}

}  // namespace

TEST(GetFen, CountersStopAtTheLargestAFenCarries) {
    // A position reached by play always reads back, however long the game has run.
    Game game;
    // Both counters start at the limit. The white king move would raise the clock, and the black
    // one would raise the clock and the move number, so each of them has to stop at 999999.
    game.setFen("k7/8/8/8/8/8/1Q6/7K w - - 999999 999999");
    game.playMove("H1-G2");
    game.playMove("A8-A7");
    const std::string fen = game.getFen();
    EXPECT_EQ(fen, "8/k7/8/8/8/8/1Q4K1/8 w - - 999999 999999");
    Game again;
    EXPECT_NO_THROW(again.setFen(fen));
    game.undoLastMove();
    // An undo that counted down by one would give 999998 here; the value from before the move has
    // to come back.
    EXPECT_EQ(game.getHalfmoveClock(), Game::MAX_COUNTER);
    EXPECT_EQ(game.getFullmoveNumber(), Game::MAX_COUNTER);
}

namespace {

namespace mg = chess_movegen;

// The writer returns the length, and the string is built from it, so the buffer needs no
// terminating NUL. The flag chooses between the two forms that Game::EnPassantField names: true
// writes the target after every two-square step, false only when it can be taken.
std::string written(const mg::PositionValue& position, bool afterAnyDoubleStep) {
    char text[mg::kMaxFen];
    return std::string(text, mg::writeFen(position, text, afterAnyDoubleStep));
}

// The position value played move by move keeps what a game keeps: the same FEN (counters and
// en-passant target included) and the same key after every move of random games from
// positions with castling, en passant and promotion to come; its FEN reads back to an equal
// value, key and all.
TEST(PositionValue, PlayKeepsTheFenAndTheKeyAGameKeeps) {
    // The last start has a pawn of each colour one step from promotion, and counters that are not
    // 0 and 1, so a reader or player that reset them would show.
    const char* const starts[] = {
        kStart,
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "8/2P5/8/8/8/8/5p2/K6k w - - 12 40",
    };
    // The standard fixes the output of mt19937 for a given seed, and a plain remainder is used to
    // pick the move, so a failure comes back with the same games on a later run.
    std::mt19937 random(20261225);
    for (const char* start : starts) {
        for (int game = 0; game < 20; ++game) {
            Game played;
            played.setFen(start);
            mg::PositionValue value;
            mg::readFen(start, mg::FenForm::STRICT, &value);
            for (int ply = 0; ply < 150; ++ply) {
                mg::Move moves[mg::MAX_MOVES];
                const int count = mg::generate(value.board, moves);
                // Mate or stalemate ends the game here, and the check also keeps the remainder
                // below from dividing by zero.
                if (count == 0) break;
                const mg::Move move = moves[random() % static_cast<unsigned>(count)];
                char uci[chess_san::kUciRoom];
                // The generator's move and the game's move are different types, so the choice is
                // handed over as UCI text, which readMove turns into the game's own move.
                const std::string text(uci, chess_san::writeUci(move, uci));
                SCOPED_TRACE(std::string(start) + " then " + text);
                value.play(move);
                played.playLegalMove(played.readMove(text));
                // Both forms are compared, since a target that is stored wrongly but cannot be
                // taken would not show in the default form.
                ASSERT_EQ(written(value, true),
                          played.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP));
                ASSERT_EQ(written(value, false), played.getFen());
                ASSERT_EQ(value.key, played.getKey());
                // Keys kept up move by move are checked against those of a fresh reading of the
                // same position. This is the test's only check of pieceKey, since the game is
                // asked only for its key.
                mg::PositionValue again;
                mg::readFen(written(value, true), mg::FenForm::STRICT, &again);
                ASSERT_EQ(again.key, value.key);
                ASSERT_EQ(again.pieceKey, value.pieceKey);
            }
        }
    }
}

// The lenient form reads what people write; with room for them, the rights a position cannot
// have are dropped (wherever they stand in the field) instead of refused.
TEST(PositionValue, LenientReadingAndDroppedRights) {
    struct Case {
        const char* fen;
        // When true, the test passes a string to collect the dropped rights, and that is what
        // allows dropping; when false it passes a null pointer and a right that does not fit is an
        // error.
        bool dropping;
        const char* reads;    // as writeFen writes it, or nullptr when refused
        const char* dropped;  // the rights dropped
    };
    // Runs of spaces and tabs separate fields, missing counters read as 0 and 1, and a move number
    // of 0 reads as 1. With only a rook on h1, "KQkq" loses "Qkq" if dropping is allowed and is
    // refused if not. A right given twice is refused even then, and so is a text that ends before
    // the en passant field.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K2R  w\tK -", false, "4k3/8/8/8/8/8/8/4K2R w K - 0 1", ""},
        {"4k3/8/8/8/8/8/8/4K2R w K - 3", false, "4k3/8/8/8/8/8/8/4K2R w K - 3 1", ""},
        {"4k3/8/8/8/8/8/8/4K2R w K - 3 0", false, "4k3/8/8/8/8/8/8/4K2R w K - 3 1", ""},
        {"4k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", false, nullptr, ""},
        {"4k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", true, "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "Qkq"},
        {"4k3/8/8/8/8/8/8/4K2R w qK - 0 1", true, "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "q"},
        {"4k3/8/8/8/8/8/8/4K2R w KK - 0 1", true, nullptr, ""},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0", true, "4k3/8/8/8/8/8/8/4K2R w K - 0 1", ""},
        {"4k3/8/8/8/8/8/8/4K2R w K", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        // The value starts as the standard position, so that a refused read that had already
        // written part of its result would be seen.
        mg::PositionValue value = mg::PositionValue::standard();
        // The reader has to replace this text, also where nothing is dropped and the result must
        // be empty.
        std::string dropped = "stale";
        if (!c.reads) {
            EXPECT_THROW(mg::readFen(c.fen, mg::FenForm::LENIENT, &value, nullptr,
                                     c.dropping ? &dropped : nullptr),
                         std::invalid_argument);
            EXPECT_EQ(written(value, true), kStart);  // unchanged
            continue;
        }
        mg::readFen(c.fen, mg::FenForm::LENIENT, &value, nullptr, c.dropping ? &dropped : nullptr);
        EXPECT_EQ(written(value, true), c.reads);
        if (c.dropping) {
            EXPECT_EQ(dropped, c.dropped);
        }
    }
}

// Chess960 castling fields: Shredder-FEN and X-FEN read alike, written in X-FEN (the wing's
// letter for its outermost rook, the file otherwise); the standard reading refuses file letters.
TEST(PositionValue, Chess960CastlingFields) {
    struct Case {
        const char* fen;
        const char* written;  // nullptr when refused
    };
    // The rooks on h1 and f1 around a king on g1 are the outermost of their wings, so HF is
    // written KQ. With rooks on a1 and d1 and the king on e1, Q means a1: the right of a1 turns
    // from A into Q, but that of d1 must stay D, or reading it back would pick the other rook.
    const Case cases[] = {
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
         "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1"},
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1",
         "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1"},
        {"4k3/8/8/8/8/8/8/R2RK3 w D - 0 1", "4k3/8/8/8/8/8/8/R2RK3 w D - 0 1"},
        {"4k3/8/8/8/8/8/8/R2RK3 w A - 0 1", "4k3/8/8/8/8/8/8/R2RK3 w Q - 0 1"},
        {"4k3/8/8/8/8/8/8/R2RK3 w Q - 0 1", "4k3/8/8/8/8/8/8/R2RK3 w Q - 0 1"},
        {kStart, kStart},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", kStart},
        {"4k3/8/8/8/8/8/8/R2RK3 w B - 0 1", nullptr},   // no rook on b1
        {"4k3/8/8/8/8/8/8/R2RK3 w AD - 0 1", nullptr},  // two queen-side rights
        {"4k3/8/8/8/8/8/8/R2RK3 w Z - 0 1", nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", nullptr},  // no rook at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        mg::PositionValue value;
        if (!c.written) {
            EXPECT_THROW(mg::readFen(c.fen, mg::FenForm::STRICT, &value, nullptr, nullptr,
                                     mg::FenRules::CHESS960),
                         std::invalid_argument);
            continue;
        }
        mg::readFen(c.fen, mg::FenForm::STRICT, &value, nullptr, nullptr, mg::FenRules::CHESS960);
        const std::string fen = written(value, true);
        EXPECT_EQ(fen, c.written);
        mg::PositionValue again;
        mg::readFen(fen, mg::FenForm::STRICT, &again, nullptr, nullptr, mg::FenRules::CHESS960);
        // Equal text alone would not show that both readings took the same rook, so the rules and
        // the key are compared too.
        EXPECT_EQ(again.board.rules, value.board.rules);
        EXPECT_EQ(again.key, value.key);
    }
    mg::PositionValue value;
    // Without the last argument the standard rules apply, and the same text that the first case
    // accepts is refused.
    EXPECT_THROW(mg::readFen("bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
                             mg::FenForm::STRICT, &value),
                 std::invalid_argument);
    // This board has no black king, which a strict reading refuses, yet the answer is still true:
    // the question is about the castling field, not whether the position is valid.
    EXPECT_TRUE(mg::castlingFieldNeedsChess960("8/8/8/8/8/8/8/R2RK3 w D - 0 1"));
    EXPECT_FALSE(mg::castlingFieldNeedsChess960(kStart));
}

// The writer that keeps each rank's text writes what writeFen writes: along random games from
// awkward positions (castling rights that go, en-passant targets written or not, promotions,
// Chess960 rows named by wing or by file, counters at their limit and across a digit), and
// where a position follows one it has no move to: a writer kept over every game and skipping
// positions, and positions with the same squares taken by other pieces or colours.
TEST(FenWriter, WritesWhatWriteFenWrites) {
    struct Start {
        const char* fen;
        mg::FenRules rules;
    };
    // The counters at 9 and 99 grow by a digit after a quiet black move, to 10 and 100. The pair
    // 999998 and 999999 reaches the limit for the clock after one quiet move.
    const Start starts[] = {
        {kStart, mg::FenRules::STANDARD},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
         mg::FenRules::STANDARD},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", mg::FenRules::STANDARD},
        {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", mg::FenRules::STANDARD},  // the taker is pinned
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", mg::FenRules::STANDARD},
        {"8/2P5/8/8/8/8/5p2/K6k w - - 12 40", mg::FenRules::STANDARD},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 9 99", mg::FenRules::STANDARD},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 999998 999999", mg::FenRules::STANDARD},
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", mg::FenRules::CHESS960},
        {"4k3/8/8/8/8/8/8/R2RK3 w D - 0 1", mg::FenRules::CHESS960},
        {"1r2k1r1/8/8/8/8/8/8/R3K2R w KQkq - 0 1", mg::FenRules::CHESS960},
    };
    // A failed ASSERT returns only from the lambda, so the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop the whole test as well.
    const auto same = [](mg::FenWriter& writer, const mg::PositionValue& value) {
        char text[mg::kMaxFen];
        const std::string fen(text, writer.write(value, text));
        ASSERT_EQ(fen, written(value, false));
    };
    std::mt19937 random(20261226);
    mg::FenWriter across;  // every position of every game, or some
    for (const Start& start : starts) {
        SCOPED_TRACE(start.fen);
        mg::PositionValue first;
        mg::readFen(start.fen, mg::FenForm::STRICT, &first, nullptr, nullptr, start.rules);
        for (int game = 0; game < 10; ++game) {
            // Over bytes that are not zero, as a writer on the stack may find them: what the
            // first write does not set must not be read.
            alignas(mg::FenWriter) unsigned char room[sizeof(mg::FenWriter)];
            // The fill runs from 0x55 to 0x5e over the ten games, so a result that depends on
            // leftover bytes does not meet the same ones each time.
            std::memset(room, 0x55 + game, sizeof room);
            // Without parentheses the object is default-initialized, so a member that has no
            // initializer keeps the filled bytes; with parentheses such members could be set to
            // zero first and hide a read of them.
            mg::FenWriter& writer = *new (room) mg::FenWriter;
            mg::PositionValue value = first;
            ASSERT_NO_FATAL_FAILURE(same(writer, value));
            ASSERT_NO_FATAL_FAILURE(same(across, value));
            for (int ply = 0; ply < 120; ++ply) {
                mg::Move moves[mg::MAX_MOVES];
                const int count = mg::generate(value.board, moves);
                if (count == 0) break;
                value.play(moves[random() % static_cast<unsigned>(count)]);
                SCOPED_TRACE(written(value, true));
                ASSERT_NO_FATAL_FAILURE(same(writer, value));
                // The shared writer sees every third position, and the game number shifts which
                // ones: game 4 gives it plies 1, 4, 7 and so on. Between two of its writes three
                // moves have passed, so it cannot rely on a single move's worth of change.
                if (ply % 3 == game % 3) {
                    ASSERT_NO_FATAL_FAILURE(same(across, value));
                }
            }
            ASSERT_NO_FATAL_FAILURE(same(writer, value));  // nothing changed
        }
    }
    // The first four boards occupy the same squares, e8, e1 and h1, with a rook, then a white
    // queen, then a black one, then the kings exchanged. A writer that looked only at which
    // squares are taken would keep the old letters. The fifth repeats the fourth, and the last two
    // change many squares at once.
    const char* const swapped[] = {
        "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
        "4k3/8/8/8/8/8/8/4K2Q w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2q w - - 0 1",
        "4K3/8/8/8/8/8/8/4k2q b - - 0 1",
        "4K3/8/8/8/8/8/8/4k2q b - - 0 1",
        "8/8/8/8/8/8/8/K6k w - - 0 1",
        kStart,
    };
    // One writer goes through the whole list, because the test depends on what it kept from the
    // board before.
    mg::FenWriter writer;
    for (const char* fen : swapped) {
        SCOPED_TRACE(fen);
        mg::PositionValue value;
        mg::readFen(fen, mg::FenForm::STRICT, &value);
        ASSERT_NO_FATAL_FAILURE(same(writer, value));
        // The listed texts are already in the default form, so this also checks writeFen itself
        // and not only that the two writers agree.
        ASSERT_EQ(written(value, false), fen);
    }
}

}  // namespace
