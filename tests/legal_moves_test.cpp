// Legal moves and playing them by text: pins, check evasions, en passant, castling and
// promotion; the records each listed move carries; every listed move of the reference
// positions played and taken back; playMove's successes and each class of its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::GameState;
using chess_test::playLogged;
using chess_test::sameRecord;
using chess_test::stateOf;

// Serves any case struct that has a name field. GoogleTest needs the names it returns to be unique
// within one instantiation and made of letters, digits or underscores, so a new case must follow
// that too.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Keeps the order of the list, so a comparison with the result checks the order of the moves as
// well as which moves there are.
std::vector<std::string> texts(const Game& game) {
    std::vector<std::string> result;
    for (const Game::Move& move : game.legalMoves())
        result.push_back(move.text);
    return result;
}

// Compares whole texts: "E7-E8" does not match a listed "E7-E8=Q". The texts in a list carry no
// padding, unlike those in the game's log.
bool lists(const Game& game, const std::string& text) {
    for (const Game::Move& move : game.legalMoves())
        if (text == move.text) return true;
    return false;
}

// ---- The whole list, in its order ----

struct ListCase {
    const char* name;
    const char* fen;
    // Ascending by origin square, then by destination, counting A1, B1 up to H8, with promotions
    // to the same square in the order queen, rook, bishop, knight. E1-D2 therefore precedes E1-F2,
    // and both precede E2-E3. The order is the same for Black.
    std::vector<std::string> moves;
};

class LegalMovesList : public testing::TestWithParam<ListCase> {};

// Comparing the vectors whole catches a missing move, an extra one and a changed order alike. For
// a checkmate the expected vector is empty.
TEST_P(LegalMovesList, IsExactlyTheLegalMoves) {
    Game game;
    game.setFen(GetParam().fen);
    EXPECT_EQ(texts(game), GetParam().moves);
}

