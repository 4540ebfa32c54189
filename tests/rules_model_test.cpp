// Piece letters, colours, the starting position and the game's board access.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"

namespace {

using chess_test::at;
using chess_test::placePieces;

// The starting position, rank 1 first.
constexpr const char* kStartRows[8] = {"RNBQKBNR", "PPPPPPPP", "        ", "        ",
                                       "        ", "        ", "pppppppp", "rnbqkbnr"};

// The array reference keeps the 8 by 8 size in the parameter type, so a bare pointer does not
// compile. EXPECT rather than ASSERT lets one run report every wrong square.
void expectStartPosition(const char (&board)[8][8]) {
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(board[row][column], kStartRows[row][column])
                << "row " << row << ", column " << column;
}

// ---- Colours ----

// Colour follows isupper in the C locale: signed chars above 127 must not be mistaken for
// letters, and nothing but A to Z may count as white.
TEST(PieceColor, ExactlyTheLettersAToZAreWhite) {
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("byte " + std::to_string(code));
        // Where char is signed, codes above 127 turn negative here. The expected colour is
        // therefore worked out from code, which stays between 0 and 255.
        const char piece = static_cast<char>(code);
        const bool white = code >= 'A' && code <= 'Z';
        EXPECT_EQ(Chess::getPieceColor(piece), white ? Chess::WHITE : Chess::BLACK);
        EXPECT_EQ(Chess::isWhitePiece(piece), white);
        // There is no third colour: the space, digits and all other bytes that are not capitals
        // count as black, so callers must test for an empty square separately.
        EXPECT_EQ(Chess::isBlackPiece(piece), !white);
    }
}

// ---- Descriptions ----

struct DescriptionCase {
    const char* name;
    char piece;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class DescribePiece : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DescribePiece, GivesColourAndNoun) {
    EXPECT_EQ(Chess::describePiece(GetParam().piece), GetParam().text);
}

// The lambda makes each name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Letters, DescribePiece,
    testing::Values(DescriptionCase{"WhiteKing", 'K', "White king"},
                    DescriptionCase{"BlackKing", 'k', "Black king"},
                    DescriptionCase{"WhiteQueen", 'Q', "White queen"},
                    DescriptionCase{"BlackQueen", 'q', "Black queen"},
                    DescriptionCase{"WhiteRook", 'R', "White rook"},
                    DescriptionCase{"BlackRook", 'r', "Black rook"},
                    DescriptionCase{"WhiteBishop", 'B', "White bishop"},
                    DescriptionCase{"BlackBishop", 'b', "Black bishop"},
                    DescriptionCase{"WhiteKnight", 'N', "White knight"},
                    DescriptionCase{"BlackKnight", 'n', "Black knight"},
                    DescriptionCase{"WhitePawn", 'P', "White pawn"},
                    DescriptionCase{"BlackPawn", 'p', "Black pawn"},
                    DescriptionCase{"UpperCaseNonPiece", 'X', "White unknow piece"},
                    DescriptionCase{"LowerCaseNonPiece", 'x', "Black unknow piece"},
                    DescriptionCase{"EmptySquare", ' ', "Black unknow piece"},
                    DescriptionCase{"Digit", '7', "Black unknow piece"},
                    DescriptionCase{"Nul", '\0', "Black unknow piece"},
                    DescriptionCase{"ByteAbove127", '\xE9', "Black unknow piece"}),
    [](const testing::TestParamInfo<DescriptionCase>& p) { return p.param.name; });

// Every byte gets "White " or "Black " by its colour, and a piece noun only for the twelve
// piece letters.
TEST(DescribePieceEveryByte, PrefixFollowsColourAndOnlyPieceLettersHaveANoun) {
    const std::string pieceLetters = "KQRBNP";
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("byte " + std::to_string(code));
        const char piece = static_cast<char>(code);
        const std::string text = Chess::describePiece(piece);
        const std::string prefix = Chess::isWhitePiece(piece) ? "White " : "Black ";
        // This must be fatal: if the text were shorter than the prefix, the substr below would
        // throw std::out_of_range instead of reporting the byte.
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        // Only a to z are folded: 'k' is 107 and becomes 75, 'K'. A capital must stay as it is,
        // since 75 - 32 gives 43, '+', and the white pieces would no longer be found.
        const char folded = (code >= 'a' && code <= 'z') ? static_cast<char>(code - 32) : piece;
        // The search covers the six letters but not the string's terminator, so byte 0 counts as
        // no piece; strchr would have matched it.
        const bool isPiece = pieceLetters.find(folded) != std::string::npos;
        // Comparing two bools tests both directions: a piece letter without a noun fails, and so
        // does any other byte that gets one.
        EXPECT_EQ(text.substr(prefix.size()) != "unknow piece", isPiece) << text;
    }
}

// ---- Starting position and a new game ----

