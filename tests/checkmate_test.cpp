// The checkmate verdict: its outcomes, which exits record it in `finished`, the twelve fixed
// scenarios of the runner, and the step-by-step findings behind five worked positions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"

namespace {

using chess_test::at;
using chess_test::ExpectedAttacker;
using chess_test::expectRecord;
using chess_test::placePieces;
using chess_test::record;

// A double check on the white king on A4: a verdict of true that is recorded in `finished`.
const std::vector<std::string> kRecordsTrue = {"KA4", "rB4", "nC6", "rA7"};

struct VerdictCase {
    const char* name;
    std::vector<std::string> pieces;
    int turn;
    bool verdict;
    bool recordsVerdict;  // the exit taken writes `finished`
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

// Sets up the case on a new game whose `finished` is `finishedBefore`.
void setUp(Game& game, const VerdictCase& c, bool finishedBefore) {
    if (finishedBefore) {
        placePieces(game, kRecordsTrue);
        ASSERT_TRUE(game.isCheckMate());
        ASSERT_TRUE(game.isFinished());
    }
    placePieces(game, c.pieces);
    if (c.turn == Chess::BLACK) game.changeTurns();
}

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, GivesTheVerdictAndRecordsItOnlyOnTheLastStep) {
    const VerdictCase& c = GetParam();
    for (const bool finishedBefore : {false, true}) {
        SCOPED_TRACE(finishedBefore ? "finished was true" : "finished was false");
        Game game;
        setUp(game, c, finishedBefore);
        const chess_test::Board before = chess_test::makeBoard(c.pieces);

        const auto outcome = record([&] { return game.isCheckMate(); });

        ASSERT_FALSE(outcome.threw) << outcome.thrown;
        EXPECT_EQ(outcome.result, c.verdict);
        EXPECT_EQ(game.isFinished(), c.recordsVerdict ? c.verdict : finishedBefore);
        EXPECT_TRUE(outcome.writes.empty());
        EXPECT_EQ(std::memcmp(game.getBoard(), before.squares, sizeof before.squares), 0);
        EXPECT_EQ(game.getCurrentTurn(), c.turn);
    }
}

const int W = Chess::WHITE;

// The twelve positions of the checkmate runner, white to move.
const std::vector<VerdictCase> kScenarios = {
    {"test_checkmate_black_queen_rook", {"KA4", "qB4", "rB7", "kH1"}, W, true, false},
    {"test_checkmate_black_queen_bishop", {"KA4", "qB4", "bC5", "kH1"}, W, true, false},
    {"test_checkmate_black_queen_pawn", {"KA4", "qB4", "pC5", "kH1"}, W, true, false},
    {"test_checkmate_black_queen_king", {"KA4", "qB4", "kC4"}, W, true, false},
    {"test_checkmate_black_queen_knight", {"KA4", "qB4", "nC6"}, W, true, false},
    {"test_checkmate_black_queen_rooks", {"KA4", "rB4", "nC6", "rA7"}, W, true, true},
    // The checking pawn is next to the king, which is its only capturer; the rook on B1
    // defends it, so this is the king-capture exit, which records nothing.
    {"test_checkmate_black_pawns", {"KA4", "rB1", "rD3", "pB5", "pB6", "nC6"}, W, true, false},
    {"test_checkmate_black_kings_protects", {"KA8", "rH8", "kA6"}, W, true, true},
    {"test_no_checkmate_king_can_take", {"KA4", "qB4", "rD3"}, W, false, false},
    {"test_no_checkmate_rook_can_take", {"KA4", "RB8", "qB4", "rD4"}, W, false, false},
    {"test_no_checkmate_pawn_can_take", {"KA4", "PA3", "qB4", "rD4"}, W, false, false},
    {"test_no_checkmate_knight_can_take", {"KA4", "NC6", "qB4", "rD4"}, W, false, false},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Verdict, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<VerdictCase>& p) { return p.param.name; });