// Absent moves matter as much as present ones. In EnPassantThatUncoversTheRank, E5-D6 would empty
// both D5 and E5 between the king on A5 and the rook on H5, while E5-E6 stays legal because the
// pawn on D5 still blocks. In KingCannotHideBehindItself, F1 is attacked only once the king has
// left E1.
INSTANTIATE_TEST_SUITE_P(
    Positions, LegalMovesList,
    testing::Values(
        ListCase{"PinnedRookKeepsToThePinLine",
                 "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1",
                 {"E1-D1", "E1-F1", "E1-D2", "E1-F2", "E2-E3", "E2-E4", "E2-E5", "E2-E6", "E2-E7"}},
        ListCase{"PinnedKnightCannotMove",
                 "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1",
                 {"E1-D1", "E1-F1", "E1-D2", "E1-F2"}},
        ListCase{"PinnedBishopMayTakeThePinner",
                 "7k/8/8/8/3q4/8/1B6/K7 w - - 0 1",
                 {"A1-B1", "A1-A2", "B2-C3", "B2-D4"}},
        ListCase{"CheckIsBlockedOrTheKingSteps",
                 "4r1k1/8/8/8/8/7R/8/4K3 w - - 0 1",
                 {"E1-D1", "E1-F1", "E1-D2", "E1-F2", "H3-E3"}},
        // The rook could take the knight, but a double check leaves only king steps.
        ListCase{"DoubleCheckOnlyTheKing",
                 "4r2k/8/8/8/8/R2n4/8/4K3 w - - 0 1",
                 {"E1-D1", "E1-F1", "E1-D2"}},
        // The king may not step back along the line of the rook that checks it.
        ListCase{"KingCannotHideBehindItself",
                 "8/8/8/8/8/8/k7/r3K3 w - - 0 1",
                 {"E1-D2", "E1-E2", "E1-F2"}},
        ListCase{"EnPassant",
                 "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
                 {"E1-D1", "E1-F1", "E1-D2", "E1-E2", "E1-F2", "E5-D6", "E5-E6"}},
        // Both pawns leave the rank at once, which would open it to the rook.
        ListCase{"EnPassantThatUncoversTheRank",
                 "8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1",
                 {"A5-A4", "A5-B4", "A5-B5", "A5-A6", "A5-B6", "E5-E6"}},
        // The pawn that has just stepped gives check; taking it en passant answers the check.
        ListCase{"EnPassantTakesTheCheckingPawn",
                 "4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1",
                 {"E4-D3", "E4-E3", "E4-F3", "E4-D4", "E4-F4", "E4-D5", "E4-F5", "E5-D6"}},
        ListCase{"BlackEnPassant",
                 "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1",
                 {"E4-D3", "E4-E3", "E8-D7", "E8-E7", "E8-F7", "E8-D8", "E8-F8"}},
        ListCase{"WhitePromotions",
                 "8/4P3/8/8/8/8/8/k5K1 w - - 0 1",
                 {"G1-F1", "G1-H1", "G1-F2", "G1-G2", "G1-H2", "E7-E8=Q", "E7-E8=R", "E7-E8=B",
                  "E7-E8=N"}},
        ListCase{"BlackPromotionsTakingOrNot",
                 "K7/8/8/8/8/8/k4p2/4R3 b - - 0 1",
                 {"A2-B2", "A2-A3", "A2-B3", "F2-E1=q", "F2-E1=r", "F2-E1=b", "F2-E1=n", "F2-F1=q",
                  "F2-F1=r", "F2-F1=b", "F2-F1=n"}},
        ListCase{"Checkmate", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", {}}),
    caseName<ListCase>);

// ---- Castling ----

struct CastlingCase {
    const char* name;
    const char* fen;
    // The two vectors name just the castling moves of interest; whatever else is legal in the
    // position is not checked.
    std::vector<std::string> listed;
    std::vector<std::string> notListed;
};

class LegalCastling : public testing::TestWithParam<CastlingCase> {};

TEST_P(LegalCastling, FollowsRightsEmptySquaresAndAttacks) {
    Game game;
    game.setFen(GetParam().fen);
    for (const std::string& text : GetParam().listed)
        EXPECT_TRUE(lists(game, text)) << text;
    for (const std::string& text : GetParam().notListed)
        EXPECT_FALSE(lists(game, text)) << text;
}

// Most refusals on one side are paired with the other side still allowed, so a rule applied too
// widely fails as well. A rook on F8 covers F1, which the king crosses, and one on G8 covers G1,
// where it lands; neither touches E1, D1 or C1, so E1-C1 stays listed. The pawn on G2 attacks F1
// diagonally though it could not move there.
INSTANTIATE_TEST_SUITE_P(
    Positions, LegalCastling,
    testing::Values(
        CastlingCase{"BothSides", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {"E1-G1", "E1-C1"}, {}},
        CastlingCase{
            "BlackBothSides", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", {"E8-G8", "E8-C8"}, {}},
        CastlingCase{"NotOutOfCheck", "4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", {}, {"E1-G1", "E1-C1"}},
        CastlingCase{"NotThroughCheck", "5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"E1-C1"}, {"E1-G1"}},
        CastlingCase{"NotIntoCheck", "1k4r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"E1-C1"}, {"E1-G1"}},
        // Only the king's squares must be safe: the rook may pass an attacked B1.
        CastlingCase{"RookMayCrossAnAttackedSquare",
                     "1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
                     {"E1-C1", "E1-G1"},
                     {}},
        CastlingCase{
            "NotOverAPiece", "r3k2r/8/8/8/8/8/8/RN2K1NR w KQkq - 0 1", {}, {"E1-C1", "E1-G1"}},
        CastlingCase{
            "NotWithoutTheRight", "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", {"E1-G1"}, {"E1-C1"}},
        CastlingCase{"NotThroughASquareAPawnAttacks",
                     "4k3/8/8/8/8/8/6p1/R3K2R w KQ - 0 1",
                     {"E1-C1"},
                     {"E1-G1"}}),
    caseName<CastlingCase>);

// setBoard can take the rook away while the right stays: castling needs the rook itself.
TEST(LegalCastling, NeedsTheRookOnItsCorner) {
    Game game;
    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // Row 0 is rank 1 and column 0 is file A, so board[0][7] is H1 and board[1][7] is H2.
    char board[8][8];
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = game.getPieceAtPosition(row, column);
    board[0][7] = ' ';
    // The rook steps up to H2 instead of vanishing: White still has two rooks, and F1 and G1 are
    // still empty, so its absence from the corner is what rules the castling out.
    board[1][7] = 'R';
    game.setBoard(board);
    // Shows that the right survived setBoard. Without this, E1-G1 could be missing merely because
    // the right was gone, and the next check would prove nothing about the rook.
    ASSERT_TRUE(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE));
    EXPECT_FALSE(lists(game, "E1-G1"));
    // The rook on A1 was not touched, so the other side must be unaffected.
    EXPECT_TRUE(lists(game, "E1-C1"));
}

// ---- What a listed move carries ----

Game::Move find(const Game& game, const std::string& text) {
    // Returns a copy, because the list being walked is a temporary that ends with the loop and a
    // reference into it would dangle.
    for (const Game::Move& move : game.legalMoves())
        if (text == move.text) return move;
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs:
    // FAIL() contains a bare return and compiles only in void functions. The caller then gets an
    // empty record, so its own checks may fail too.
    ADD_FAILURE() << text << " is not listed";
    return Game::Move{};
}

// Rows and columns count from zero, starting at A1: G1 is row 0, column 6, and F3 is row 2, column
// 5.
void expectSquare(Chess::Position actual, int row, int column) {
    EXPECT_EQ(actual.row, row);
    EXPECT_EQ(actual.column, column);
}

TEST(LegalMoveRecords, PlainMoveAppliesNoRecord) {
    // A default Game already stands in the starting position, so no setFen is needed.
    Game game;
    const Game::Move move = find(game, "G1-F3");
    expectSquare(move.from, 0, 6);
    expectSquare(move.to, 2, 5);
    EXPECT_FALSE(move.enPassant.applied);
    EXPECT_FALSE(move.castling.applied);
    EXPECT_FALSE(move.promotion.applied);
}

TEST(LegalMoveRecords, EnPassantNamesThePawnTaken) {
    Game game;
    game.setFen("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1");
    const Game::Move move = find(game, "E4-D3");
    EXPECT_TRUE(move.enPassant.applied);
    // The pawn taken is not on the destination square: the move lands on D3 (row 2), while the
    // white pawn stands one row further up, in the same column.
    expectSquare(move.enPassant.pawnCaptured, 3, 3);  // D4
    EXPECT_FALSE(move.castling.applied);
    EXPECT_FALSE(move.promotion.applied);
}

TEST(LegalMoveRecords, CastlingNamesTheRookSquares) {
    Game game;
    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    const Game::Move kingSide = find(game, "E8-G8");
    EXPECT_TRUE(kingSide.castling.applied);
    // King side, the rook goes from H8 (7, 7) to F8 (7, 5); queen side, from A8 (7, 0) to D8 (7,
    // 3). Either way it ends on the square the king has crossed.
    expectSquare(kingSide.castling.rookBefore, 7, 7);
    expectSquare(kingSide.castling.rookAfter, 7, 5);
    const Game::Move queenSide = find(game, "E8-C8");
    EXPECT_TRUE(queenSide.castling.applied);
    expectSquare(queenSide.castling.rookBefore, 7, 0);
    expectSquare(queenSide.castling.rookAfter, 7, 3);
    EXPECT_FALSE(queenSide.enPassant.applied);
    EXPECT_FALSE(queenSide.promotion.applied);
}

TEST(LegalMoveRecords, PromotionNamesThePawnAndTheNewPiece) {
    Game game;
    game.setFen("K7/8/8/8/8/8/k4p2/4R3 b - - 0 1");
    const Game::Move move = find(game, "F2-E1=n");
    EXPECT_TRUE(move.promotion.applied);
    // Pieces are letters whose case gives the colour, lower case for Black, so both the pawn and
    // the knight are lower case here.
    EXPECT_EQ(move.promotion.before, 'p');
    EXPECT_EQ(move.promotion.after, 'n');
    expectSquare(move.to, 0, 4);
}

// ---- Every listed move, played through its records and taken back ----

struct Position {
    const char* name;
    const char* fen;
};

class EveryLegalMove : public testing::TestWithParam<Position> {};

TEST_P(EveryLegalMove, PlayedAndTakenBackRestoresThePosition) {
    Game game;
    game.setFen(GetParam().fen);
    // Taken once, before the loop, so each undo is measured against the original position and
    // small differences cannot pile up unseen.
    const GameState before = stateOf(game);
    const Game::MoveList moves = game.legalMoves();
    // With an empty list the loop would not run and the test would pass without checking anything.
    ASSERT_FALSE(moves.empty());
    // The list was made before any move was played. It stays valid through the loop because each
    // move is taken back before the next one is played.
    for (Game::Move move : moves) {
        SCOPED_TRACE(move.text);
        playLogged(game, move);
        // Guards against a play that does nothing, which an undo that does nothing would then seem
        // to restore. The FEN holds the side to move, so even a quiet move has to change it.
        EXPECT_NE(game.getFen(), before.fen);
        // An ASSERT, so that undoLastMove is not called when there is nothing to take back.
        ASSERT_TRUE(game.undoIsPossible());
        game.undoLastMove();
        // Compares the whole recorded state and not just the FEN, which says nothing of the log or
        // the captured pieces.
        EXPECT_EQ(stateOf(game), before);
    }
}

// Chosen so that undo meets each special record. In EnPassantToTakeBack, E5-F6 removes the pawn on
// F5, so taking it back must refill a square other than the destination and bring back the en
// passant target f6.
INSTANTIATE_TEST_SUITE_P(
    ReferencePositions, EveryLegalMove,
    testing::Values(
        Position{"Start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        Position{"CastlingPinsAndEnPassant",
                 "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"},
        Position{"RookEnding", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"},
        Position{"PromotionsAndChecks",
                 "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"},
        Position{"PromotionByCapture", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8"},
        Position{"Middlegame",
                 "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10"},
        Position{"CastlingPinsAndEnPassantBlackToMove",
                 "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1"},
        Position{"PromotionsAndChecksMirrored",
                 "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1"},
        Position{"EnPassantToTakeBack",
                 "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"}),
    caseName<Position>);

// ---- playMove ----

struct PlayCase {
    const char* name;
    const char* fen;
    const char* text;
    // Includes the counters. A quiet piece move adds one to the halfmove clock, a pawn move or
    // capture sets it to 0, and the move number rises after Black's move: black castling at "3 9"
    // gives "4 10".
    const char* fenAfter;
    // The log pads a text to seven characters, the length of a promotion: "E2-E4" is logged with
    // two spaces after it, while "E7-E8=N" fills the width by itself.
    const char* logged;
};

class PlayMove : public testing::TestWithParam<PlayCase> {};

TEST_P(PlayMove, PlaysTheMoveAndLogsItsText) {
    const PlayCase& c = GetParam();
    Game game;
    game.setFen(c.fen);
    game.playMove(c.text);
    EXPECT_EQ(game.getFen(), c.fenAfter);
    EXPECT_EQ(game.getLastMove(), c.logged);
    ASSERT_TRUE(game.undoIsPossible());
    game.undoLastMove();
    // The undo must bring back the rights, en passant square and counters too, since they are part
    // of the FEN.
    EXPECT_EQ(game.getFen(), c.fen);
    EXPECT_TRUE(game.getMoves().empty());
}

// Input is looser than the log. Files may be lower case, the third character may be something
// other than "-", and the log's padding is accepted, so a logged text can be played again. A
// promotion letter takes the mover's case: "=Q" by Black gives q, "=n" by White gives N. A1-A8
// ends two rights at once, White's Q because the rook left A1 and Black's q because the rook on A8
// was taken, leaving "Kk".
INSTANTIATE_TEST_SUITE_P(
    Texts, PlayMove,
    testing::Values(
        PlayCase{"Plain", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "E2-E4",
                 "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "E2-E4  "},
        PlayCase{"LowerCaseFiles", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                 "g1-f3", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1", "G1-F3  "},
        PlayCase{"AnySeparatorAndTheLogForm",
                 "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "B1xC3  ",
                 "rnbqkbnr/pppppppp/8/8/8/2N5/PPPPPPPP/R1BQKBNR b KQkq - 1 1", "B1-C3  "},
        PlayCase{"CastlingMovesTheRook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9", "E1-G1",
                 "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 4 9", "E1-G1  "},
        PlayCase{"BlackCastlesQueenSide", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 9", "e8-c8",
                 "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 4 10", "E8-C8  "},
        PlayCase{"EnPassantTakesThePawn", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "E5-D6",
                 "4k3/8/3P4/8/8/8/8/4K3 b - - 0 1", "E5-D6  "},
        PlayCase{"PromotionLetterTakesTheMoversColour", "K7/8/8/8/8/8/k4p2/4R3 b - - 0 1",
                 "F2-E1=Q", "K7/8/8/8/8/8/k7/4q3 w - - 0 2", "F2-E1=q"},
        PlayCase{"UnderPromotion", "8/4P3/8/8/8/8/8/k5K1 w - - 0 1", "e7-e8=n",
                 "4N3/8/8/8/8/8/8/k5K1 b - - 0 1", "E7-E8=N"},
        PlayCase{"CaptureOnACornerClearsThatRight", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "A1-A8",
                 "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1", "A1-A8  "}),
    caseName<PlayCase>);

struct RefusedCase {
    const char* name;
    const char* fen;
    const char* text;
    // The complete text of what(), compared exactly. It quotes the move as it was typed, so
    // "e7-e5" stays in lower case.
    const char* message;
};

// Runs playMove expecting exception E with the case's message, and checks that the game is
// as it was: position, log, captured lists and undo record.
template <typename E>
void expectRefused(const RefusedCase& c) {
    Game game;
    game.setFen(c.fen);
    const GameState before = stateOf(game);
    // A try block instead of EXPECT_THROW, because the message has to be read. An exception of
    // another type is not caught here; it leaves the function and GoogleTest reports it as a
    // failure.
    try {
        game.playMove(c.text);
        FAIL() << "played " << c.text;
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(stateOf(game), before);
    // No move was played after setFen, so a refusal must not leave a half-made undo record behind.
    EXPECT_FALSE(game.undoIsPossible());
}

class PlayMoveMalformed : public testing::TestWithParam<RefusedCase> {};

TEST_P(PlayMoveMalformed, ThrowsMalformedMoveAndChangesNothing) {
    expectRefused<Game::MalformedMove>(GetParam());
}

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The pawn on E7 has an empty E8 before it, so E7-E8 with a proper ending would be legal and the
// ending alone is at fault in the cases that use this position.
constexpr const char* kPromotion = "8/4P3/8/8/8/8/8/k5K1 w - - 0 1";

// These texts fail by how they are written, whatever the position. Four or six characters fit
// neither the five of a plain move nor the seven of a promotion, and a bad square is reported
// together with the end of the move it belongs to.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlayMoveMalformed,
    testing::Values(
        RefusedCase{"Empty", kStart, "",
                    "malformed move \"\": expected origin, separator and destination, with \"=\" "
                    "and a piece letter for a promotion, as in \"E2-E4\" or \"E7-E8=Q\""},
        RefusedCase{"NoSeparator", kStart, "E2E4",
                    "malformed move \"E2E4\": expected origin, separator and destination, with "
                    "\"=\" and a piece letter for a promotion, as in \"E2-E4\" or \"E7-E8=Q\""},
        RefusedCase{"SixCharacters", kStart, "E2-E4=",
                    "malformed move \"E2-E4=\": expected origin, separator and destination, with "
                    "\"=\" and a piece letter for a promotion, as in \"E2-E4\" or \"E7-E8=Q\""},
        RefusedCase{"OriginFile", kStart, "I2-I4",
                    "malformed move \"I2-I4\": \"I2\" is not a square (files A to H, ranks 1 to "
                    "8) for the origin"},
        RefusedCase{"OriginRank", kStart, "E0-E4",
                    "malformed move \"E0-E4\": \"E0\" is not a square (files A to H, ranks 1 to "
                    "8) for the origin"},
        RefusedCase{"DestinationRank", kStart, "E2-E9",
                    "malformed move \"E2-E9\": \"E9\" is not a square (files A to H, ranks 1 to "
                    "8) for the destination"},
        RefusedCase{"PromotionMark", kPromotion, "E7-E8+Q",
                    "malformed move \"E7-E8+Q\": a promotion is written \"=\" and a piece "
                    "letter"},
        RefusedCase{"PromotionPiece", kPromotion, "E7-E8=K",
                    "malformed move \"E7-E8=K\": 'K' is not a piece a pawn can become (Q, R, B "
                    "or N)"}),
    caseName<RefusedCase>);

class PlayMoveIllegal : public testing::TestWithParam<RefusedCase> {};

TEST_P(PlayMoveIllegal, ThrowsIllegalMoveAndChangesNothing) {
    expectRefused<Game::IllegalMove>(GetParam());
}

// These texts read correctly but break a rule in their position, and the message must give the
// reason that applies. The knight on B1 stops E1-C1 although the king does not cross B1, because
// the rook must. E2-E4 in the mated position is answered with "no legal move", not with the check
// it ignores.
INSTANTIATE_TEST_SUITE_P(
    Moves, PlayMoveIllegal,
    testing::Values(
        RefusedCase{"NoPieceThere", kStart, "E3-E4",
                    "illegal move \"E3-E4\": there is no piece on e3"},
        RefusedCase{"OpponentsPiece", kStart, "e7-e5",
                    "illegal move \"e7-e5\": the black pawn on e7 is not white's, and white is "
                    "to move"},
        RefusedCase{"NotHowThePieceMoves", kStart, "G1-G3",
                    "illegal move \"G1-G3\": a white knight on g1 cannot move to g3"},
        RefusedCase{"OntoOwnPiece", kStart, "D1-D2",
                    "illegal move \"D1-D2\": a white queen on d1 cannot move to d2"},
        RefusedCase{"PawnTooFar", kStart, "E2-E5",
                    "illegal move \"E2-E5\": a white pawn on e2 cannot move to e5"},
        RefusedCase{"PinnedPiece", "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", "E2-D2",
                    "illegal move \"E2-D2\": it would leave the white king in check"},
        RefusedCase{"CheckIgnored", "4r1k1/8/8/8/8/7R/8/4K3 w - - 0 1", "H3-H4",
                    "illegal move \"H3-H4\": it would leave the white king in check"},
        RefusedCase{"EnPassantUncoveringTheRank", "8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1", "E5-D6",
                    "illegal move \"E5-D6\": it would leave the white king in check"},
        RefusedCase{"KingIntoCheck", "4r1k1/8/8/8/8/7R/8/4K3 w - - 0 1", "E1-E2",
                    "illegal move \"E1-E2\": the white king would be in check on e2"},
        RefusedCase{"CastlingRightLost", "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", "E1-C1",
                    "illegal move \"E1-C1\": white may no longer castle queen side"},
        RefusedCase{"CastlingOverAPiece", "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", "E1-C1",
                    "illegal move \"E1-C1\": castling needs the squares between the king and "
                    "the rook empty"},
        RefusedCase{"CastlingOutOfCheck", "4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "E1-G1",
                    "illegal move \"E1-G1\": the king may not castle out of check"},
        RefusedCase{"CastlingThroughCheck", "5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "E1-G1",
                    "illegal move \"E1-G1\": the king may not castle through or into check"},
        RefusedCase{"PromotionMissing", kPromotion, "E7-E8",
                    "illegal move \"E7-E8\": a pawn that reaches the last rank must be promoted: "
                    "add \"=Q\", \"=R\", \"=B\" or \"=N\""},
        RefusedCase{"PromotionNeedless", kStart, "E2-E4=Q",
                    "illegal move \"E2-E4=Q\": only a pawn that reaches the last rank is "
                    "promoted"},
        RefusedCase{"GameOver", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
                    "E2-E4", "illegal move \"E2-E4\": white has no legal move"}),
    caseName<RefusedCase>);

// The two kinds are told apart, and both are std::invalid_argument.
TEST(PlayMoveErrors, AreDistinctInvalidArguments) {
    // One game serves all the calls, since a refused move leaves the position as it was.
    Game game;
    EXPECT_THROW(game.playMove("E2-E5"), Game::IllegalMove);
    EXPECT_THROW(game.playMove("E2-E5"), std::invalid_argument);
    EXPECT_THROW(game.playMove("E2"), Game::MalformedMove);
    EXPECT_THROW(game.playMove("E2"), std::invalid_argument);
    // The handler for MalformedMove comes first on purpose: if IllegalMove were derived from it,
    // that handler would catch the exception. The EXPECT_THROW lines above could not show this, as
    // they accept derived types.
    try {
        game.playMove("E2-E5");
    } catch (const Game::MalformedMove&) {
        FAIL() << "an illegal move reported as malformed";
    } catch (const Game::IllegalMove&) {
    }
}

// operator[] is unchecked like a standard container's; at() refuses an index past the moves.
TEST(MoveListAt, ChecksTheIndex) {
    // The Game is a temporary that is gone after this line, so the list must be readable without
    // the game it came from.
    const Game::MoveList moves = Game().legalMoves();
    // Sixteen pawn moves and four knight moves. It is an ASSERT because the indexes below rely on
    // this size.
    ASSERT_EQ(moves.size(), 20);
    for (int i = 0; i < moves.size(); ++i)
        EXPECT_STREQ(moves.at(i).text, moves[i].text) << i;
    // The rook on A1 has no move, so B1 is the first origin, and A3 comes before C3.
    EXPECT_STREQ(moves.at(0).text, "B1-A3");
    // The bound is the number of moves held, not the room for them: 20 is the first index past the
    // end here, and CAPACITY is refused as well.
    for (const int index : {-1, 20, Game::MoveList::CAPACITY})
        EXPECT_THROW((void)moves.at(index), std::out_of_range) << index;
}

// ---- Reading the list ----

struct ReadCase {
    const char* name;
    const char* fen;
};

class MoveListReading : public testing::TestWithParam<ReadCase> {};

// The list writes each record as it is read: by index, by at() and by walking it, every move
// comes out the same, in the same order, promotions and pieces without moves included.
TEST_P(MoveListReading, ByIndexAsByIteration) {
    Game game;
    game.setFen(GetParam().fen);
    const Game::MoveList list = game.legalMoves();
    std::vector<Game::Move> walked;
    // Written out rather than as a range-based for, so that the iterator's postfix increment is
    // exercised too.
    for (Game::MoveList::Iterator it = list.begin(); it != list.end(); it++)
        walked.push_back(*it);
    // perft(1) is by definition the number of legal moves, which gives a count that does not come
    // from the list itself.
    ASSERT_EQ(static_cast<std::uint64_t>(list.size()), game.perft(1));
    // Must stop the test on a mismatch, since the loop below indexes walked up to the size of the
    // list.
    ASSERT_EQ(static_cast<int>(walked.size()), list.size());
    // Building a vector from the iterator pair checks that the iterators also work for standard
    // library code.
    const std::vector<Game::Move> copied(list.begin(), list.end());
    const Game::MoveList copy = list;
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(sameRecord(list[i], walked[i])) << i << ' ' << walked[i].text;
        EXPECT_TRUE(sameRecord(list.at(i), walked[i])) << i;
        EXPECT_TRUE(sameRecord(copy[i], walked[i])) << i;
        EXPECT_TRUE(sameRecord(copied[i], walked[i])) << i;
        if (i > 0) {
            // Origins never go back: as row * 8 + column, A1 is 0, B1 is 1 and A2 is 8. Equal
            // neighbours are allowed, as one piece may have several moves.
            EXPECT_LE(walked[i - 1].from.row * 8 + walked[i - 1].from.column,
                      walked[i].from.row * 8 + walked[i].from.column);
        }
    }
}

// The codes of a list are its moves in the same order: the same squares and kind, the same
// record when asked for, by walking and by index; and no two moves share a code.
TEST_P(MoveListReading, CodesAsRecords) {
    Game game;
    game.setFen(GetParam().fen);
    const Game::MoveList list = game.legalMoves();
    std::vector<Game::MoveCode> codes;
    for (const Game::MoveCode code : list.codes())
        codes.push_back(code);
    ASSERT_EQ(static_cast<int>(codes.size()), list.size());
    for (int i = 0; i < list.size(); ++i) {
        const Game::Move move = list[i];
        const Game::MoveCode code = codes[i];
        SCOPED_TRACE(move.text);
        EXPECT_EQ(code, list.code(i));
        EXPECT_EQ(code.from(), move.from);
        EXPECT_EQ(code.to(), move.to);
        EXPECT_EQ(code.fromSquare(), move.from.row * 8 + move.from.column);
        // The three kinds must match the three applied flags one by one; for a plain move all of
        // them compare false with false.
        EXPECT_EQ(code.kind() == Game::MoveCode::PROMOTION, move.promotion.applied);
        EXPECT_EQ(code.kind() == Game::MoveCode::EN_PASSANT, move.enPassant.applied);
        EXPECT_EQ(code.kind() == Game::MoveCode::CASTLING, move.castling.applied);
        // A promotion text such as "F2-E1=q" has its piece letter at index 6. Clearing bit 0x20
        // makes an ASCII letter upper case ('q' 0x71 becomes 'Q' 0x51), so the code gives the same
        // letter for both colours. Other moves must give 0.
        EXPECT_EQ(code.promotion(), move.promotion.applied ? move.text[6] & ~0x20 : 0);
        EXPECT_TRUE(sameRecord(list.record(code), move));
        // Compares with every earlier code, so each pair is checked once. The four promotions of a
        // pawn to one square share origin and destination and must differ by piece.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(codes[j], code) << list[j].text;
    }
}

// In WhitePromotions the pawn on B7 has three destinations and so twelve moves, the one on C7 is
// blocked by the knight and has none, and the one on D7 has eight. Checkmated gives an empty list,
// where the sizes and perft(1) must all be 0. In the Chess960 case "BHbh" names the castling rooks
// by file.
INSTANTIATE_TEST_SUITE_P(
    Positions, MoveListReading,
    testing::Values(
        ReadCase{"Start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        // Pawns promote by steps and captures, between pieces that move and one that cannot.
        ReadCase{"WhitePromotions", "r1n3k1/1PPP4/8/8/8/8/8/R3K2R w KQ - 0 1"},
        ReadCase{"BlackPromotionsAndCastling", "r3k2r/8/8/8/8/8/1ppp4/R1N3K1 b kq - 0 1"},
        ReadCase{"EnPassantBesideOtherPawns", "4k3/8/8/2pPp3/8/8/8/4K3 w - c6 0 1"},
        ReadCase{"ManyQueens", "k7/8/8/8/8/8/8/1QQQQQQK w - - 0 1"},
        ReadCase{"Checkmated", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"},
        // Chess960: the king castles onto a rook beside it, and to the square it stands on.
        ReadCase{"Chess960Castling", "1r4kr/8/8/8/8/8/8/1R4KR w BHbh - 0 1"}),
    caseName<ReadCase>);

TEST(PlayMoveErrors, CastlingWithoutTheRookOnItsCorner) {
    Game game;
    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    char board[8][8];
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = game.getPieceAtPosition(row, column);
    // Empties H1 but leaves the right in place, so the refusal has to name the missing rook and
    // not a lost right.
    board[0][7] = ' ';
    game.setBoard(board);
    try {
        game.playMove("E1-G1");
        FAIL() << "castled without the rook";
    } catch (const Game::IllegalMove& error) {
        EXPECT_EQ(std::string(error.what()),
                  "illegal move \"E1-G1\": castling needs the white rook on h1");
    }
}

}  // namespace
