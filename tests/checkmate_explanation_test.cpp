// The explanation of the checkmate verdict: the step that settles it, the data behind each
// step, the sentences it renders, and agreement with isCheckMate on every position in check.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace {

using chess_test::at;
using chess_test::placePieces;
using Reason = Game::CheckMateExplanation::Reason;
using Kind = Game::CheckMateExplanation::Neighbour::Kind;

struct ExplanationCase {
    const char* name;
    std::vector<std::string> pieces;  // white to move
    // The step expected to settle the verdict. Several reasons can share one verdict, so comparing
    // this catches a right answer reached by the wrong step.
    Reason reason;
};

// Some rows differ by one piece. The bishop on D5 reaches G8 through E6 and F7, which turns
// RookOnTheBackRank from a check that cannot be blocked into one that can. In
// KnightCheckNothingTakes white's own pieces fill G1, G2 and H2, nothing attacks F2, and a jump
// has no squares between to step onto.
const ExplanationCase kCases[] = {
    {"QueenDefendedByRook", {"KA4", "qB4", "rB7", "kH1"}, Reason::CHECKER_DEFENDED},
    {"QueenDefendedByBishop", {"KA4", "qB4", "bC5", "kH1"}, Reason::CHECKER_DEFENDED},
    {"QueenDefendedByPawn", {"KA4", "qB4", "pC5", "kH1"}, Reason::CHECKER_DEFENDED},
    {"QueenDefendedByKing", {"KA4", "qB4", "kC4"}, Reason::CHECKER_DEFENDED},
    {"QueenDefendedByKnight", {"KA4", "qB4", "nC6"}, Reason::CHECKER_DEFENDED},
    {"DoubleCheckByRooks", {"KA4", "rB4", "nC6", "rA7"}, Reason::DOUBLE_CHECK},
    {"PawnCheckDefendedByRook",
     {"KA4", "rB1", "rD3", "pB5", "pB6", "nC6"},
     Reason::CHECKER_DEFENDED},
    {"RookOnTheBackRank", {"KA8", "rH8", "kA6"}, Reason::CHECK_CANNOT_BE_BLOCKED},
    {"KingTakesTheQueen", {"KA4", "qB4", "rD3"}, Reason::KING_ESCAPES},
    {"RookTakesTheQueen", {"KA4", "RB8", "qB4", "rD4"}, Reason::CHECKER_CAN_BE_TAKEN},
    {"PawnTakesTheQueen", {"KA4", "PA3", "qB4", "rD4"}, Reason::CHECKER_CAN_BE_TAKEN},
    {"KnightTakesTheQueen", {"KA4", "NC6", "qB4", "rD4"}, Reason::CHECKER_CAN_BE_TAKEN},
    {"NotInCheck", {"KE1", "kE8", "qD8"}, Reason::NOT_IN_CHECK},
    {"KnightCheckNothingTakes", {"KH1", "PG2", "PH2", "RG1", "nF2"}, Reason::CHECK_BY_JUMP_OR_PAWN},
    {"RookCheckBishopBlocks", {"KA8", "rH8", "kA6", "BD5"}, Reason::CHECK_CAN_BE_BLOCKED},
};

class ExplanationTable : public testing::TestWithParam<ExplanationCase> {};