// One position for each exit of the evaluation that the scenarios leave out, and the corners
// around them.
const std::vector<VerdictCase> kExits = {
    {"NotInCheck", {"KE1", "kE8", "RA1", "rH8"}, W, false, false},
    {"StalemateIsNotCheckmate", {"KA1", "qB3", "kH8"}, W, false, false},
    {"AKingStepEscapes", {"KA4", "rA8", "kH8"}, W, false, false},
    {"OwnPiecesAroundTheKingSmotheredByAKnight",
     {"KA1", "RB1", "PA2", "PB2", "nC2"},
     W,
     true,
     true},
    // A1 is only covered because the king's own square reads as empty once it has stepped.
    {"TheSquareBehindTheKingOnTheCheckingLine", {"KB1", "rH1", "rH2"}, W, true, true},
    {"DoubleCheckIgnoresAPieceThatCouldCapture",
     {"KA4", "rB4", "nC6", "rA7", "RB8"},
     W,
     true,
     true},
    // Two white kings: the one on H8 is the king in check (the last one found); the one on G2 is
    // the only piece that can take the undefended rook.
    {"TheKingIsTheOnlyCapturerOfAnUndefendedChecker",
     {"KG2", "KH8", "rH1", "nE7", "nE6"},
     W,
     false,
     false},
    // The knight on C6 is pinned by the bishop, which the evaluation does not consider.
    {"APinnedCapturerStillCounts", {"KA4", "qB4", "rD4", "NC6", "bE8"}, W, false, false},
    {"BishopCheckThatNothingBlocks", {"KH1", "BG1", "PH2", "bA8"}, W, true, true},
    {"BishopCheckThatARookBlocks", {"KH1", "BG1", "PH2", "bA8", "RE1"}, W, false, true},
    {"QueenDiagonalCheckThatNothingBlocks", {"KH1", "BG1", "PH2", "qA8"}, W, true, true},
    // The knight reaches E4 on the checking diagonal but nothing on rank 8 or file A, so only a
    // walk along the line that the scan recorded finds the block.
    {"QueenDiagonalCheckBlockedOnItsOwnLine", {"KH1", "BG1", "PH2", "qA8", "NF2"}, W, false, true},
    {"RookCheckThatARookBlocks", {"KA8", "rH8", "kA6", "RC1"}, W, false, true},
    {"BlackToMoveBackRankMate",
     {"kE8", "pD7", "pE7", "pF7", "RA8", "KE1"},
     Chess::BLACK,
     true,
     true},
    // No white king: the evaluation runs from A1, which the rook on A8 attacks.
    {"NoKingOfTheSideToMoveRunsFromA1", {"rA8", "rB8"}, W, true, true},
    // A checking pawn always stands next to the king, which can then take it; only a board
    // without the king reaches the pawn exit: the pawn on B2 checks A1 and nothing takes it.
    {"UncapturablePawnCheckerWithNoKing", {"pB2", "rB8", "nC3"}, W, true, true},
};

INSTANTIATE_TEST_SUITE_P(Exits, Verdict, testing::ValuesIn(kExits),
                         [](const testing::TestParamInfo<VerdictCase>& p) { return p.param.name; });

// With no white king the evaluation runs from A1; the black king next to it is a single checker
// that no white piece attacks, and the king is none of the letters that can be blocked.
TEST(VerdictFailure, AnUncapturableKingAsCheckerThrowsInvalidPiece) {
    for (const bool finishedBefore : {false, true}) {
        SCOPED_TRACE(finishedBefore ? "finished was true" : "finished was false");
        Game game;
        const VerdictCase c{"NoWhiteKing", {"kB2", "rB8"}, Chess::WHITE, false, false};
        setUp(game, c, finishedBefore);

        const auto outcome = record([&] { return game.isCheckMate(); });

        ASSERT_TRUE(outcome.threw);
        EXPECT_STREQ(outcome.thrown, "!!!!Should not reach here. Invalid piece");
        EXPECT_TRUE(outcome.writes.empty());
        EXPECT_EQ(game.isFinished(), finishedBefore);
    }
}

// ---- Worked positions, step by step ----

// What the evaluation finds on one neighbour of the king: either an enemy piece there that its
// side defends (so the square is skipped), or the attackers of the square once the king has
// stepped onto it (none: an escape).
struct Neighbour {
    const char* square;
    bool defendedEnemy;
    std::vector<ExpectedAttacker> attackersAfterStep;
};

struct WorkedCase {
    const char* name;
    std::vector<std::string> pieces;
    const char* king;
    std::vector<Neighbour> neighbours;  // in the order they are tried, up to the deciding one
    bool reachesTheCheckers;
    std::vector<ExpectedAttacker> checkers;
    std::vector<ExpectedAttacker> capturers;  // of a single checker
    bool verdict;
    bool finishedAfter;  // on a new game
};

