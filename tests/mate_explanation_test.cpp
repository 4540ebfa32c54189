// explainMate: the answers to a check by the full rules. Held against legal play on every check
// position (the answers it finds are exactly the legal moves), and on small positions where a
// pin, a two-square pawn step or en passant decides.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "engine/game.h"

namespace {

using Explanation = Game::MateExplanation;
using Kind = Explanation::KingSquare::Kind;

int squareOf(Chess::Position square) {
    return square.row * 8 + square.column;
}

// The moves the explanation says answer the check, as (from, to) square numbers.
std::set<std::pair<int, int>> answersOf(const Explanation& why) {
    std::set<std::pair<int, int>> answers;
    const int king = squareOf(why.king.square);
    for (const Explanation::KingSquare& step : why.kingSquares)
        if (step.kind == Kind::FREE) answers.insert({king, squareOf(step.square)});
    const auto add = [&answers](const Explanation::Defender& defender, int to) {
        if (defender.pinnedBy.empty()) answers.insert({squareOf(defender.piece.square), to});
    };
    for (const Explanation::Defender& capturer : why.capturers) {
        // An en-passant capture lands behind the checking pawn.
        const int forward = why.color == Chess::WHITE ? 8 : -8;
        add(capturer, squareOf(why.checkers.front().square) + (capturer.enPassant ? forward : 0));
    }
    for (const Explanation::Block& block : why.blocks)
        for (const Explanation::Defender& defender : block.defenders)
            add(defender, squareOf(block.square));
    return answers;
}

std::set<std::pair<int, int>> legalOf(const Game& game) {
    std::set<std::pair<int, int>> legal;
    for (const Game::Move& move : game.legalMoves())
        legal.insert({squareOf(move.from), squareOf(move.to)});
    return legal;
}

TEST(MateExplanation, AnswersAreTheLegalMovesOnEveryCheckPosition) {
    std::ifstream file(CHESS_TEST_DATA "/check-positions.fen");
    ASSERT_TRUE(file) << "cannot read " CHESS_TEST_DATA "/check-positions.fen";
    std::string line;
    int positions = 0;
    int mates = 0;
    int pinnedAnswers = 0;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        Game game;
        game.setFen(line);
        const Explanation why = game.explainMate();
        ASSERT_TRUE(why.inCheck) << line;
        ASSERT_EQ(why.checkmate, game.status() == Game::Status::CHECKMATE) << line;
        ASSERT_EQ(answersOf(why), legalOf(game)) << line;
        for (const Explanation::Defender& capturer : why.capturers)
            pinnedAnswers += !capturer.pinnedBy.empty();
        mates += why.checkmate;
        ++positions;
    }
    EXPECT_EQ(positions, 10000);
    EXPECT_GT(mates, 0);
    EXPECT_GT(pinnedAnswers, 0);  // the set reaches the pins
}

// Positions where the quick verdict's shortcuts would be wrong, each with its answers checked
// against legal play and its text in full.
struct ExplainCase {
    const char* name;
    const char* fen;
    bool checkmate;
    const char* text;
};

std::string caseName(const testing::TestParamInfo<ExplainCase>& info) {
    return info.param.name;
}

class ExplainedPosition : public testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainedPosition, ByTheRules) {
    Game game;
    game.setFen(GetParam().fen);
    const Explanation why = game.explainMate();
    EXPECT_EQ(why.checkmate, GetParam().checkmate);
    EXPECT_EQ(why.checkmate, game.status() == Game::Status::CHECKMATE);
    if (why.inCheck) {
        EXPECT_EQ(answersOf(why), legalOf(game));
    }
    EXPECT_EQ(why.toText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ExplainedPosition,
    testing::Values(
        // The knight could take the rook or block on E2, but the bishop pins it.
        ExplainCase{"PinnedDefender", "7k/8/8/b7/4r3/1nN5/5P2/3RKR2 w - - 0 1", true,
                    "The black rook on E4 gives check. D2 is covered by the knight on B3. E2 "
                    "is covered by the rook on E4. D1, F1 and F2 hold white pieces. The knight "
                    "on C3 could take the rook on E4, but the bishop on A5 pins it. No white "
                    "piece can reach E3. The knight on C3 could block on E2, but the bishop on "
                    "A5 pins it. Checkmate."},
        // Only a pawn's two-square step blocks the check.
        ExplainCase{
            "TwoSquareBlock", "4k3/8/8/b7/8/8/1P3PPP/4KBNR w - - 0 1", false,
            "The black bishop on A5 gives check. D2 is covered by the bishop on A5. The king "
            "can go to D1 and E2. F1 and F2 hold white pieces. Nothing can take the "
            "bishop on A5. No white piece can reach C3 or D2. The pawn on B2 can block "
            "on B4. Not checkmate."},
        // Taking the checking pawn en passant is the only answer.
        ExplainCase{"EnPassantCapture", "7k/8/p7/Ppp5/K7/PP6/8/8 w - b6 0 1", false,
                    "The black pawn on B5 gives check. B4 is covered by the pawn on C5. The pawn "
                    "on B5 is defended by the pawn on A6. A3, B3 and A5 hold white pieces. The "
                    "pawn on A5 can take the pawn on B5 en passant. The check of a pawn cannot "
                    "be blocked. Not checkmate."},
        // En passant would take the checker, but uncovers the bishop behind it.
        ExplainCase{"EnPassantExposesTheKing", "8/b7/8/2pP4/3K4/8/8/7k w - c6 0 1", false,
                    "The black pawn on C5 gives check. The pawn on C5 is defended by the bishop "
                    "on A7. The king can go to C3, D3, E3, C4, E4 and E5. D5 holds a white "
                    "piece. The pawn on D5 could take the pawn on C5 en passant, but that would "
                    "expose the king to the bishop on A7. The check of a pawn cannot be blocked. "
                    "Not checkmate."},
        ExplainCase{"DoubleCheck", "4k3/8/8/8/8/5n2/8/R3K2r w - - 0 1", false,
                    "The black rook on H1 and the black knight on F3 give check. D1 is covered by "
                    "the rook on H1. F1 is covered by the rook on H1. D2 is covered by the "
                    "knight on F3. The king can go to E2 and F2. Two pieces give check, so only "
                    "a king move could answer it. Not checkmate."},
        ExplainCase{"NotInCheck", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", false,
                    "The white king on E1 is not in check. Not checkmate."}),
    caseName);

TEST(MateExplanation, WithoutAKingTheSideIsNotInCheck) {
    Game game;
    chess_test::placePieces(game, {"kE8", "rA1"});
    const Explanation why = game.explainMate();
    EXPECT_FALSE(why.inCheck);
    EXPECT_FALSE(why.checkmate);
    EXPECT_EQ(why.toText(), "White has no king on the board. Not checkmate.");
}

}  // namespace