TEST_P(ExplanationTable, SettlesOnTheSameStepAndVerdictAsIsCheckMate) {
    Game game;
    placePieces(game, GetParam().pieces);
    const Game::CheckMateExplanation why = game.explainCheckMate();
    EXPECT_EQ(why.reason, GetParam().reason);
    // Has to come before the call to isCheckMate, which itself records its verdict on some of its
    // exits and would hide a write made by explaining.
    EXPECT_FALSE(game.isFinished()) << "explaining must not record a verdict";
    EXPECT_EQ(why.verdict, game.isCheckMate());
    const std::string text = why.toText();
    // The capital letter keeps the two endings apart: a text that ends in "Not checkmate." does
    // not end in " Checkmate.".
    const std::string last = why.verdict ? " Checkmate." : " Not checkmate.";
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

INSTANTIATE_TEST_SUITE_P(Positions, ExplanationTable, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Explanation, NeighboursOfTheFirstWorkedExample) {
    // King A4, queen B4 defended by the rook on B7: every neighbour in the verdict's order.
    Game game;
    placePieces(game, {"KA4", "qB4", "rB7", "kH1"});
    const auto why = game.explainCheckMate();
    // A4 is on the edge, so three of its eight neighbours are off the board. The other five run
    // clockwise from straight above the king.
    ASSERT_EQ(why.numNeighbours, 5);
    const char* squares[] = {"A5", "B5", "B4", "B3", "A3"};
    const Kind kinds[] = {Kind::COVERED, Kind::COVERED, Kind::DEFENDED_PIECE, Kind::COVERED,
                          Kind::COVERED};
    // B5 has two coverers, the rook down the file from B7 and the queen up from B4. B4 has none
    // listed, because a defended piece rules the square out before its attackers are collected.
    const int coverers[] = {1, 2, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(squares[i]);
        EXPECT_EQ(why.neighbours[i].square, at(squares[i]));
        EXPECT_EQ(why.neighbours[i].kind, kinds[i]);
        EXPECT_EQ(why.neighbours[i].coveredBy.numAttackers, coverers[i]);
    }
    ASSERT_EQ(why.checkers.numAttackers, 1);
    EXPECT_EQ(why.checkers.attackers[0].pos, at("B4"));
    // The king counts as a capturer although it may not take a defended piece. That it is the only
    // one, together with checkerDefended, is what makes this mate.
    ASSERT_EQ(why.capturers.numAttackers, 1);
    EXPECT_EQ(why.capturers.attackers[0].piece, 'K');
    EXPECT_TRUE(why.checkerDefended);
    // Compares the whole text, which fixes the order of the sentences too: the check, each
    // neighbour, the capture, the verdict.
    EXPECT_EQ(why.toText(),
              "The queen on B4 gives check. A5 is covered by the queen on B4. B5 is covered by "
              "the rook on B7 and the queen on B4. B4 holds the queen, which is defended. B3 is "
              "covered by the queen on B4. A3 is covered by the queen on B4. Only the king "
              "attacks the queen on B4, and it is defended. Checkmate.");
}

TEST(Explanation, BlockingSquaresOfTheBackRankMate) {
    // The rook's check along rank 8 is walked from H8 towards the king, G8 to B8; none can be
    // reached until a white bishop on D5 covers G8.
    Game game;
    placePieces(game, {"KA8", "rH8", "kA6"});
    auto why = game.explainCheckMate();
    // Rank 8 has eight squares; without the rook's on H8 and the king's on A8, six are left to
    // block on.
    ASSERT_EQ(why.blocks.size(), 6u);
    EXPECT_EQ(why.blocks.front().square, at("G8"));
    EXPECT_EQ(why.blocks.back().square, at("B8"));
    // This includes B8, right next to the king: the king does not count as a blocker of its own
    // check.
    for (const auto& block : why.blocks)
        EXPECT_TRUE(block.blockers.empty());
    EXPECT_EQ(why.toText(),
              "The rook on H8 gives check. B8 is covered by the rook on H8. B7 is covered by "
              "the king on A6. A7 is covered by the king on A6. Nothing can take the rook on "
              "H8. No white piece can step onto G8, F8, E8, D8, C8 and B8. Checkmate.");

    placePieces(game, {"KA8", "rH8", "kA6", "BD5"});
    why = game.explainCheckMate();
    std::vector<std::string> blocked;
    // All the blocking squares lie on rank 8, so the file letter is enough to tell them apart:
    // column 6 gives "G".
    for (const auto& block : why.blocks)
        if (!block.blockers.empty())
            blocked.push_back(std::string{char('A' + block.square.column)});
    EXPECT_EQ(blocked, (std::vector<std::string>{"G"}));
    EXPECT_NE(why.toText().find("The bishop on D5 can block on G8."), std::string::npos);
}

TEST(Explanation, EscapeAndCaptureSentences) {
    Game game;
    // The rook on D3 does not defend B4, so the king may take the queen. Such a capture is
    // reported as an escape to a free square.
    placePieces(game, {"KA4", "qB4", "rD3"});
    const std::string escape = game.explainCheckMate().toText();
    EXPECT_NE(escape.find("B4 is free: the king can escape there."), std::string::npos) << escape;

    placePieces(game, {"KA4", "RB8", "qB4", "rD4"});
    const std::string capture = game.explainCheckMate().toText();
    // The capturers are named in the order of the scan from B4: the king to the left comes before
    // the rook up the file.
    EXPECT_NE(capture.find("The king on A4 and the rook on B8 can take the queen on B4."),
              std::string::npos)
        << capture;

    placePieces(game, {"KE1", "kE8"});
    EXPECT_EQ(game.explainCheckMate().toText(),
              "The white king on E1 is not in check. Not checkmate.");
}

// The explanation is a plain value that a caller may fill or change by hand: its sentences
// read only the entries that exist, whatever the counts say.
TEST(Explanation, TextReadsOnlyTheEntriesThatExist) {
    using Explanation = Game::CheckMateExplanation;
    Game game;
    placePieces(game, {"KA4", "RB8", "qB4", "rD4"});
    Explanation base = game.explainCheckMate();
    // The sentence about capturers depends on the reason, so a different one could leave that
    // count unread and its checks without effect.
    ASSERT_EQ(base.reason, Reason::CHECKER_CAN_BE_TAKEN);
    base.neighbours[0].kind = Kind::COVERED;  // so that its coveredBy is read

    struct Count {
        const char* name;
        // Returns a reference to the count inside the given explanation, so one loop can set
        // counts that sit at different depths. Lambdas without captures convert to this pointer
        // type.
        int& (*field)(Explanation&);
        // The number of entries in the array behind the count: eight neighbours, or nine
        // attackers.
        int capacity;
    };
    const Count counts[] = {
        {"numNeighbours", [](Explanation& e) -> int& { return e.numNeighbours; }, 8},
        {"checkers", [](Explanation& e) -> int& { return e.checkers.numAttackers; }, 9},
        {"capturers", [](Explanation& e) -> int& { return e.capturers.numAttackers; }, 9},
        {"coveredBy", [](Explanation& e) -> int& { return e.neighbours[0].coveredBy.numAttackers; },
         9},
    };
    for (const Count& count : counts) {
        // Covers both extremes, a plain negative, and the first value past the end, such as 9 for
        // the neighbours.
        for (const int value : {INT_MIN, -1, count.capacity + 1, 1000, INT_MAX}) {
            SCOPED_TRACE(std::string(count.name) + " = " + std::to_string(value));
            Explanation given = base;
            count.field(given) = value;
            Explanation clamped = base;
            // The expected text comes from the nearest count that fits: -1 acts as 0, and 1000
            // neighbours act as 8. A4 has only five, so both copies then also go through three
            // entries that the evaluation left unfilled.
            count.field(clamped) = value < 0 ? 0 : count.capacity;
            EXPECT_EQ(given.toText(), clamped.toText());
        }
    }
}

TEST(Explanation, ThrowsWhereTheVerdictThrows) {
    // No white king: the verdict runs from A1, where the black king's check cannot be handled.
    Game game;
    placePieces(game, {"kB2", "rB8"});
    // Stays null if nothing is thrown, which the assertion below tells apart from a throw with the
    // wrong text. An exception of another type is not caught here, and gtest reports it as a
    // failure.
    const char* thrown = nullptr;
    try {
        game.explainCheckMate();
    } catch (const char* text) {
        thrown = text;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "!!!!Should not reach here. Invalid piece");
}

TEST(Explanation, AgreesWithTheVerdictOnEveryPositionInCheck) {
    // CHESS_TEST_DATA must be defined as a string literal, as it is joined with the file name by
    // placing the two side by side.
    std::ifstream file(CHESS_TEST_DATA "/check-positions.fen");
    ASSERT_TRUE(file) << "cannot read " CHESS_TEST_DATA "/check-positions.fen";
    std::string line;
    int positions = 0;
    int mates = 0;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        // A new game for each line, as isCheckMate can leave its verdict recorded in the game.
        Game game;
        game.setFen(line);
        const auto why = game.explainCheckMate();
        const bool verdict = game.isCheckMate();
        // Stops at the first disagreement and prints the FEN line, which is enough to replay the
        // position.
        ASSERT_EQ(why.verdict, verdict) << line;
        ASSERT_NE(why.reason, Reason::NOT_IN_CHECK) << line;
        mates += verdict;
        ++positions;
    }
    // Guards against a shortened file, with which the loop would pass after comparing few
    // positions or none.
    EXPECT_EQ(positions, 10000);
    // At least one position must be mate; otherwise two functions that answered false throughout
    // would agree as well.
    EXPECT_GT(mates, 0);
}

}  // namespace