TEST(InitialBoard, HoldsTheStandardStartingPosition) {
    const Chess chess;
    expectStartPosition(chess.initialBoard);
}

TEST(NewGame, StartsFromTheInitialBoardWithWhiteToMoveAndEverythingClear) {
    // The game is const, so this test also needs every query below to be callable on a const Game.
    const Game game;
    expectStartPosition(game.getBoard());
    expectStartPosition(game.initialBoard);
    EXPECT_EQ(game.getPieceAtPosition(0, 4), 'K');
    EXPECT_EQ(game.getPieceAtPosition(7, 4), 'k');
    EXPECT_EQ(game.getPieceAtPosition(3, 3), ' ');
    EXPECT_EQ(game.getCurrentTurn(), Chess::WHITE);
    EXPECT_EQ(game.getOpponentColor(), Chess::BLACK);
    EXPECT_FALSE(game.isFinished());
    EXPECT_FALSE(game.undoIsPossible());
    EXPECT_TRUE(game.getMoves().empty());
    EXPECT_TRUE(game.getWhiteCaptured().empty());
    EXPECT_TRUE(game.getBlackCaptured().empty());
    for (int color : {Chess::WHITE, Chess::BLACK}) {
        EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, color));
        EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, color));
    }
}

// ---- Side to move and castling rights ----

TEST(Turns, ChangeTurnsAlternatesAndTheOpponentFollows) {
    Game game;
    game.changeTurns();
    EXPECT_EQ(game.getCurrentTurn(), Chess::BLACK);
    EXPECT_EQ(game.getOpponentColor(), Chess::WHITE);
    game.changeTurns();
    EXPECT_EQ(game.getCurrentTurn(), Chess::WHITE);
    EXPECT_EQ(game.getOpponentColor(), Chess::BLACK);
}

// A game with only white's king-side right gone (its rook left H1) and black to move.
class AfterWhiteKingRookMove : public testing::Test {
  protected:
    // The rook jumps its own pawn on H2, which movePiece lets through, so a single call removes
    // one castling right and leaves the other three. If the ASSERT fails, GoogleTest skips the
    // body of the test that uses the fixture.
    void SetUp() override {
        const Chess::EnPassant noEnPassant{false, {0, 0}};
        const Chess::Castling noCastling{false, {0, 0}, {0, 0}};
        const Chess::Promotion noPromotion{false, ' ', ' '};
        game.movePiece(at("H1"), at("H3"), &noEnPassant, &noCastling, &noPromotion);
        ASSERT_EQ(game.getCurrentTurn(), Chess::BLACK);
    }
    Game game;
};

// Only QUEEN_SIDE reads the queen-side right; every other value names the king side.
TEST_F(AfterWhiteKingRookMove, CastlingAllowedTreatsEveryOtherSideValueAsKingSide) {
    EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE));
    EXPECT_FALSE(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE));
    // White is the colour that can show which right was read, because it still has the queen side
    // but not the king side. Black holds both, so it would answer true either way.
    EXPECT_FALSE(game.castlingAllowed(static_cast<Chess::Side>(0), Chess::WHITE));
    EXPECT_FALSE(game.castlingAllowed(static_cast<Chess::Side>(1), Chess::WHITE));
    EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK));
    EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK));
}

TEST_F(AfterWhiteKingRookMove, SetBoardReplacesThePositionAndEndsTheUndo) {
    // Taken before setBoard and compared afterwards, so the check does not depend on how many rows
    // the fixture's move left in the log.
    const std::size_t logRows = game.getMoves().size();
    const chess_test::Board position = chess_test::makeBoard({"kE8", "KE1"});
    game.setBoard(position.squares);

    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(game.getPieceAtPosition(row, column), position.squares[row][column]);
    // setBoard replaces the squares only. Black is still to move after the fixture's rook move,
    // and the rights stay as they were even though the new board has no rook: they follow the
    // moves played, not the pieces present.
    EXPECT_EQ(game.getCurrentTurn(), Chess::BLACK);
    EXPECT_FALSE(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE));
    EXPECT_TRUE(game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE));
    EXPECT_TRUE(game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK));
    // The rook move's record describes the old board: it can no longer be taken back.
    EXPECT_FALSE(game.undoIsPossible());
    EXPECT_EQ(game.getMoves().size(), logRows);
    expectStartPosition(game.initialBoard);
}

TEST(SetBoard, KeepsTheLastVerdict) {
    Game game;
    // The rooks check along rank 4 and the A-file and also cover A3, A5, B3 and B5; the knight on
    // C6 guards B4, so the king cannot take the rook there.
    placePieces(game, {"KA4", "rB4", "nC6", "rA7"});  // a double check: records true
    // This call has to come before isFinished, which reports the recorded verdict.
    ASSERT_TRUE(game.isCheckMate());
    ASSERT_TRUE(game.isFinished());
    // The starting position is no mate, yet isFinished stays true: setting a board does not work
    // the verdict out again.
    game.setBoard(game.initialBoard);
    EXPECT_TRUE(game.isFinished());
    expectStartPosition(game.getBoard());
}