void PrintTo(const WorkedCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkedExample : public testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExample, FindsWhatEachStepReliesOn) {
    const WorkedCase& c = GetParam();
    Game game;
    placePieces(game, c.pieces);
    const Chess::Position king = at(c.king);
    ASSERT_EQ(game.findKing(Chess::WHITE), king);
    ASSERT_TRUE(game.playerKingInCheck(nullptr));

    for (const Neighbour& n : c.neighbours) {
        SCOPED_TRACE(n.square);
        const Chess::Position square = at(n.square);
        if (n.defendedEnemy) {
            EXPECT_TRUE(game.isPieceProtected(square.row, square.column, Chess::BLACK));
            continue;
        }
        const Chess::IntendedMove step{game.getPieceAtPosition(king), king, square};
        expectRecord(game.isUnderAttack(square.row, square.column, Chess::WHITE, &step),
                     n.attackersAfterStep);
    }
    if (c.reachesTheCheckers) {
        SCOPED_TRACE("checkers");
        expectRecord(game.isUnderAttack(king.row, king.column, Chess::WHITE, nullptr), c.checkers);
        if (c.checkers.size() == 1) {
            SCOPED_TRACE("capturers");
            const Chess::Position checker = at(c.checkers[0].square);
            expectRecord(game.isUnderAttack(checker.row, checker.column, Chess::BLACK, nullptr),
                         c.capturers);
        }
    }
    EXPECT_EQ(game.isCheckMate(), c.verdict);
    EXPECT_EQ(game.isFinished(), c.finishedAfter);
}

constexpr Chess::Direction H = Chess::HORIZONTAL;
constexpr Chess::Direction V = Chess::VERTICAL;
constexpr Chess::Direction D = Chess::DIAGONAL;
constexpr Chess::Direction L = Chess::L_SHAPE;

const std::vector<WorkedCase> kWorked = {
    {"QueenDefendedByARook",
     {"KA4", "qB4", "rB7", "kH1"},
     "A4",
     {{"A5", false, {{"B4", D, 'Q'}}},
      {"B5", false, {{"B7", V, 'R'}, {"B4", V, 'Q'}}},
      {"B4", true, {}},
      {"B3", false, {{"B4", V, 'Q'}}},
      {"A3", false, {{"B4", D, 'Q'}}}},
     true,
     {{"B4", H, 'Q'}},
     {{"A4", H, 'K'}},
     true,
     false},
    {"QueenDefendedButARookCanTake",
     {"KA4", "qB4", "rD4", "RB8"},
     "A4",
     {{"A5", false, {{"B4", D, 'Q'}}},
      {"B5", false, {{"B4", V, 'Q'}}},
      {"B4", true, {}},
      {"B3", false, {{"B4", V, 'Q'}}},
      {"A3", false, {{"B4", D, 'Q'}}}},
     true,
     {{"B4", H, 'Q'}},
     {{"A4", H, 'K'}, {"B8", V, 'R'}},
     false,
     false},
    // The fourth neighbour tried, B4, is the undefended queen: the king takes it and escapes.
    {"KingTakesTheUndefendedQueen",
     {"KA4", "qB4", "rD3"},
     "A4",
     {{"A5", false, {{"B4", D, 'Q'}}}, {"B5", false, {{"B4", V, 'Q'}}}, {"B4", false, {}}},
     false,
     {},
     {},
     false,
     false},
    {"RookOnTheBackRankWithTheKingCovering",
     {"KA8", "kA6", "rH8"},
     "A8",
     {{"B8", false, {{"H8", H, 'R'}}},
      {"B7", false, {{"A6", D, 'K'}}},
      {"A7", false, {{"A6", V, 'K'}}}},
     true,
     {{"H8", H, 'R'}},
     {},
     true,
     true},
    {"DoubleCheckByTwoRooks",
     {"KA4", "rB4", "rA7", "nC6"},
     "A4",
     {{"A5", false, {{"A7", V, 'R'}, {"C6", L, 'N'}}},
      {"B5", false, {{"B4", V, 'R'}}},
      {"B4", true, {}},
      {"B3", false, {{"B4", V, 'R'}}},
      {"A3", false, {{"A7", V, 'R'}}}},
     true,
     {{"B4", H, 'R'}, {"A7", V, 'R'}},
     {},
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Positions, WorkedExample, testing::ValuesIn(kWorked),
                         [](const testing::TestParamInfo<WorkedCase>& p) { return p.param.name; });

}  // namespace
