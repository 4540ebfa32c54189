// movePiece: what lands where, which captured list grows, what the undo record keeps, and how
// the castling rights move with king moves, rook moves and captures on the corners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::at;
using chess_test::kNoCastling;
using chess_test::kNoEnPassant;
using chess_test::kNoPromotion;
using chess_test::Ranks;
using chess_test::Rights;
using chess_test::rightsOf;
using chess_test::setRanks;

// The case's board with the case's side to move.
void setUp(Game& game, const Ranks& board, int turn) {
    // The turn is passed after the board is placed, and only for black, so a case relies on white
    // being to move at that point. The side matters beyond turn order: movePiece clears the
    // castling rights of whoever is to move, so a case set up for the wrong side would check the
    // wrong half of the rights.
    setRanks(game, board);
    if (turn == Chess::BLACK) game.changeTurns();
}

// Returns the board letter: upper case for white, lower case for black and a space for an empty
// square. Tests that need the mover's letter must read it before the move, since the square it
// left holds a space afterwards.
char pieceAt(const Game& game, const char* square) {
    return game.getPieceAtPosition(at(square));
}

// Field order is white king side, white queen side, black king side, black queen side. The
// literals in the rights cases depend on it: {false, true, true, true} means that only white's
// king-side right is gone.
constexpr Rights kAllRights{true, true, true, true};

// The overloads share one name so that a test can check each of the three special-move records
// alike. The zero position {0, 0} is also a real square, A1, so a reset record can be told from a
// used one only by its applied flag; the squares are checked to show that nothing of an earlier or
// ignored record stays behind.
void expectReset(const Chess::EnPassant& record) {
    EXPECT_FALSE(record.applied);
    EXPECT_EQ(record.pawnCaptured, (Chess::Position{0, 0}));
}
void expectReset(const Chess::Castling& record) {
    EXPECT_FALSE(record.applied);
    EXPECT_EQ(record.rookBefore, (Chess::Position{0, 0}));
    EXPECT_EQ(record.rookAfter, (Chess::Position{0, 0}));
}
// Unused promotion letters are '\0', not the space that stands for an empty square on the board.
void expectReset(const Chess::Promotion& record) {
    EXPECT_FALSE(record.applied);
    EXPECT_EQ(record.before, '\0');
    EXPECT_EQ(record.after, '\0');
}

// Makes a move from square names, with every special-move record off unless given. The defaults
// fill from the right, so a castling case has to pass kNoEnPassant and a promotion case both
// earlier records. movePiece carries out what the records say and does not judge legality; several
// cases below rely on that, such as a rook taking a pawn of its own colour.
void move(Game& game, const char* from, const char* to,
          const Chess::EnPassant& enPassant = kNoEnPassant,
          const Chess::Castling& castling = kNoCastling,
          const Chess::Promotion& promotion = kNoPromotion) {
    game.movePiece(at(from), at(to), &enPassant, &castling, &promotion);
}

// Gives each generated test the name from its case in place of a running number. GoogleTest
// accepts only letters, digits and underscores here, and names must be unique within a suite, so a
// new case needs a name of that form.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

TEST(MovePiece, PawnPushFromTheStartingPosition) {
    Game game;
    move(game, "E2", "E4");

    // An emptied square must read as a space, the same letter as one that was never occupied.
    EXPECT_EQ(pieceAt(game, "E2"), ' ');
    EXPECT_EQ(pieceAt(game, "E4"), 'P');
    EXPECT_TRUE(game.getWhiteCaptured().empty());
    EXPECT_TRUE(game.getBlackCaptured().empty());
    EXPECT_EQ(game.getCurrentTurn(), Chess::BLACK);
    EXPECT_EQ(rightsOf(game), kAllRights);
    EXPECT_FALSE(game.isFinished());
    EXPECT_TRUE(game.getMoves().empty());  // logging is the caller's job

    // A plain push must still leave a usable undo record: undo is possible, nothing was captured
    // and all three special records are reset. The flag in the record and undoIsPossible are
    // checked side by side because they have to agree after a move.
    const Game::Undo& undo = game.getUndo();
    EXPECT_TRUE(undo.canUndo);
    EXPECT_TRUE(game.undoIsPossible());
    EXPECT_FALSE(undo.capturedLastMove);
    expectReset(undo.enPassant);
    expectReset(undo.castling);
    expectReset(undo.promotion);
}