// ---- Board access ----

TEST(BoardAccess, BothAccessorsAndOccupancyAgreeOnEverySquare) {
    Game game;
    // Stray characters are pieces as far as occupancy goes: only the space is empty.
    placePieces(game, {"KA1", "qH8", "7D4", "xE5", "-B6"});
    // The same list is built a second time outside the game, so the expected letters do not come
    // from the accessors being tested.
    const chess_test::Board board = chess_test::makeBoard({"KA1", "qH8", "7D4", "xE5", "-B6"});
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
            const char expected = board.squares[row][column];
            EXPECT_EQ(game.getPieceAtPosition(row, column), expected);
            EXPECT_EQ(game.getPieceAtPosition(Chess::Position{row, column}), expected);
            EXPECT_EQ(game.isSquareOccupied(row, column), expected != ' ');
        }
}

TEST(PieceConsideringMove, ShowsOriginEmptyAndDestinationHoldingThePieceOnly) {
    struct Case {
        const char* name;
        const char* move;  // nullptr: no move considered
        const char* square;
        char expected;
    };
    // A move is written as letter, origin, destination. The destination shows the letter from the
    // move, not the one on the origin: E2 holds a white pawn, yet qE2E7 puts 'q' on E7. With QE1E1
    // both squares are E1, and the origin is decided first, giving a space.
    const Case cases[] = {
        {"NoMoveReadsTheBoard", nullptr, "E2", 'P'},
        {"OriginReadsEmpty", "PE2E4", "E2", ' '},
        {"DestinationHoldsThePiece", "PE2E4", "E4", 'P'},
        {"OtherSquaresAsOnTheBoard", "PE2E4", "E1", 'K'},
        {"DestinationShowsTheGivenLetterOverAPiece", "qE2E7", "E7", 'q'},
        {"OriginWinsWhenBothAreTheSquare", "QE1E1", "E1", ' '},
    };
    // One game serves all the cases because considering a move only overlays the answer; the check
    // after the loop confirms that the board is unchanged.
    const Game game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Chess::Position square = at(c.square);
        if (c.move == nullptr) {
            EXPECT_EQ(game.getPiece_considerMove(square.row, square.column, nullptr), c.expected);
        } else {
            const Chess::IntendedMove move = chess_test::intendedMove(c.move);
            EXPECT_EQ(game.getPiece_considerMove(square.row, square.column, &move), c.expected);
        }
    }
    expectStartPosition(game.getBoard());
}

// ---- Finding a king ----

struct FindKingCase {
    const char* name;
    // When true, the new game's own board is used and pieces is ignored.
    bool startPosition;
    std::vector<std::string> pieces;
    // A plain int, so that a value that is neither colour can be passed: 5 finds the black king on
    // E8, row 7, column 4.
    int color;
    Chess::Position expected;
};

void PrintTo(const FindKingCase& c, std::ostream* os) {
    *os << c.name;
}

class FindKing : public testing::TestWithParam<FindKingCase> {};

TEST_P(FindKing, ReturnsTheLastMatchInRowOrderOrA1) {
    const FindKingCase& c = GetParam();
    Game game;
    if (!c.startPosition) placePieces(game, c.pieces);
    const Chess::Position found = game.findKing(c.color);
    EXPECT_EQ(found.row, c.expected.row);
    EXPECT_EQ(found.column, c.expected.column);
}

// With two kings the later one in the scan wins: G7 is row 6 and beats B2 in row 1, and on rank 5
// column 2 beats column 0. A missing king gives {0, 0}, which is also the real square A1, so the
// result alone cannot tell a caller that no king was found.
INSTANTIATE_TEST_SUITE_P(
    Boards, FindKing,
    testing::Values(FindKingCase{"WhiteOnStart", true, {}, Chess::WHITE, {0, 4}},
                    FindKingCase{"BlackOnStart", true, {}, Chess::BLACK, {7, 4}},
                    FindKingCase{"AnyOtherColourLooksForBlack", true, {}, 5, {7, 4}},
                    FindKingCase{"NoSuchKingGivesA1", false, {"kE8", "QD1"}, Chess::WHITE, {0, 0}},
                    FindKingCase{"OtherColourKingIsNotTaken", false, {"KB2"}, Chess::BLACK, {0, 0}},
                    FindKingCase{"HighestRowWins", false, {"KG7", "KB2"}, Chess::WHITE, {6, 6}},
                    FindKingCase{
                        "HighestColumnWinsInARow", false, {"kC5", "kA5"}, Chess::BLACK, {4, 2}}),
    [](const testing::TestParamInfo<FindKingCase>& p) { return p.param.name; });

}  // namespace
