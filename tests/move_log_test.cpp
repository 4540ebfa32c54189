// Move texts and the move log: decoding a text, the rows that white and black moves write, and
// reading and removing the last text, also on an empty log.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::Rows;
using chess_test::rowsOf;
using chess_test::shuffleKnights;

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Logs a text for the side to move and passes the turn, as movePiece would after it.
void logAndPass(Game& game, std::string text) {
    game.logMove(text);
    game.changeTurns();
}

struct ParseCase {
    const char* name;
    const char* text;
    Chess::Position from;
    Chess::Position to;
    char promotion;
};

class ParseMove : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMove, DecodesSquaresAndPromotion) {
    const ParseCase& c = GetParam();
    // Start from values no case expects, so an unwritten output shows.
    Chess::Position from{99, 99};
    Chess::Position to{99, 99};
    char promotion = '?';

    Game::parseMove(c.text, &from, &to, &promotion);

    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
    EXPECT_EQ(promotion, c.promotion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMove,
    testing::Values(ParseCase{"PlainMove", "E2-E4", {1, 4}, {3, 4}, ' '},
                    ParseCase{"StoredPlainMove", "E2-E4  ", {1, 4}, {3, 4}, ' '},
                    ParseCase{"Promotion", "E7-E8=Q", {6, 4}, {7, 4}, 'Q'},
                    ParseCase{"PromotionLetterKeptAsWritten", "D2-D1=n", {1, 3}, {0, 3}, 'n'},
                    ParseCase{"OppositeCorners", "A8-H1", {7, 0}, {0, 7}, ' '},
                    ParseCase{"SeparatorIsNotRead", "E2xE4", {1, 4}, {3, 4}, ' '},
                    ParseCase{"SixCharactersWithoutEquals", "E7-E8 ", {6, 4}, {7, 4}, ' '},
                    ParseCase{"EqualsWithoutALetter", "E7-E8=", {6, 4}, {7, 4}, ' '},
                    ParseCase{"LowerCaseFilesAreNotFolded", "e2-e4", {1, 36}, {3, 36}, ' '},
                    ParseCase{"OffBoardValuesAsComputed", "I9-A0", {8, 8}, {-1, 0}, ' '},
                    ParseCase{"EmptyText", "", {-1, -1}, {-1, -1}, ' '},
                    ParseCase{"TwoCharacters", "E2", {-1, -1}, {-1, -1}, ' '},
                    ParseCase{"FourCharacters", "E2-E", {-1, -1}, {-1, -1}, ' '}),
    caseName<ParseCase>);

TEST(ParseMoveSquaresOnly, FillsBothSquaresWithoutAPromotionPointer) {
    Chess::Position from{99, 99};
    Chess::Position to{99, 99};
    Game::parseMove("E7-E8=Q", &from, &to, nullptr);
    EXPECT_EQ(from, (Chess::Position{6, 4}));
    EXPECT_EQ(to, (Chess::Position{7, 4}));

    Game::parseMove("E2", &from, &to, nullptr);
    EXPECT_EQ(from, (Chess::Position{-1, -1}));
    EXPECT_EQ(to, (Chess::Position{-1, -1}));
}

struct StoredTextCase {
    const char* name;
    const char* text;
    const char* stored;
};

class LogMoveText : public testing::TestWithParam<StoredTextCase> {};

// Only a five-character text is padded, and the caller's string is padded with it.
TEST_P(LogMoveText, StoresSevenCharactersForAPlainMove) {
    const StoredTextCase& c = GetParam();
    Game game;
    std::string text = c.text;

    game.logMove(text);

    EXPECT_EQ(text, c.stored);
    EXPECT_EQ(rowsOf(game), (Rows{{c.stored, ""}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogMoveText,
                         testing::Values(StoredTextCase{"PlainMove", "E2-E4", "E2-E4  "},
                                         StoredTextCase{"Promotion", "E7-E8=Q", "E7-E8=Q"},
                                         StoredTextCase{"SixCharacters", "E2-E4+", "E2-E4+"}),
                         caseName<StoredTextCase>);

TEST(MoveLog, WhiteOpensARowAndBlackCompletesIt) {
    Game game;
    std::string white = "E2-E4";
    game.logMove(white);
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", ""}}));
    EXPECT_EQ(game.getCurrentTurn(), Chess::WHITE);  // logging does not pass the turn

    game.changeTurns();
    std::string black = "E7-E5";
    game.logMove(black);
    EXPECT_EQ(black, "E7-E5  ");
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", "E7-E5  "}}));

    game.changeTurns();
    logAndPass(game, "G1-F3");
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", "E7-E5  "}, {"G1-F3  ", ""}}));
}

TEST(MoveLog, EachWhiteMoveOpensItsOwnRow) {
    Game game;
    std::string first = "E2-E4";
    std::string second = "D2-D4";
    game.logMove(first);
    game.logMove(second);
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", ""}, {"D2-D4  ", ""}}));
}

TEST(MoveLog, BlackOnACompleteRowReplacesItsText) {
    Game game;
    logAndPass(game, "E2-E4");
    logAndPass(game, "E7-E5");
    game.changeTurns();
    std::string again = "C7-C5";
    game.logMove(again);
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", "C7-C5  "}}));
}

// A game set up with black to move logs black first: the row opens with an empty white text.
TEST(MoveLog, BlackFirstOnAnEmptyLogOpensARow) {
    Game game;
    game.changeTurns();
    logAndPass(game, "E7-E5");
    EXPECT_EQ(rowsOf(game), (Rows{{"", "E7-E5  "}}));
    EXPECT_EQ(game.getLastMove(), "E7-E5  ");

    // Taking that move back empties the log again rather than leaving an empty row.
    game.changeTurns();
    game.deleteLastMove();
    EXPECT_TRUE(game.getMoves().empty());
}

TEST(MoveLog, LastMoveIsThatOfTheSideNotToMove) {
    Game game;
    logAndPass(game, "E2-E4");
    EXPECT_EQ(game.getLastMove(), "E2-E4  ");  // black to move
    logAndPass(game, "E7-E8=Q");
    EXPECT_EQ(game.getLastMove(), "E7-E8=Q");  // white to move

    // White to move on an open row: black has not replied, so there is no black text.
    Game open;
    std::string text = "E2-E4";
    open.logMove(text);
    EXPECT_EQ(open.getLastMove(), "");
}

TEST(MoveLog, DeleteRemovesWhatTheSideToMoveLogged) {
    Game game;
    logAndPass(game, "E2-E4");
    logAndPass(game, "E7-E5");
    logAndPass(game, "G1-F3");
    logAndPass(game, "B8-C6");

    // Black to move: black's text goes, the row stays open with white's.
    game.changeTurns();
    game.deleteLastMove();
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", "E7-E5  "}, {"G1-F3  ", ""}}));

    // White to move: the last row goes whole, open or complete.
    game.changeTurns();
    game.deleteLastMove();
    EXPECT_EQ(rowsOf(game), (Rows{{"E2-E4  ", "E7-E5  "}}));
    game.deleteLastMove();
    EXPECT_TRUE(game.getMoves().empty());
}

TEST(MoveLog, EmptyLogReadsEmptyAndDeletesNothing) {
    for (int turn : {Chess::WHITE, Chess::BLACK}) {
        SCOPED_TRACE(turn == Chess::WHITE ? "white to move" : "black to move");
        Game game;
        if (turn == Chess::BLACK) game.changeTurns();
        EXPECT_EQ(game.getLastMove(), "");
        game.deleteLastMove();
        EXPECT_TRUE(game.getMoves().empty());
        EXPECT_EQ(game.getCurrentTurn(), turn);
    }
}

// ---- Copies and moves of a game ----

// The log's rows live in memory of the log's own. A copy gets its own, a moved game takes the
// memory along, and each log stays whole and apart from the others when they play on, take
// back and are destroyed in any order.
TEST(MoveLogOfCopies, StaysWholeAndApart) {
    Game original;
    shuffleKnights(original, 70);  // rows in several blocks
    const Rows played = rowsOf(original);

    Game copied(original);
    Game assigned;
    shuffleKnights(assigned, 3);
    assigned = original;
    Game moved{Game(original)};
    Game moveAssigned;
    shuffleKnights(moveAssigned, 5);
    moveAssigned = std::move(copied);
    copied = Game();
    for (const Game* game : {&original, &assigned, &moved, &moveAssigned})
        EXPECT_EQ(rowsOf(*game), played);
    EXPECT_TRUE(copied.getMoves().empty());

    shuffleKnights(assigned, 200);
    moved.undoLastMove();
    moveAssigned.setFen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(rowsOf(original), played);
    EXPECT_EQ(assigned.getMoves().size(), 135u);
    EXPECT_EQ(moved.getMoves().size(), played.size());
    EXPECT_TRUE(moved.getMoves().back().blackMove.empty());
    EXPECT_TRUE(moveAssigned.getMoves().empty());
    {
        Game last(std::move(assigned));
        shuffleKnights(last, 1);
        EXPECT_EQ(last.getMoves().size(), 136u);
    }
    shuffleKnights(original, 2);
    EXPECT_EQ(original.getMoves().size(), played.size() + 1);
}

// A game moved from is a new game from the standard start, whole and usable: its log, its
// start position and its play; a game moved to itself keeps what it had.
TEST(MovedFromGame, IsANewGameThatPlaysOn) {
    const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    Game source;
    source.setFen("4k3/8/8/8/8/8/8/4K1N1 w - - 0 1");
    Game constructed(std::move(source));
    Game assigned;
    assigned.setFen("4k3/8/8/8/8/8/8/4K1N1 w - - 0 1");
    Game target;
    target = std::move(assigned);
    Game self;
    shuffleKnights(self, 5);
    Game& alias = self;
    self = std::move(alias);
    for (Game* moved : {&source, &assigned}) {
        EXPECT_EQ(moved->getFen(), start);
        EXPECT_EQ(moved->getStartFen(), start);
        EXPECT_TRUE(moved->getMoves().empty());
        shuffleKnights(*moved, 3);
        EXPECT_EQ(moved->sanHistory(), "1. Nf3 Nf6 2. Ng1");
        EXPECT_NE(moved->getPgn().find("1. Nf3 Nf6 2. Ng1 *"), std::string::npos);
    }
    for (Game* kept : {&constructed, &target}) {
        EXPECT_EQ(kept->getStartFen(), "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1");
        kept->playMove("Nf3");
        EXPECT_EQ(kept->sanHistory(), "1. Nf3");
    }
    EXPECT_EQ(self.sanHistory(), "1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3");
}

// ---- A log written when read ----

// The rows of moves that playLegalMove and playMove make are written when the log is next
// read or changed. Two games take the same random steps (moves made in each way the game
// offers, front-end logging, undo and takeBack at any depth, the turn passed by hand, a new
// board, copies); one has its log read after every step, the other only now and then. Both
// must agree whenever the second is read: the log, the last text, whether an undo is possible
// and the game itself.
TEST(LogWrittenWhenRead, AgreesWithALogReadAfterEveryStep) {
    std::mt19937 random(20261225);
    const auto pick = [&random](int count) {
        return static_cast<int>(random() % static_cast<unsigned>(count));
    };
    for (int run = 0; run < 300; ++run) {
        Game late;
        Game early;
        for (int step = 0; step < 120; ++step) {
            const int what = pick(20);
            const Game::MoveList legal = early.legalMoves();
            const bool canMove = !legal.empty();
            const Game::Move move = canMove ? legal[pick(legal.size())] : Game::Move{};
            for (Game* game : {&late, &early}) {
                if (what < 8 && canMove) {
                    game->playLegalMove(move);
                } else if (what < 10 && canMove) {
                    game->playMove(game->toSan(move));
                } else if (what == 10 && canMove) {
                    std::string text = move.text;  // a front end's own turn
                    game->logMove(text);
                    game->movePiece(move.from, move.to, &move.enPassant, &move.castling,
                                    &move.promotion);
                } else if (what == 11 && canMove) {
                    game->movePiece(move.from, move.to, &move.enPassant, &move.castling,
                                    &move.promotion);
                } else if (what == 12) {
                    game->takeBack();
                } else if (what == 13) {
                    game->undoLastMove();
                } else if (what == 14 && canMove) {
                    std::string text = move.text;  // logged, then never made
                    game->logMove(text);
                } else if (what == 15) {
                    game->deleteLastMove();
                } else if (what == 16 && !early.isKingInCheck(Chess::WHITE, nullptr) &&
                           !early.isKingInCheck(Chess::BLACK, nullptr)) {
                    game->changeTurns();
                } else if (what == 17 && step % 7 == 0) {
                    game->setBoard(game->getBoard());
                } else if (what == 18) {
                    *game = Game(*game);
                }
            }
            early.getMoves();
            ASSERT_EQ(late.getFen(), early.getFen()) << "run " << run << ", step " << step;
            if (what == 19 || step == 119) {
                SCOPED_TRACE("run " + std::to_string(run) + ", step " + std::to_string(step));
                ASSERT_EQ(late.undoIsPossible(), early.undoIsPossible());
                ASSERT_EQ(late.getLastMove(), early.getLastMove());
                ASSERT_EQ(rowsOf(late), rowsOf(early));
                ASSERT_EQ(late.history().size(), early.history().size());
                ASSERT_TRUE(chess_test::stateOf(late) == chess_test::stateOf(early));
            }
        }
    }
}

// playLegalMove logs the text the move carries: one that differs from the engine's own (the
// separator, a promotion written another way) is logged as given, at once or later alike.
TEST(LogWrittenWhenRead, KeepsAMovesOwnText) {
    Game game;
    Game::Move move = game.legalMoves()[0];
    const std::string own = std::string(move.text) + "  ";
    move.text[2] = 'x';
    game.playLegalMove(move);
    game.playMove("e5");
    game.playLegalMove(game.legalMoves()[0]);
    ASSERT_EQ(game.getMoves().size(), 2u);
    EXPECT_EQ(game.getMoves()[0].whiteMove, own.substr(0, 2) + "x" + own.substr(3));
    EXPECT_EQ(game.getMoves()[0].blackMove, "E7-E5  ");
    EXPECT_EQ(game.getLastMove(), std::string(game.history()[2].text) + "  ");
    EXPECT_TRUE(game.takeBack());
    EXPECT_TRUE(game.takeBack());
    EXPECT_TRUE(game.takeBack());
    EXPECT_TRUE(game.getMoves().empty());
}

}  // namespace