struct CaptureCase {
    const char* name;
    Ranks board;
    int turn;
    const char* from;
    const char* to;
    // White pieces that were taken, so a capture by black normally lands here: the knight that
    // takes on D4 puts 'B' in this list and leaves the other one empty.
    std::vector<char> whiteCaptured;
    std::vector<char> blackCaptured;
};

class MovePieceCapture : public testing::TestWithParam<CaptureCase> {};

// The taken piece goes to the list of its own colour, whoever took it.
TEST_P(MovePieceCapture, PutsTheTakenPieceInTheListOfItsColour) {
    const CaptureCase& c = GetParam();
    Game game;
    setUp(game, c.board, c.turn);
    // Read before the move, because the from square is empty once the piece has gone.
    const char mover = pieceAt(game, c.from);

    move(game, c.from, c.to);

    EXPECT_EQ(pieceAt(game, c.from), ' ');
    EXPECT_EQ(pieceAt(game, c.to), mover);
    EXPECT_EQ(game.getWhiteCaptured(), c.whiteCaptured);
    EXPECT_EQ(game.getBlackCaptured(), c.blackCaptured);
    EXPECT_TRUE(game.getUndo().capturedLastMove);
    expectReset(game.getUndo().enPassant);
    EXPECT_NE(game.getCurrentTurn(), c.turn);
}

// The first two cases alone would also pass if the list were chosen by the side that moves. The
// third tells the two rules apart: a black rook takes a black pawn, and 'p' must still go to the
// black list.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovePieceCapture,
    testing::Values(CaptureCase{"WhiteBishopTakesBlackKnight",
                                {"....k...", "........", "........", ".....n..", "........",
                                 "...B....", "........", "....K..."},
                                Chess::WHITE,
                                "D3",
                                "F5",
                                {},
                                {'n'}},
                    CaptureCase{"BlackKnightTakesWhiteBishop",
                                {"....k...", "........", "........", ".....n..", "...B....",
                                 "........", "........", "....K..."},
                                Chess::BLACK,
                                "F5",
                                "D4",
                                {'B'},
                                {}},
                    CaptureCase{"BlackRookTakesBlackPawn",
                                {"....k...", "........", "........", "r.......", "........",
                                 "p.......", "........", "....K..."},
                                Chess::BLACK,
                                "A5",
                                "A3",
                                {},
                                {'p'}}),
    caseName<CaptureCase>);

// A piece on the destination makes it a plain capture: the en-passant record is not read.
TEST(MovePiece, OccupiedDestinationIgnoresAnEnPassantRecord) {
    // Both readings of the move are possible here: a knight stands on D6 and the record names the
    // pawn on D5. The knight must be the piece taken and the pawn must stay, which leaves 'n' as
    // the single entry in black's list.
    Game game;
    setRanks(game, {"....k...", "........", "...n....", "...pP...", "........", "........",
                    "........", "....K..."});
    move(game, "E5", "D6", Chess::EnPassant{true, at("D5")});

    EXPECT_EQ(pieceAt(game, "D6"), 'P');
    EXPECT_EQ(pieceAt(game, "D5"), 'p');
    EXPECT_EQ(game.getBlackCaptured(), std::vector<char>{'n'});
    EXPECT_TRUE(game.getUndo().capturedLastMove);
    // The caller passed a record with applied set, yet the undo record must hold a reset one.
    // Otherwise an undo would have a captured pawn to put back on D5, where one still stands.
    expectReset(game.getUndo().enPassant);
}

struct EnPassantCase {
    const char* name;
    Ranks board;
    int turn;
    const char* from;
    const char* to;
    // The square the taken pawn stands on, which is not the destination: it shares its file with
    // the to square and its rank with the from square. For E5 to D6 that is D5.
    const char* pawnCaptured;
};

class MovePieceEnPassant : public testing::TestWithParam<EnPassantCase> {};

