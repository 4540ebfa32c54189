// The path walks: isPathFree and canBeBlocked, their printed lines and their thrown texts.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"

namespace {

using chess_test::at;
using chess_test::placePieces;
using chess_test::record;

// The newline belongs to the text because record returns writes as they were made. A walk prints
// one such line for each occupied square, so the same line may be expected twice.
constexpr const char* kRight = "Horizontal path to the right is not clear!\n";
constexpr const char* kLeft = "Horizontal path to the left is not clear!\n";
constexpr const char* kUp = "Vertical path up is not clear!\n";
constexpr const char* kDown = "Vertical path down is not clear!\n";
constexpr const char* kUpRight = "Diagonal path up-right is not clear!\n";
constexpr const char* kUpLeft = "Diagonal path up-left is not clear!\n";
constexpr const char* kDownRight = "Diagonal path down-right is not clear!\n";
constexpr const char* kDownLeft = "Diagonal path down-left is not clear!\n";

// Unsuitable ends are reported in different ways. A horizontal walk prints and returns false. A
// vertical one prints and then throws. On a diagonal isPathFree throws without printing, while
// canBeBlocked prints first.
constexpr const char* kHorizontalSame = "Error. Movement is horizontal but column is the same";
constexpr const char* kVerticalSame = "Error. Movement is vertical but row is the same";
constexpr const char* kDiagonal = "Error. Diagonal move not allowed";

// These strings are built at start-up in the order they appear in the file, so they have to stay
// above kPathCases, which copies them.
const std::string kHorizontalSameLine = std::string(kHorizontalSame) + "\n";
const std::string kVerticalSameLine = std::string(kVerticalSame) + "\n";
const std::string kDiagonalLine = std::string(kDiagonal) + "\n";

constexpr int H = Chess::HORIZONTAL;
constexpr int V = Chess::VERTICAL;
constexpr int D = Chess::DIAGONAL;

// What one walk must do: its result (when it returns), each write it makes, and the text it
// throws (nullptr: it returns).
struct Expected {
    // Ignored when thrown is set, as a walk that throws has no result.
    bool result;
    // One entry for each write, in order. Joining lines or splitting one would fail a case even if
    // the total output were the same.
    std::vector<std::string> writes;
    const char* thrown;
};

// kFree and kBlock hold equal values, as do kNoBlock and kSilentFalse. The separate names tell
// which walk's answer is meant: true from isPathFree is a clear path, true from canBeBlocked is a
// piece that can step in.
const Expected kFree{true, {}, nullptr};
const Expected kNoBlock{false, {}, nullptr};
const Expected kBlock{true, {}, nullptr};
const Expected kSilentFalse{false, {}, nullptr};

// A busy path gives false along with its lines, so the caller lists only the lines.
Expected busy(std::vector<std::string> writes) {
    return Expected{false, std::move(writes), nullptr};
}

// Both walks run on the same board with the same ends, and each has its own expected outcome,
// since a path can be busy and blockable at once.
struct PathCase {
    const char* name;
    std::vector<std::string> pieces;
    Chess::Position from;
    // May lie off the board. From A1 to row 12 the walk still stops at the edge after seeing A8,
    // and ends of INT_MIN check that the distance is worked out without overflow.
    Chess::Position to;
    // A plain int, so the table can also pass kinds that are no straight line, such as L_SHAPE, -1
    // and 99. Both walks answer those with a silent false.
    int direction;
    int turn;
    // The walk follows the line from the first square even if the second is not on it. A diagonal
    // from A1 to H3 spans two rows, so it has one square between, B2: a piece on C3 is not seen
    // and one on B2 is.
    Expected pathFree;
    // True when a piece of the side to move, other than its king, can reach a square between the
    // ends. A pawn on C2 blocks A3 to H3 by stepping to C3. A rook on C1 blocks A1 to D4 by taking
    // the knight on C3, so an occupied square counts too.
    Expected canBeBlocked;
};

// gtest finds this by its name and argument type and uses it to print the parameter. Without it a
// failing case would be shown as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes are compared before the branch because a walk may print and then throw. The assertion on
// threw leaves only this helper, and keeps the thrown text from being read when there is none.
void expectOutcome(const chess_test::Recorded<bool>& outcome, const Expected& expected) {
    EXPECT_EQ(outcome.writes, expected.writes);
    if (expected.thrown == nullptr) {
        EXPECT_FALSE(outcome.threw) << "threw " << outcome.thrown;
        EXPECT_EQ(outcome.result, expected.result);
    } else {
        ASSERT_TRUE(outcome.threw);
        EXPECT_STREQ(outcome.thrown, expected.thrown);
    }
}

class PathWalk : public testing::TestWithParam<PathCase> {};

TEST_P(PathWalk, BothWalksPrintReturnOrThrowTheirMessages) {
    const PathCase& c = GetParam();
    Game game;
    placePieces(game, c.pieces);
    // A new game has white to move, so one change of turns is enough for the black cases.
    if (c.turn == Chess::BLACK) game.changeTurns();
    // Built from the piece list and not copied from the game, so the comparison at the end also
    // checks that placePieces put down what was asked.
    const chess_test::Board before = chess_test::makeBoard(c.pieces);

    {
        // The trace names the walk in failure messages and lasts until the closing brace, so each
        // walk needs its own block.
        SCOPED_TRACE("isPathFree");
        expectOutcome(record([&] { return game.isPathFree(c.from, c.to, c.direction); }),
                      c.pathFree);
    }
    {
        SCOPED_TRACE("canBeBlocked");
        expectOutcome(record([&] { return game.canBeBlocked(c.from, c.to, c.direction); }),
                      c.canBeBlocked);
    }
    // Compares the boards byte by byte. Trying out blocking moves must leave neither a moved piece
    // nor a changed turn behind.
    EXPECT_EQ(std::memcmp(game.getBoard(), before.squares, sizeof before.squares), 0);
    EXPECT_EQ(game.getCurrentTurn(), c.turn);
}

const int W = Chess::WHITE;
const int B = Chess::BLACK;

// Pieces written in lower case are black, so with white to move they make a path busy without
// being able to block it.
const std::vector<PathCase> kPathCases = {
    // Nothing between the two squares.
    {"NeighboursOnARow", {"RA1", "rB1"}, at("A1"), at("B1"), H, W, kFree, kNoBlock},
    {"NeighboursOnADiagonal", {"BA1", "bB2", "RC1"}, at("A1"), at("B2"), D, W, kFree, kNoBlock},
    {"PiecesOnBothEndsAreNotAskedAbout", {"nA1", "nH1"}, at("A1"), at("H1"), H, W, kFree, kNoBlock},

    // One sense each, every occupied square printing its own line.
    {"BusyRight", {"nC1"}, at("A1"), at("H1"), H, W, busy({kRight}), kNoBlock},
    {"BusyLeft", {"nC1", "nF1"}, at("H1"), at("A1"), H, W, busy({kLeft, kLeft}), kNoBlock},
    {"BusyUp", {"nA4"}, at("A1"), at("A8"), V, W, busy({kUp}), kNoBlock},
    {"BusyDown", {"nA4"}, at("A8"), at("A1"), V, W, busy({kDown}), kNoBlock},
    {"BusyUpRightTwice",
     {"nB2", "nC3"},
     at("A1"),
     at("D4"),
     D,
     W,
     busy({kUpRight, kUpRight}),
     kNoBlock},
    {"BusyUpLeft", {"nG2"}, at("H1"), at("E4"), D, W, busy({kUpLeft}), kNoBlock},
    {"BusyDownRight", {"nB7"}, at("A8"), at("D5"), D, W, busy({kDownRight}), kNoBlock},
    {"BusyDownLeft", {"nC3"}, at("D4"), at("A1"), D, W, busy({kDownLeft}), kNoBlock},

    // The lines that the walks follow when the two squares are not on one.
    {"HorizontalWalksTheRowOfFrom", {"nB5"}, at("A1"), at("D5"), H, W, kFree, kNoBlock},
    {"HorizontalBusyOnTheRowOfFrom", {"nB1"}, at("A1"), at("D5"), H, W, busy({kRight}), kNoBlock},
    {"VerticalWalksTheColumnOfFrom", {"nD3"}, at("A1"), at("D5"), V, W, kFree, kNoBlock},
    {"VerticalBusyOnTheColumnOfFrom", {"nA3"}, at("A1"), at("D5"), V, W, busy({kUp}), kNoBlock},
    {"DiagonalCountsItsSquaresOnTheRows", {"nC3"}, at("A1"), at("H3"), D, W, kFree, kNoBlock},
    {"DiagonalShortWalkStillSeesItsSquare",
     {"nB2"},
     at("A1"),
     at("H3"),
     D,
     W,
     busy({kUpRight}),
     kNoBlock},

    // Walks that would leave the board. The pieces stand where a walk that ran on past the
    // edge would land if it wrapped into the next row of the board.
    {"DiagonalStopsAtTheRightEdge",
     {"nA4", "nB5", "nC6", "nD7", "nE8"},
     at("G1"),
     at("H8"),
     D,
     W,
     kFree,
     kNoBlock},
    {"DiagonalSeesItsSquareBeforeTheRightEdge",
     {"nH2"},
     at("G1"),
     at("H8"),
     D,
     W,
     busy({kUpRight}),
     kNoBlock},
    {"DiagonalStopsAtTheLeftEdge",
     {"nH5", "nG4", "nF3", "nE2", "nD1", "RG3"},
     at("B8"),
     at("A1"),
     D,
     W,
     kFree,
     kNoBlock},
    {"FromOffTheBoardVisitsNothing",
     {"nA2", "nA5", "RB3"},
     Chess::Position{-1, 0},
     at("A8"),
     V,
     W,
     kFree,
     kNoBlock},
    {"DiagonalFromOffTheBoardVisitsNothing",
     {"nG7", "RF1"},
     Chess::Position{8, 8},
     at("A1"),
     D,
     W,
     kFree,
     kNoBlock},
    {"ToOffTheBoardStopsAtTheEdge",
     {"nA8"},
     at("A1"),
     Chess::Position{12, 0},
     V,
     W,
     busy({kUp}),
     kNoBlock},
    {"FarEndsDoNotOverflow",
     {"nG7", "nA1"},
     at("H8"),
     Chess::Position{INT_MIN, INT_MIN},
     D,
     W,
     busy({kDownLeft, kDownLeft}),
     kNoBlock},
    {"FarEndBelowRowZero", {"nA1"}, at("A1"), Chess::Position{INT_MIN, 0}, V, W, kFree, kNoBlock},

    // Ends that do not suit the line kind.
    {"HorizontalSameColumn",
     {"nA3"},
     at("A1"),
     at("A5"),
     H,
     W,
     Expected{false, {kHorizontalSameLine}, nullptr},
     Expected{false, {kHorizontalSameLine}, nullptr}},
    {"HorizontalSameSquare",
     {},
     at("C3"),
     at("C3"),
     H,
     W,
     Expected{false, {kHorizontalSameLine}, nullptr},
     Expected{false, {kHorizontalSameLine}, nullptr}},
    {"VerticalSameRow",
     {"nC1"},
     at("A1"),
     at("E1"),
     V,
     W,
     Expected{false, {kVerticalSameLine}, kVerticalSame},
     Expected{false, {kVerticalSameLine}, kVerticalSame}},
    {"VerticalSameSquare",
     {},
     at("C3"),
     at("C3"),
     V,
     W,
     Expected{false, {kVerticalSameLine}, kVerticalSame},
     Expected{false, {kVerticalSameLine}, kVerticalSame}},
    {"DiagonalSameRow",
     {"nC1"},
     at("A1"),
     at("E1"),
     D,
     W,
     Expected{false, {}, kDiagonal},
     Expected{false, {kDiagonalLine}, kDiagonal}},
    {"DiagonalSameColumn",
     {"nA3"},
     at("A1"),
     at("A5"),
     D,
     W,
     Expected{false, {}, kDiagonal},
     Expected{false, {kDiagonalLine}, kDiagonal}},
    {"DiagonalSameSquare",
     {},
     at("C3"),
     at("C3"),
     D,
     W,
     Expected{false, {}, kDiagonal},
     Expected{false, {kDiagonalLine}, kDiagonal}},
    {"KnightLineIsNoWalk",
     {"nA3", "RB2"},
     at("A1"),
     at("A5"),
     Chess::L_SHAPE,
     W,
     kSilentFalse,
     kSilentFalse},
    {"NegativeLineKindIsNoWalk",
     {"nA3", "RB2"},
     at("A1"),
     at("A5"),
     -1,
     W,
     kSilentFalse,
     kSilentFalse},
    {"LargeLineKindIsNoWalk",
     {"nA3", "RB2"},
     at("A1"),
     at("A5"),
     99,
     W,
     kSilentFalse,
     kSilentFalse},

    // canBeBlocked counts the pieces of the side to move, never its king.
    {"BlackToMoveBlocksWithBlack", {"rC4"}, at("A1"), at("A8"), V, B, kFree, kBlock},
    {"WhiteToMoveDoesNotBlockWithBlack", {"rC4"}, at("A1"), at("A8"), V, W, kFree, kNoBlock},
    {"TheKingNeverBlocks", {"KB4", "KB5"}, at("A1"), at("A8"), V, W, kFree, kNoBlock},
    {"APawnBlocksByItsStep", {"PC2"}, at("A3"), at("H3"), H, W, kFree, kBlock},
    {"ARookBlocksADiagonal", {"RD1"}, at("A1"), at("H8"), D, W, kFree, kBlock},
    {"ABlockOnABusySquareStillCounts",
     {"nC3", "RC1"},
     at("A1"),
     at("D4"),
     D,
     W,
     busy({kUpRight}),
     kBlock},
};

// Uses the case names as test names, so they must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Walks, PathWalk, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& p) { return p.param.name; });

// From H8 to A8 the walk asks about G8 down to B8 and never about its two ends: a white rook
// on rank 1 reaches rank 8 only on its own file, so it blocks exactly when that file lies
// between.
TEST(CanBeBlocked, AsksAboutEverySquareBetweenAndNeitherEnd) {
    // The rooks on A1 and H1 are the telling cases: they reach A8 and H8, the ends themselves, and
    // must give false. B to G must give true, which shows that no square between is skipped.
    for (char file = 'A'; file <= 'H'; ++file) {
        SCOPED_TRACE(std::string("rook on ") + file + "1");
        Game game;
        placePieces(game, {std::string("R") + file + "1"});
        const auto outcome = record([&] { return game.canBeBlocked(at("H8"), at("A8"), H); });
        // Nothing stands on rank 8, and canBeBlocked prints only for unsuitable ends, so silence
        // is expected on all eight files.
        EXPECT_TRUE(outcome.writes.empty());
        EXPECT_EQ(outcome.result, file > 'A' && file < 'H');
    }
}

}  // namespace
