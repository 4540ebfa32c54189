// The attack scan and check detection, and the protection and reachability scans.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"

namespace {

using chess_test::at;
using chess_test::ExpectedAttacker;
using chess_test::expectRecord;
using chess_test::intendedMove;
using chess_test::placePieces;

// One-letter names keep each table row short: square, line of attack, letter. HORIZONTAL is also
// the value expectRecord requires in unused entries.
constexpr Chess::Direction H = Chess::HORIZONTAL;
constexpr Chess::Direction V = Chess::VERTICAL;
constexpr Chess::Direction D = Chess::DIAGONAL;
constexpr Chess::Direction L = Chess::L_SHAPE;

// ---- The attack scan ----

struct AttackCase {
    // Becomes the last part of the generated test name, so gtest needs it unique within the table
    // and made of letters, digits and underscores only.
    const char* name;
    std::vector<std::string> pieces;
    const char* square;
    // The side that owns or would own the square; the attackers come from the other side. With
    // Chess::BLACK, the white rook on E1 is recorded and the black one on H4 is not.
    int color;
    const char* move;  // "KE1F1", or nullptr for the board as it is
    // Order matters, since expectRecord compares entry by entry. Letters are upper case whatever
    // the colour: the black rook "rH4" is expected as 'R'.
    std::vector<ExpectedAttacker> attackers;
};

// gtest finds this by argument-dependent lookup, so a failing case prints its name instead of the
// raw bytes of the struct.
void PrintTo(const AttackCase& c, std::ostream* os) {
    *os << c.name;
}

class AttackScan : public testing::TestWithParam<AttackCase> {};

// The rays come in a fixed order: right, left, up, down, then the diagonals up-right, up-left,
// down-right and down-left. At most one knight follows them, which gives 8 + 1 = 9 entries at
// most.
TEST_P(AttackScan, RecordsAttackersInRayOrderThenOneKnight) {
    const AttackCase& c = GetParam();
    Game game;
    placePieces(game, c.pieces);
    const Chess::Position square = at(c.square);
    if (c.move == nullptr) {
        expectRecord(game.isUnderAttack(square.row, square.column, c.color, nullptr), c.attackers);
    } else {
        // The scan takes the move by pointer, so it lives in a named variable that lasts through
        // the call.
        const Chess::IntendedMove move = intendedMove(c.move);
        expectRecord(game.isUnderAttack(square.row, square.column, c.color, &move), c.attackers);
    }
}

// A ray ends at the first piece it meets, whether or not that piece attacks. In
// LinePiecesOnTheWrongLineEndTheRay the rook on F5 stands on a diagonal of E4 and the bishop on E6
// on its file; neither attacks from there, yet they hide the queens on H7 and E8, so the record is
// empty. A pawn counts only from the next diagonal square on the side it advances from: above the
// square for black, below it for white.
const std::vector<AttackCase> kAttackCases = {
    {"LoneKing", {"KE4"}, "E4", Chess::WHITE, nullptr, {}},
    {"RooksOnBothSidesRightFirst",
     {"KE4", "rA4", "rH4"},
     "E4",
     Chess::WHITE,
     nullptr,
     {{"H4", H, 'R'}, {"A4", H, 'R'}}},
    {"OnlyTheFirstPieceOnARay", {"rE6", "qE8"}, "E4", Chess::WHITE, nullptr, {{"E6", V, 'R'}}},
    {"OwnPieceShields", {"NE6", "rE8"}, "E4", Chess::WHITE, nullptr, {}},
    {"AdjacentKingOnEveryRay",
     {"kF4", "kD4", "kE5", "kE3", "kF5", "kD5", "kF3", "kD3"},
     "E4",
     Chess::WHITE,
     nullptr,
     {{"F4", H, 'K'},
      {"D4", H, 'K'},
      {"E5", V, 'K'},
      {"E3", V, 'K'},
      {"F5", D, 'K'},
      {"D5", D, 'K'},
      {"F3", D, 'K'},
      {"D3", D, 'K'}}},
    {"KingTwoAwayIsNotRecordedAndEndsTheRay", {"kE6", "qE8"}, "E4", Chess::WHITE, nullptr, {}},
    {"BlackPawnAboveRight", {"pF5"}, "E4", Chess::WHITE, nullptr, {{"F5", D, 'P'}}},
    {"BlackPawnAboveLeft", {"pD5"}, "E4", Chess::WHITE, nullptr, {{"D5", D, 'P'}}},
    {"BlackPawnBelowIsNotRecordedAndShields", {"pD3", "bB1"}, "E4", Chess::WHITE, nullptr, {}},
    {"WhitePawnBelowLeftForBlack", {"PD3"}, "E4", Chess::BLACK, nullptr, {{"D3", D, 'P'}}},
    {"WhitePawnBelowRightForBlack", {"PF3"}, "E4", Chess::BLACK, nullptr, {{"F3", D, 'P'}}},
    {"WhitePawnAboveIsNotRecordedForBlack", {"PF5", "PD5"}, "E4", Chess::BLACK, nullptr, {}},
    {"PawnFurtherOutOnADiagonal", {"pG6"}, "E4", Chess::WHITE, nullptr, {}},
    {"PawnStraightAboveShieldsARook", {"pE5", "rE8"}, "E4", Chess::WHITE, nullptr, {}},
    {"LinePiecesOnTheWrongLineEndTheRay",
     {"rF5", "qH7", "bE6", "qE8"},
     "E4",
     Chess::WHITE,
     nullptr,
     {}},
    {"KnightNextToTheSquareIsNoJump", {"nF5", "nE5"}, "E4", Chess::WHITE, nullptr, {}},
    {"UnknownLetterEndsTheRay", {"xF4", "rH4"}, "E4", Chess::WHITE, nullptr, {}},
    // Knight table order: (+2,-1) lands on D6 before (+1,+2) lands on G5.
    {"TwoKnightsOnlyTheFirstInTableOrder",
     {"nG5", "nD6"},
     "E4",
     Chess::WHITE,
     nullptr,
     {{"D6", L, 'N'}}},
    {"WhiteAttackersOfABlackSquare",
     {"RE1", "rH4", "NF6"},
     "E4",
     Chess::BLACK,
     nullptr,
     {{"E1", V, 'R'}, {"F6", L, 'N'}}},
    // Every ray holds a recordable piece and two knights attack: the full nine entries.
    {"NineAttackers",
     {"rH4", "qA4", "rD8", "qD1", "pE5", "bA7", "qG1", "kC3", "nB3", "nF5"},
     "D4",
     Chess::WHITE,
     nullptr,
     {{"H4", H, 'R'},
      {"A4", H, 'Q'},
      {"D8", V, 'R'},
      {"D1", V, 'Q'},
      {"E5", D, 'P'},
      {"A7", D, 'B'},
      {"G1", D, 'Q'},
      {"C3", D, 'K'},
      {"F5", L, 'N'}}},
    {"WithoutAMoveTheKingShields", {"KE1", "rA1"}, "F1", Chess::WHITE, nullptr, {}},
    {"TheMovedKingsOldSquareReadsEmpty",
     {"KE1", "rA1"},
     "F1",
     Chess::WHITE,
     "KE1F1",
     {{"A1", H, 'R'}}},
    {"WithoutAMoveTheAttackerIsThere",
     {"KE1", "rE5", "qE8", "RA5"},
     "E1",
     Chess::WHITE,
     nullptr,
     {{"E5", V, 'R'}}},
    {"CapturingTheAttackerRemovesItAndShields",
     {"KE1", "rE5", "qE8", "RA5"},
     "E1",
     Chess::WHITE,
     "RA5E5",
     {}},
    {"MovingAShieldAwayOpensTheLine",
     {"KE1", "BE2", "rE8"},
     "E1",
     Chess::WHITE,
     "BE2D3",
     {{"E8", V, 'R'}}},
};

// Naming cases by their row keeps test names stable; by default gtest numbers them, and inserting
// a row would rename all that follow.
INSTANTIATE_TEST_SUITE_P(Positions, AttackScan, testing::ValuesIn(kAttackCases),
                         [](const testing::TestParamInfo<AttackCase>& p) { return p.param.name; });

// The scans never read the tested square: whatever stands there, the answers are the same.
TEST(Scans, IgnoreWhatStandsOnTheTestedSquare) {
    // Seen from E4 for white, the attackers are the rook on H4, the king on E5, the pawn on F5 and
    // the knight on F6. The bishop on A8 and the pawn on E3 are white's own and only end their
    // rays.
    const std::vector<std::string> around = {"rH4", "pF5", "nF6", "kE5", "BA8", "PE3"};
    Game empty;
    placePieces(empty, around);
    // Row 3, column 4 is E4, as rows count from rank 1 and columns from file A, both starting at
    // zero.
    const Chess::UnderAttack reference = empty.isUnderAttack(3, 4, Chess::WHITE, nullptr);
    // Proves that the reference is a real record with entries to compare; two empty records would
    // agree without showing anything.
    ASSERT_EQ(reference.numAttackers, 4);
    // A piece of the tested side, one of the other side, and two characters that are no piece
    // letter at all.
    for (const char occupant : {'K', 'q', 'x', '7'}) {
        SCOPED_TRACE(std::string("occupant ") + occupant);
        std::vector<std::string> pieces = around;
        // The character has to become a string first: adding a char to the literal "E4" would be
        // pointer arithmetic, not concatenation.
        pieces.push_back(std::string(1, occupant) + "E4");
        Game game;
        placePieces(game, pieces);
        const Chess::UnderAttack record = game.isUnderAttack(3, 4, Chess::WHITE, nullptr);
        // Stops here on a different count, so that the loop compares only entries that both
        // records really hold.
        ASSERT_EQ(record.numAttackers, reference.numAttackers);
        for (int i = 0; i < reference.numAttackers; ++i) {
            EXPECT_EQ(record.attackers[i].pos, reference.attackers[i].pos);
            EXPECT_EQ(record.attackers[i].piece, reference.attackers[i].piece);
        }
        // Each scan looks at one side's pieces, so both colours are needed to cover the white and
        // the black pieces around E4.
        for (int color : {Chess::WHITE, Chess::BLACK}) {
            EXPECT_EQ(game.isPieceProtected(3, 4, color), empty.isPieceProtected(3, 4, color));
            EXPECT_EQ(game.isReachable(3, 4, color), empty.isReachable(3, 4, color));
        }
    }
}

// Squares off the board have no attackers, defenders or pieces that reach them, and the scans
// read nothing outside the board to say so.
TEST(Scans, SquaresOffTheBoardFindNothing) {
    Game game;
    // Some pieces stand where they would hit a square just outside: the rook on A8 is directly
    // below row 8, column 0, and the knight on B3 would jump to row 3, column -1. Walking inwards
    // from such a square without checking it first would find them.
    placePieces(game, {"rA1", "qH8", "nB3", "rA8", "qH1", "PD4"});
    // The first four lie one step past each edge. From INT_MIN and INT_MAX even a single step
    // outwards overflows a signed int, which is undefined behaviour, so the square has to be
    // rejected before any stepping.
    const Chess::Position offBoard[] = {{8, 0}, {-1, 4}, {3, 8}, {3, -1}, {INT_MIN, INT_MAX}};
    for (const Chess::Position square : offBoard) {
        SCOPED_TRACE("row " + std::to_string(square.row) + ", column " +
                     std::to_string(square.column));
        for (int color : {Chess::WHITE, Chess::BLACK}) {
            // An empty expectation also demands that underAttack is false and that all nine
            // entries are still zero.
            expectRecord(game.isUnderAttack(square.row, square.column, color, nullptr), {});
            EXPECT_FALSE(game.isPieceProtected(square.row, square.column, color));
            EXPECT_FALSE(game.isReachable(square.row, square.column, color));
        }
    }
}

// A hypothetical move whose origin or destination lies off the board, however far, changes
// nothing there: its other square still counts.
TEST(Scans, AMoveSquareOffTheBoardChangesNothing) {
    Game game;
    // Before any move D4 has two attackers, the rook down the D file and the bishop on H8 through
    // G7, F6 and E5, while the bishop on H5 checks the king on E2 through G4 and F3. Each move
    // below closes or removes one of these lines.
    placePieces(game, {"KE2", "bH5", "rD8", "bH8"});
    // The values also catch arithmetic done before a bounds check. With a 32-bit int, 1 << 28
    // times 8 is one past INT_MAX, and {3, 8} as a flat index is 3 * 8 + 8 = 32, the same as A5.
    const Chess::Position offBoard[] = {
        {INT_MIN, 0},    {0, INT_MIN},       {INT_MAX, 0}, {0, INT_MAX}, {1 << 28, 0},
        {-(1 << 28), 7}, {INT_MIN, INT_MAX}, {8, 0},       {-1, 3},      {3, 8},
    };
    for (const Chess::Position far : offBoard) {
        SCOPED_TRACE("row " + std::to_string(far.row) + ", column " + std::to_string(far.column));
        // A queen from nowhere on E5 cuts the bishop's diagonal to D4; the rook's file stays.
        const Chess::IntendedMove toE5{'Q', far, at("E5")};
        expectRecord(game.isUnderAttack(3, 3, Chess::WHITE, &toE5), {{"D8", V, 'R'}});
        // The rook leaving D8 for nowhere opens nothing else; the bishop's diagonal stays.
        const Chess::IntendedMove fromD8{'r', at("D8"), far};
        expectRecord(game.isUnderAttack(3, 3, Chess::WHITE, &fromD8), {{"H8", D, 'B'}});
        // A knight from nowhere on F3 shields the king on E2; the bishop gone from H5 too.
        EXPECT_FALSE(game.wouldKingBeInCheck('N', far, at("F3"), nullptr));
        EXPECT_FALSE(game.wouldKingBeInCheck('b', at("H5"), far, nullptr));
        // The counterpart of the two results above: a knight landing on A1 leaves G4 and F3 open,
        // so the bishop on H5 still gives check. A scan that found nothing at all would fail here.
        EXPECT_TRUE(game.wouldKingBeInCheck('N', far, at("A1"), nullptr));
    }
}

// ---- Check detection ----

TEST(KingInCheck, WithoutTheKingTheScanRunsOnA1) {
    Game game;
    // No white king is on the board, and the rook on A8 attacks A1 down the open file.
    placePieces(game, {"rA8", "kH8"});
    EXPECT_TRUE(game.isKingInCheck(Chess::WHITE, nullptr));
    // placePieces replaces the whole board, so the rook on A8 is gone. The one on B8 misses A1,
    // and the answer turns false: a missing king is not in itself a check.
    placePieces(game, {"rB8", "kH8"});
    EXPECT_FALSE(game.isKingInCheck(Chess::WHITE, nullptr));
}

TEST(KingInCheck, AKingMoveOfEitherColourPutsTheTestedKingOnItsDestination) {
    Game game;
    placePieces(game, {"KH1", "kE8", "rD2"});
    EXPECT_FALSE(game.isKingInCheck(Chess::WHITE, nullptr));
    // White's king stays on H1, which nothing attacks. The answer is true because the scan runs on
    // D8, where the black king lands, and the rook on D2 attacks D8 up the open D file.
    const Chess::IntendedMove blackKingStep = intendedMove("kE8D8");
    EXPECT_TRUE(game.isKingInCheck(Chess::WHITE, &blackKingStep));
    // H2 lies on the second rank, which is open from the rook on D2.
    const Chess::IntendedMove whiteKingStep = intendedMove("KH1H2");
    EXPECT_TRUE(game.isKingInCheck(Chess::WHITE, &whiteKingStep));
}

TEST(KingInCheck, PlayerKingInCheckAsksForTheSideToMove) {
    Game game;
    placePieces(game, {"KE1", "kE8", "RE4"});
    EXPECT_FALSE(game.playerKingInCheck(nullptr));
    // Only the turn changes, not the board. White's king on E1 is not attacked, while black's on
    // E8 faces the rook on E4, so the answer flips with the side to move.
    game.changeTurns();
    EXPECT_TRUE(game.playerKingInCheck(nullptr));
}

TEST(WouldKingBeInCheck, LooksAtTheBoardAfterTheGivenMove) {
    Game game;
    placePieces(game, {"KE1", "BE2", "rE8", "rF8"});
    EXPECT_TRUE(game.wouldKingBeInCheck('B', at("E2"), at("D3"), nullptr));
    // A bishop cannot move from E2 to E3; the question is asked anyway, and only the resulting
    // board counts. The bishop still stands between the rook on E8 and the king.
    EXPECT_FALSE(game.wouldKingBeInCheck('B', at("E2"), at("E3"), nullptr));
    EXPECT_TRUE(game.wouldKingBeInCheck('K', at("E1"), at("F1"), nullptr));
    // The king on D1 is off both rook files, while on F1 it would stand on the open file of the
    // rook on F8.
    EXPECT_FALSE(game.wouldKingBeInCheck('K', at("E1"), at("D1"), nullptr));
}

// The view differs from the board only on the move's two squares, so a pawn taken en passant
// still shields whatever it stood in front of.
TEST(WouldKingBeInCheck, APawnTakenEnPassantStillShields) {
    Game game;
    placePieces(game, {"KA5", "PB5", "pC5", "rH5"});
    // The position given is C5, where the taken pawn stands, not C6, where the capturing pawn
    // lands.
    const Chess::EnPassant takesC5{true, at("C5")};
    EXPECT_FALSE(game.wouldKingBeInCheck('P', at("B5"), at("C6"), &takesC5));
    // Leaving out the en passant data gives the same answer: B5 is emptied either way, and the
    // pawn on C5 ends the ray between A5 and the rook on H5.
    EXPECT_FALSE(game.wouldKingBeInCheck('P', at("B5"), at("C6"), nullptr));
    // The question is answered on a view of the board; the pawn itself has not been removed.
    EXPECT_EQ(game.getPieceAtPosition(at("C5")), 'p');
}

// ---- Protection and reachability ----

// Both scans asked about one square for the same side's pieces: isPieceProtected with that
// side's colour, isReachable with the other colour.
struct ScanCase {
    const char* name;
    std::vector<std::string> pieces;
    const char* square;
    int side;  // whose pieces count
    // Part from each other only for kings and pawns. A king defends its neighbours but is not
    // counted as reaching them, and a pawn defends diagonally but reaches straight ahead.
    bool protectedBySide;
    bool reachableBySide;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class ProtectionAndReach : public testing::TestWithParam<ScanCase> {};

TEST_P(ProtectionAndReach, CountTheSidesPiecesByTheirOwnRules) {
    const ScanCase& c = GetParam();
    Game game;
    placePieces(game, c.pieces);
    const Chess::Position square = at(c.square);
    // isReachable takes its colour as isUnderAttack does, naming the side opposed to the pieces
    // that count: for black's pieces it is given Chess::WHITE.
    const int other = c.side == Chess::WHITE ? Chess::BLACK : Chess::WHITE;
    EXPECT_EQ(game.isPieceProtected(square.row, square.column, c.side), c.protectedBySide);
    EXPECT_EQ(game.isReachable(square.row, square.column, other), c.reachableBySide);
}

// The two results for black pawns show the rule: from F5 a pawn guards E4 but cannot step there,
// so true and false; from E5 it can step there but guards only D4 and F4, so false and true. The
// rook behind it on E8 changes neither answer, as the pawn ends the ray.
const std::vector<ScanCase> kScanCases = {
    {"QueenAlongARow", {"rC6", "qH6"}, "C6", Chess::BLACK, true, true},
    {"OtherSidesPieceBetweenEndsTheRay", {"rC6", "NE6", "qH6"}, "C6", Chess::BLACK, false, false},
    // The enemy king about to capture still stands on its square: nothing behind it counts.
    {"DefenderBehindTheEnemyKing", {"qB4", "KC4", "rH4"}, "B4", Chess::BLACK, false, false},
    {"RookAlongAColumnFarAway", {"rE8"}, "E4", Chess::BLACK, true, true},
    {"BishopAlongADiagonalFarAway", {"bH7"}, "E4", Chess::BLACK, true, true},
    {"RookOnADiagonal", {"rG6"}, "E4", Chess::BLACK, false, false},
    {"BishopOnARow", {"bA4"}, "E4", Chess::BLACK, false, false},
    {"KnightJump", {"nF6"}, "E4", Chess::BLACK, true, true},
    {"KnightNextToTheSquare", {"nF5"}, "E4", Chess::BLACK, false, false},
    {"KingNextToTheSquareStraight", {"kE5"}, "E4", Chess::BLACK, true, false},
    {"KingNextToTheSquareDiagonal", {"kD3"}, "E4", Chess::BLACK, true, false},
    {"KingTwoAwayEndsTheRay", {"kE6", "rE8"}, "E4", Chess::BLACK, false, false},
    {"BlackPawnAboveRight", {"pF5"}, "E4", Chess::BLACK, true, false},
    {"BlackPawnAboveLeft", {"pD5"}, "E4", Chess::BLACK, true, false},
    {"BlackPawnStraightAbove", {"pE5"}, "E4", Chess::BLACK, false, true},
    {"BlackPawnStraightAboveShieldsARook", {"pE5", "rE8"}, "E4", Chess::BLACK, false, true},
    {"BlackPawnStraightBelowEndsTheRay", {"pE3", "rE1"}, "E4", Chess::BLACK, false, false},
    {"BlackPawnBelowLeft", {"pD3"}, "E4", Chess::BLACK, false, false},
    {"WhitePawnBelowLeft", {"PD3"}, "E4", Chess::WHITE, true, false},
    {"WhitePawnBelowRight", {"PF3"}, "E4", Chess::WHITE, true, false},
    {"WhitePawnAboveLeft", {"PD5"}, "E4", Chess::WHITE, false, false},
    {"WhitePawnAboveRight", {"PF5"}, "E4", Chess::WHITE, false, false},
    {"WhitePawnStraightBelow", {"PE3"}, "E4", Chess::WHITE, false, true},
    {"WhitePawnTwoBelow", {"PE2"}, "E4", Chess::WHITE, false, false},
    {"WhitePawnStraightAboveShieldsARook", {"PE5", "RE8"}, "E4", Chess::WHITE, false, false},
    {"QueenBehindTheOtherSidesPiece", {"NE6", "qE8"}, "E4", Chess::BLACK, false, false},
    {"APieceDoesNotDefendItself", {"rE4"}, "E4", Chess::BLACK, false, false},
    {"UnknownLetterOfTheSideDoesNotCount", {"xE5", "rE8"}, "E4", Chess::BLACK, false, false},
};

INSTANTIATE_TEST_SUITE_P(Positions, ProtectionAndReach, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& p) { return p.param.name; });

// A king on any neighbouring square defends it but never counts as able to move there.
TEST(ProtectionAndReachKings, EveryNeighbourDefendsAndNoneReaches) {
    // The eight squares around E4, one for each ray, so that a single wrong direction shows up
    // under its own trace.
    for (const char* neighbour : {"D3", "D4", "D5", "E3", "E5", "F3", "F4", "F5"}) {
        SCOPED_TRACE(neighbour);
        Game game;
        placePieces(game, {std::string("k") + neighbour});
        EXPECT_TRUE(game.isPieceProtected(3, 4, Chess::BLACK));
        EXPECT_FALSE(game.isReachable(3, 4, Chess::WHITE));
        // The same king must not count for the other side, which shows that the colour is tested
        // and not just the letter.
        EXPECT_FALSE(game.isPieceProtected(3, 4, Chess::WHITE));
    }
}

}  // namespace