TEST_P(MovePieceEnPassant, TakesThePawnBesideAndKeepsTheRecord) {
    const EnPassantCase& c = GetParam();
    Game game;
    setUp(game, c.board, c.turn);
    const char mover = pieceAt(game, c.from);
    // Has to be read before the move, which clears this square as well as the one the mover
    // leaves.
    const char taken = pieceAt(game, c.pawnCaptured);
    const Chess::EnPassant record{true, at(c.pawnCaptured)};

    move(game, c.from, c.to, record);

    EXPECT_EQ(pieceAt(game, c.from), ' ');
    EXPECT_EQ(pieceAt(game, c.pawnCaptured), ' ');
    EXPECT_EQ(pieceAt(game, c.to), mover);
    // Comparing against a whole one-element list also catches a pawn that is recorded twice.
    const std::vector<char> expected{taken};
    EXPECT_EQ(c.turn == Chess::WHITE ? game.getBlackCaptured() : game.getWhiteCaptured(), expected);
    EXPECT_TRUE(c.turn == Chess::WHITE ? game.getWhiteCaptured().empty()
                                       : game.getBlackCaptured().empty());
    const Game::Undo& undo = game.getUndo();
    EXPECT_TRUE(undo.capturedLastMove);
    EXPECT_TRUE(undo.enPassant.applied);
    EXPECT_EQ(undo.enPassant.pawnCaptured, record.pawnCaptured);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovePieceEnPassant,
    testing::Values(EnPassantCase{"WhiteE5TakesD6",
                                  {"....k...", "........", "........", "...pP...", "........",
                                   "........", "........", "....K..."},
                                  Chess::WHITE,
                                  "E5",
                                  "D6",
                                  "D5"},
                    EnPassantCase{"BlackD4TakesE3",
                                  {"....k...", "........", "........", "........", "...pP...",
                                   "........", "........", "....K..."},
                                  Chess::BLACK,
                                  "D4",
                                  "E3",
                                  "E4"}),
    caseName<EnPassantCase>);

struct CastlingCase {
    const char* name;
    int color;
    const char* kingFrom;
    const char* kingTo;
    const char* rookBefore;
    const char* rookAfter;
};

// Rank 8 comes first, as in every board here. Kings and rooks stand on their home squares with
// nothing between them, so the one position serves all four castlings.
const Ranks kCastlingBoard{"r...k..r", "pppppppp", "........", "........",
                           "........", "........", "PPPPPPPP", "R...K..R"};

class MovePieceCastling : public testing::TestWithParam<CastlingCase> {};

TEST_P(MovePieceCastling, MovesKingAndRookAndClearsTheMoversRights) {
    const CastlingCase& c = GetParam();
    Game game;
    setUp(game, kCastlingBoard, c.color);
    const char king = pieceAt(game, c.kingFrom);
    const char rook = pieceAt(game, c.rookBefore);
    // The rook's squares come from the record; the move itself names only the king's. movePiece
    // has to shift both pieces from these two sources.
    const Chess::Castling record{true, at(c.rookBefore), at(c.rookAfter)};

    move(game, c.kingFrom, c.kingTo, kNoEnPassant, record);

    EXPECT_EQ(pieceAt(game, c.kingTo), king);
    EXPECT_EQ(pieceAt(game, c.rookAfter), rook);
    EXPECT_EQ(pieceAt(game, c.kingFrom), ' ');
    EXPECT_EQ(pieceAt(game, c.rookBefore), ' ');
    EXPECT_TRUE(game.getWhiteCaptured().empty());
    EXPECT_TRUE(game.getBlackCaptured().empty());

    // Only the side that castled loses its rights, and it loses both, whichever wing it used. The
    // other side's pair must come through untouched.
    const int other = c.color == Chess::WHITE ? Chess::BLACK : Chess::WHITE;
    EXPECT_FALSE(game.castlingAllowed(Chess::KING_SIDE, c.color));
    EXPECT_FALSE(game.castlingAllowed(Chess::QUEEN_SIDE, c.color));
    EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, other));
    EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, other));
    EXPECT_EQ(game.getCurrentTurn(), other);

    const Game::Undo& undo = game.getUndo();
    EXPECT_TRUE(undo.castling.applied);
    EXPECT_EQ(undo.castling.rookBefore, record.rookBefore);
    EXPECT_EQ(undo.castling.rookAfter, record.rookAfter);
    // The game's own rights for the mover are already false by now, so these flags must hold the
    // values from before the move. An undo needs them to give the rights back.
    EXPECT_TRUE(undo.kingSideAllowedBefore);
    EXPECT_TRUE(undo.queenSideAllowedBefore);
    EXPECT_FALSE(undo.capturedLastMove);
}

