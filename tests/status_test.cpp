// The state of the game: checkmate, stalemate and the draws, in their order, and the
// repetition history kept across moves and undo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

using Status = Game::Status;

struct StatusCase {
    const char* name;
    const char* fen;
    Status status;
};

std::string caseName(const testing::TestParamInfo<StatusCase>& info) {
    return info.param.name;
}

class GameStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(GameStatus, OfThePosition) {
    Game game;
    game.setFen(GetParam().fen);
    EXPECT_EQ(game.status(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, GameStatus,
    testing::Values(
        StatusCase{"Start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                   Status::IN_PLAY},
        StatusCase{"Checkmate", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
                   Status::CHECKMATE},
        StatusCase{"CheckmateOnTheHundredthPly", "7k/6Q1/6K1/8/8/8/8/8 b - - 100 80",
                   Status::CHECKMATE},
        StatusCase{"Stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", Status::STALEMATE},
        // In check, but the check can be answered.
        StatusCase{"CheckIsNotMate", "4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", Status::IN_PLAY},
        // The pawn that has just stepped gives check, and taking it en passant is the only answer.
        StatusCase{"EnPassantAnswersTheCheck", "7k/8/p7/Ppp5/K7/PP6/8/8 w - b6 0 1",
                   Status::IN_PLAY},
        StatusCase{"KingsOnly", "8/8/8/4k3/8/8/8/4K3 w - - 0 1", Status::INSUFFICIENT_MATERIAL},
        StatusCase{"OneBishop", "8/8/8/4k3/8/8/8/2B1K3 w - - 0 1", Status::INSUFFICIENT_MATERIAL},
        StatusCase{"OneKnight", "8/8/8/4k3/8/8/8/4Kn2 w - - 0 1", Status::INSUFFICIENT_MATERIAL},
        StatusCase{"BishopsOnOneColour", "8/8/8/4k3/8/B7/8/2B1K1b1 w - - 0 1",
                   Status::INSUFFICIENT_MATERIAL},
        StatusCase{"BishopsOnBothColours", "8/8/8/4k3/8/8/8/2B1Kb2 w - - 0 1", Status::IN_PLAY},
        StatusCase{"TwoKnights", "8/8/8/4k3/8/8/8/1N2K1N1 w - - 0 1", Status::IN_PLAY},
        StatusCase{"KnightAndBishop", "8/8/8/4k3/8/8/8/2B1Kn2 w - - 0 1", Status::IN_PLAY},
        StatusCase{"APawnLeft", "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", Status::IN_PLAY},
        StatusCase{"FiftyMoves", "8/8/8/4k3/8/8/8/R3K3 w - - 100 80", Status::FIFTY_MOVE_RULE},
        StatusCase{"OnePlyShort", "8/8/8/4k3/8/8/8/R3K3 w - - 99 80", Status::IN_PLAY},
        StatusCase{"SeventyFiveMoves", "8/8/8/4k3/8/8/8/R3K3 w - - 150 80",
                   Status::SEVENTY_FIVE_MOVE_RULE},
        StatusCase{"OnePlyShortOfSeventyFive", "8/8/8/4k3/8/8/8/R3K3 w - - 149 80",
                   Status::FIFTY_MOVE_RULE},
        StatusCase{"CheckmateOnTheHundredFiftiethPly", "7k/6Q1/6K1/8/8/8/8/8 b - - 150 80",
                   Status::CHECKMATE},
        StatusCase{"StalemateAfterSeventyFiveMoves", "7k/5Q2/6K1/8/8/8/8/8 b - - 400 80",
                   Status::STALEMATE},
        StatusCase{"KingsOnlyAfterSeventyFiveMoves", "8/8/8/4k3/8/8/8/4K3 w - - 200 80",
                   Status::INSUFFICIENT_MATERIAL}),
    caseName);

void play(Game& game, const std::vector<const char*>& moves) {
    for (const char* text : moves)
        game.playMove(text);
}

const std::vector<const char*> kKnightsOutAndBack = {"G1-F3", "G8-F6", "F3-G1", "F6-G8"};

// inCheck reads the board as legal play does, which the letters' own queries need not: a
// character that is not a piece letter blocks no line there.
TEST(InCheck, OfTheSideToMoveAsLegalPlaySeesIt) {
    struct Case {
        const char* fen;
        bool inCheck;
    };
    for (const Case& c : {Case{"4k3/8/8/8/8/8/8/4K2r w - - 0 1", true},
                          Case{"4k3/8/8/8/8/8/8/R3K3 b - - 0 1", false},
                          Case{"4k3/8/8/8/8/5n2/8/4K3 w - - 0 1", true},
                          Case{"4k3/3P4/8/8/8/8/8/4K3 b - - 0 1", true},
                          Case{"4k3/8/8/1B6/8/8/8/4K3 b - - 0 1", true},
                          Case{"4k3/8/2P5/1B6/8/8/8/4K3 b - - 0 1", false}}) {
        Game game;
        game.setFen(c.fen);
        EXPECT_EQ(game.inCheck(), c.inCheck) << c.fen;
        EXPECT_EQ(game.playerKingInCheck(nullptr), c.inCheck) << c.fen;
    }
    Game game;
    game.setFen("4k3/8/8/8/8/8/8/4K2r w - - 0 1");
    char board[8][8];
    std::memcpy(board, game.getBoard(), sizeof board);
    board[0][6] = '.';  // between the rook on H1 and the king on E1
    game.setBoard(board);
    EXPECT_TRUE(game.inCheck());
    EXPECT_FALSE(game.playerKingInCheck(nullptr));
}

TEST(FiftyMoveRule, CountsPliesAndIsTakenBackByUndo) {
    Game game;
    game.setFen("4k3/8/8/8/8/8/4P3/R3K3 w - - 99 80");
    game.playMove("A1-A2");
    EXPECT_EQ(game.status(), Status::FIFTY_MOVE_RULE);
    game.undoLastMove();
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    game.playMove("E2-E4");  // a pawn move starts the count again
    EXPECT_EQ(game.getHalfmoveClock(), 0);
    EXPECT_EQ(game.status(), Status::IN_PLAY);
}

TEST(ThreefoldRepetition, OnTheThirdTimeAndNotBefore) {
    Game game;
    play(game, kKnightsOutAndBack);  // the start stands for the second time
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    play(game, {"G1-F3", "G8-F6", "F3-G1"});
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    game.playMove("F6-G8");
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
}

TEST(ThreefoldRepetition, UndoTakesThePositionBackOut) {
    Game game;
    play(game, kKnightsOutAndBack);
    play(game, kKnightsOutAndBack);
    ASSERT_EQ(game.status(), Status::THREEFOLD_REPETITION);
    game.undoLastMove();
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    game.playMove("F6-G8");
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
}

TEST(ThreefoldRepetition, SetFenStartsTheHistoryAgain) {
    Game game;
    play(game, kKnightsOutAndBack);
    play(game, {"G1-F3", "G8-F6", "F3-G1"});
    game.setFen(game.getFen());
    game.playMove("F6-G8");
    EXPECT_EQ(game.status(), Status::IN_PLAY);
}

// The repetition counts and the clocks meet in the documented order: fivefold repetition ends
// the game before the fifty-move rule is looked at, the seventy-five-move rule before either.
struct Shuffle {
    const char* name;
    int clock;   // the halfmove clock of the starting position
    int rounds;  // knights out and back, each round a repetition of the start
    Status status;
};

class RepetitionAndClocks : public testing::TestWithParam<Shuffle> {};

TEST_P(RepetitionAndClocks, DecideInOrder) {
    Game game;
    game.setFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - " +
                std::to_string(GetParam().clock) + " 1");
    for (int round = 0; round < GetParam().rounds; ++round)
        play(game, kKnightsOutAndBack);
    EXPECT_EQ(game.status(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Shuffles, RepetitionAndClocks,
    testing::Values(Shuffle{"ThirdTime", 0, 2, Status::THREEFOLD_REPETITION},
                    Shuffle{"FourthTime", 0, 3, Status::THREEFOLD_REPETITION},
                    Shuffle{"FifthTime", 0, 4, Status::FIVEFOLD_REPETITION},
                    Shuffle{"FourthTimeAfterFiftyMoves", 90, 3, Status::FIFTY_MOVE_RULE},
                    Shuffle{"FifthTimeAfterFiftyMoves", 90, 4, Status::FIVEFOLD_REPETITION},
                    Shuffle{"FifthTimeAfterSeventyFiveMoves", 140, 4,
                            Status::SEVENTY_FIVE_MOVE_RULE}),
    [](const testing::TestParamInfo<Shuffle>& c) { return std::string(c.param.name); });

TEST(FivefoldRepetition, UndoTakesThePositionBackOut) {
    Game game;
    for (int round = 0; round < 4; ++round)
        play(game, kKnightsOutAndBack);
    ASSERT_EQ(game.status(), Status::FIVEFOLD_REPETITION);
    game.undoLastMove();  // back to a position that stands for the fourth time
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
    game.playMove("F6-G8");
    EXPECT_EQ(game.status(), Status::FIVEFOLD_REPETITION);
}

// The rooks go out and back, but the rights they lost make the first position a different one.
TEST(ThreefoldRepetition, CastlingRightsArePartOfThePosition) {
    Game game;
    game.setFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    const std::vector<const char*> rooks = {"H1-G1", "H8-G8", "G1-H1", "G8-H8"};
    play(game, rooks);
    play(game, rooks);
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    play(game, rooks);
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
}

// After D7-D5 white may take en passant; the same placement later, without that capture, is
// another position.
TEST(ThreefoldRepetition, APossibleEnPassantIsPartOfThePosition) {
    Game game;
    game.setFen("rnbqkbnr/pppppppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    play(game, {"D7-D5"});
    play(game, kKnightsOutAndBack);
    play(game, kKnightsOutAndBack);
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    play(game, kKnightsOutAndBack);
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
}

// After E2-E4 no black pawn can take en passant, so the target does not tell positions apart.
TEST(ThreefoldRepetition, ATargetNoPawnCanUseIsNot) {
    Game game;
    play(game, {"E2-E4"});
    const std::vector<const char*> black = {"G8-F6", "G1-F3", "F6-G8", "F3-G1"};
    play(game, black);
    play(game, black);
    EXPECT_EQ(game.status(), Status::THREEFOLD_REPETITION);
}

// isCheckMate keeps its quick verdict, which leaves out en passant; status() does not.
TEST(StatusAndIsCheckMate, DifferWhereTheVerdictLeavesOutEnPassant) {
    Game game;
    game.setFen("7k/8/p7/Ppp5/K7/PP6/8/8 w - b6 0 1");
    EXPECT_TRUE(game.isCheckMate());
    EXPECT_EQ(game.status(), Status::IN_PLAY);
    ASSERT_EQ(game.legalMoves().size(), 1);
    EXPECT_STREQ(game.legalMoves()[0].text, "A5-B6");
}

}  // namespace