// The king goes two files and the rook lands on the square it crossed: E1 to G1 brings H1 to F1,
// and E1 to C1 brings A1 to D1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovePieceCastling,
    testing::Values(CastlingCase{"WhiteKingSide", Chess::WHITE, "E1", "G1", "H1", "F1"},
                    CastlingCase{"WhiteQueenSide", Chess::WHITE, "E1", "C1", "A1", "D1"},
                    CastlingCase{"BlackKingSide", Chess::BLACK, "E8", "G8", "H8", "F8"},
                    CastlingCase{"BlackQueenSide", Chess::BLACK, "E8", "C8", "A8", "D8"}),
    caseName<CastlingCase>);

struct PromotionCase {
    const char* name;
    Ranks board;
    int turn;
    const char* from;
    const char* to;
    // Holds the pawn's letter before and the new piece's letter after, each in the case of the
    // moving side: 'P' and 'Q' for white, 'p' and 'q' for black.
    Chess::Promotion promotion;
    std::vector<char> whiteCaptured;
    std::vector<char> blackCaptured;
};

class MovePiecePromotion : public testing::TestWithParam<PromotionCase> {};

TEST_P(MovePiecePromotion, PutsTheNewPieceOnTheDestination) {
    const PromotionCase& c = GetParam();
    Game game;
    setUp(game, c.board, c.turn);

    move(game, c.from, c.to, kNoEnPassant, kNoCastling, c.promotion);

    EXPECT_EQ(pieceAt(game, c.from), ' ');
    EXPECT_EQ(pieceAt(game, c.to), c.promotion.after);
    EXPECT_EQ(game.getWhiteCaptured(), c.whiteCaptured);
    EXPECT_EQ(game.getBlackCaptured(), c.blackCaptured);
    // The expected flag follows from the lists: a push leaves both empty and gives false, while E7
    // takes D8 puts 'r' in the black list and gives true.
    EXPECT_EQ(game.getUndo().capturedLastMove,
              !(c.whiteCaptured.empty() && c.blackCaptured.empty()));
    EXPECT_TRUE(game.getUndo().promotion.applied);
    EXPECT_EQ(game.getUndo().promotion.before, c.promotion.before);
    EXPECT_EQ(game.getUndo().promotion.after, c.promotion.after);
    // The kings stand on A6 and A3 and no corner holds a rook, yet all four rights remain. They
    // change with king moves, rook moves and corner captures, not with what the board happens to
    // show.
    EXPECT_EQ(rightsOf(game), kAllRights);
}

// Each pawn has an empty square ahead and an enemy piece diagonally ahead, so one board covers
// push and capture for both sides. The captured pieces stand on D8 and C1, off the corners, so no
// capture touches a right.
const Ranks kPromotionBoard{"...r....", "....P...", "k.......", "........",
                            "........", "K.......", "...p....", "..B....."};

INSTANTIATE_TEST_SUITE_P(Cases, MovePiecePromotion,
                         testing::Values(PromotionCase{"WhitePushToQueen",
                                                       kPromotionBoard,
                                                       Chess::WHITE,
                                                       "E7",
                                                       "E8",
                                                       Chess::Promotion{true, 'P', 'Q'},
                                                       {},
                                                       {}},
                                         PromotionCase{"WhiteTakesToKnight",
                                                       kPromotionBoard,
                                                       Chess::WHITE,
                                                       "E7",
                                                       "D8",
                                                       Chess::Promotion{true, 'P', 'N'},
                                                       {},
                                                       {'r'}},
                                         PromotionCase{"BlackPushToQueen",
                                                       kPromotionBoard,
                                                       Chess::BLACK,
                                                       "D2",
                                                       "D1",
                                                       Chess::Promotion{true, 'p', 'q'},
                                                       {},
                                                       {}},
                                         PromotionCase{"BlackTakesToRook",
                                                       kPromotionBoard,
                                                       Chess::BLACK,
                                                       "D2",
                                                       "C1",
                                                       Chess::Promotion{true, 'p', 'r'},
                                                       {'B'},
                                                       {}}),
                         caseName<PromotionCase>);

struct RightsCase {
    const char* name;
    Ranks board;
    int turn;
    const char* from;
    const char* to;
    Rights after;  // every case starts with all four rights
};

class MovePieceRights : public testing::TestWithParam<RightsCase> {};

TEST_P(MovePieceRights, ClearsExactlyTheRightsTheMoveEnds) {
    const RightsCase& c = GetParam();
    Game game;
    setUp(game, c.board, c.turn);
    // ASSERT stops the case here, since comparing the rights after the move proves nothing unless
    // all four were set before it.
    ASSERT_EQ(rightsOf(game), kAllRights);

    move(game, c.from, c.to);

    EXPECT_EQ(rightsOf(game), c.after);
    EXPECT_NE(game.getCurrentTurn(), c.turn);
}

// Rooks on the four corners and off them, and pieces that can take on each corner.
const Ranks kCorners{"r...k..r", "......B.", "........", ".......R",
                     "R.......", "........", ".b....q.", "R..RK..R"};
// Each side's rook stands on the other side's corner.
const Ranks kStrayRooks{"....k..R", "........", "........", "........",
                        "........", "........", "........", "r...K..."};

// A right ends when its rook leaves its own corner or is taken there, so one move can end two: A1
// takes A8 costs white and black their queen sides. From A4 the same capture costs only black's. A
// rook elsewhere, even on D1 or on the enemy's corner, ends nothing by leaving. A1 to A8 also
// passes over the rook on A4, which works because movePiece does not check the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovePieceRights,
    testing::Values(
        RightsCase{"WhiteKingStep", kCorners, Chess::WHITE, "E1", "E2", {false, false, true, true}},
        RightsCase{"BlackKingStep", kCorners, Chess::BLACK, "E8", "E7", {true, true, false, false}},
        RightsCase{
            "WhiteRookLeavesH1", kCorners, Chess::WHITE, "H1", "H2", {false, true, true, true}},
        RightsCase{
            "WhiteRookLeavesA1", kCorners, Chess::WHITE, "A1", "A2", {true, false, true, true}},
        RightsCase{
            "BlackRookLeavesH8", kCorners, Chess::BLACK, "H8", "H7", {true, true, false, true}},
        RightsCase{
            "BlackRookLeavesA8", kCorners, Chess::BLACK, "A8", "A7", {true, true, true, false}},
        RightsCase{"WhiteRookLeavesA4", kCorners, Chess::WHITE, "A4", "B4", kAllRights},
        RightsCase{"WhiteRookLeavesH5", kCorners, Chess::WHITE, "H5", "G5", kAllRights},
        RightsCase{"WhiteRookLeavesD1", kCorners, Chess::WHITE, "D1", "D2", kAllRights},
        RightsCase{"WhiteRookLeavesH8", kStrayRooks, Chess::WHITE, "H8", "H7", kAllRights},
        RightsCase{"BlackRookLeavesA1", kStrayRooks, Chess::BLACK, "A1", "A2", kAllRights},
        RightsCase{"WhiteTakesOnH8", kCorners, Chess::WHITE, "G7", "H8", {true, true, false, true}},
        RightsCase{"WhiteRookFromA4TakesOnA8",
                   kCorners,
                   Chess::WHITE,
                   "A4",
                   "A8",
                   {true, true, true, false}},
        RightsCase{"BlackTakesOnA1", kCorners, Chess::BLACK, "B2", "A1", {true, false, true, true}},
        RightsCase{"BlackTakesOnH1", kCorners, Chess::BLACK, "G2", "H1", {false, true, true, true}},
        RightsCase{"CornerRookTakesCornerRook",
                   kCorners,
                   Chess::WHITE,
                   "A1",
                   "A8",
                   {true, false, true, false}},
        RightsCase{"BlackRookFromH8TakesOnH5",
                   kCorners,
                   Chess::BLACK,
                   "H8",
                   "H5",
                   {true, true, false, true}},
        // The rights follow the side to move, not the colour of the letter moved.
        RightsCase{"BlackKingMovedOnWhitesTurn",
                   kCorners,
                   Chess::WHITE,
                   "E8",
                   "E7",
                   {false, false, true, true}}),
    caseName<RightsCase>);

}  // namespace
