// Chess960's starting positions by number: the standard numbering (checked against the
// outside engine's positions of the perft table, which lists them in order), each a position
// of its own, the standard game at 518.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/chess960.h"
#include "engine/game.h"
#include "engine/movegen.h"
#include "engine/san.h"

namespace {

namespace mg = chess_movegen;

mg::PositionValue read960(const std::string& fen) {
    mg::PositionValue position;
    mg::readFen(fen, mg::FenForm::STRICT, &position, nullptr, nullptr, mg::FenRules::CHESS960);
    return position;
}

TEST(Chess960Starts, FollowTheStandardNumbering) {
    EXPECT_EQ(chess960::startFen(0), "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1");
    EXPECT_EQ(chess960::startFen(chess960::kStandardStart),
              "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(chess960::startFen(959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w KQkq - 0 1");

    std::ifstream table(std::string(CHESS_TEST_DATA) + "/chess960_perft.epd");
    ASSERT_TRUE(table);
    std::set<std::string> boards;
    for (int number = 0; number < chess960::kStarts; ++number) {
        const std::string fen = chess960::startFen(number);
        SCOPED_TRACE(fen);
        std::string line;
        ASSERT_TRUE(std::getline(table, line));
        const mg::PositionValue ours = read960(fen);
        const mg::PositionValue theirs = read960(line.substr(0, line.find(" ;")));
        EXPECT_EQ(ours.key, theirs.key);  // the same pieces and the same rights
        EXPECT_EQ(ours.board.rules, theirs.board.rules);
        boards.insert(fen.substr(0, 8));
    }
    EXPECT_EQ(boards.size(), 960u);
}

// Random games from Chess960 starts, played through a Game by the UCI text of a move the
// generator lists (castling preferred whenever there is one): after every move the game's FEN
// and key are the position value's, the list has the generator's moves, and every listed move
// reads back from its own SAN and UCI; taking every move back reaches the start again.
TEST(Chess960Games, PlayReadAndTakeBackLikeThePositionValue) {
    std::mt19937 random(960);
    int castlings = 0;
    for (const int number : {0, 1, 105, 333, 518, 600, 959}) {
        Game game;
        chess960::setUpStart(game, number);
        ASSERT_TRUE(chess960::isChess960(game));
        const std::string start = game.getFen();
        const std::uint64_t startKey = game.getKey();
        mg::PositionValue value = read960(chess960::startFen(number));
        for (int ply = 0; ply < 120; ++ply) {
            mg::Move moves[mg::MAX_MOVES];
            const int count = mg::generate(value.board, moves);
            ASSERT_EQ(game.legalMoves().size(), count) << game.getFen();
            if (count == 0) break;
            for (const Game::Move& move : game.legalMoves()) {
                SCOPED_TRACE(game.getFen() + " " + game.toUci(move));
                EXPECT_EQ(game.toUci(game.readMove(game.toUci(move))), game.toUci(move));
                EXPECT_EQ(game.toUci(game.readMove(game.toSan(move))), game.toUci(move));
            }
            int pick = static_cast<int>(random() % static_cast<unsigned>(count));
            for (int i = 0; i < count; ++i)
                if (moves[i].type == mg::CASTLING) pick = i;
            castlings += moves[pick].type == mg::CASTLING;
            char uci[chess_san::kUciRoom];
            const std::string text(uci, chess_san::writeUci(moves[pick], uci, nullptr));
            value.play(moves[pick]);
            game.playLegalMove(game.readMove(text));
            ASSERT_EQ(game.getFen(), mg::fenOf(value)) << text;
            ASSERT_EQ(game.getKey(), value.key) << text;
        }
        while (game.takeBack()) {
        }
        EXPECT_EQ(game.getFen(), start);
        EXPECT_EQ(game.getKey(), startKey);
    }
    EXPECT_GT(castlings, 6);
}

// The castlings where the king and rook land on each other's squares, or the king stays: the
// letters after, and undo putting them back.
TEST(Chess960Games, CastlingThatSwapsOrKeepsTheKing) {
    struct Case {
        const char* fen;
        const char* typed;
        const char* after;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "O-O", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/2RK4 w C - 0 1", "O-O-O", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", "c1b1", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "O-O", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "e1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.typed);
        Game game;
        game.setFen(c.fen);  // a file letter in the castling field: Chess960
        ASSERT_TRUE(chess960::isChess960(game));
        const std::string before = game.getFen();  // in X-FEN: the only rook of its wing
        EXPECT_EQ(before.substr(0, before.find(' ')),
                  std::string(c.fen).substr(0, before.find(' ')));
        game.playMove(c.typed);
        EXPECT_EQ(game.getFen(), c.after);
        game.undoLastMove();
        EXPECT_EQ(game.getFen(), before);
        game.playMove(c.typed);
        ASSERT_TRUE(game.takeBack());
        EXPECT_EQ(game.getFen(), before);
    }
    // The rook's squares stay Chess960's: a rook on a corner that is not the castling rook
    // keeps no right, and moving it drops none.
    Game game;
    chess960::setUp(game, "4k3/8/8/8/8/8/8/R2RK2R w D - 0 1");
    game.playMove("Ra2");
    // The right is d1's still, and d1 is now the outermost: X-FEN writes "Q".
    EXPECT_EQ(game.getFen(), "4k3/8/8/8/8/8/R7/3RK2R b Q - 1 1");
    EXPECT_EQ(chess960::shredderFen(game), "4k3/8/8/8/8/8/R7/3RK2R b D - 1 1");
    chess960::setUpStart(game, 0);
    EXPECT_EQ(chess960::shredderFen(game),
              "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1");
    game.setFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(chess960::shredderFen(game),
              "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
    EXPECT_THROW(chess960::setUpStart(game, 960), std::out_of_range);
    const int drawn = chess960::setUpRandomStart(game);
    EXPECT_EQ(game.getFen(), chess960::startFen(drawn));
}

// setFen reads a Chess960 game's own FEN back: X-FEN's "KQkq" whose kings and rooks only
// Chess960 fits, mixed X-FEN and Shredder letters, and rows that "KQkq" cannot name
// (fuzz/reproducers/legal_play_fuzz); a field that fits neither keeps the standard refusal.
TEST(Chess960Games, SetFenReadsWhatAChess960GameWrites) {
    Game written;
    chess960::setUpStart(written, 105);
    Game read;
    read.setFen(written.getFen());
    EXPECT_TRUE(chess960::isChess960(read));
    EXPECT_EQ(read.getFen(), written.getFen());
    EXPECT_EQ(read.getKey(), written.getKey());

    read.setFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KAkq - 0 1");
    EXPECT_TRUE(chess960::isChess960(read));
    EXPECT_EQ(read.getFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");

    // Kings on different files: "KQkq" would read as the standard squares and fail, so each
    // right is written by its rook's file.
    read.setFen("rnkbbqnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KAkq - 0 1");
    EXPECT_EQ(read.getFen(), "rnkbbqnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
    Game again;
    again.setFen(read.getFen());
    EXPECT_EQ(again.getFen(), read.getFen());
    EXPECT_EQ(again.getKey(), read.getKey());

    Game standard;
    standard.setFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_FALSE(chess960::isChess960(standard));
    // The kings on different files: no Chess960 start has them so.
    EXPECT_THROW(standard.setFen("r2k3r/8/8/8/8/8/8/R3K2R w KQq - 0 1"), std::invalid_argument);
}

// The rules model's answers hold in Chess960 as in standard chess: the same mate, reached in a
// Chess960 game at the standard start, is explained alike.
TEST(Chess960Games, MatesAreExplainedAsInStandardChess) {
    Game standard;
    Game chess960Game;
    chess960::setUpStart(chess960Game, chess960::kStandardStart);
    for (Game* game : {&standard, &chess960Game})
        for (const char* move : {"f3", "e5", "g4", "Qh4#"})
            game->playMove(move);
    EXPECT_TRUE(chess960Game.isCheckMate());
    EXPECT_EQ(chess960Game.explainCheckMate().toText(), standard.explainCheckMate().toText());
    EXPECT_EQ(chess960Game.status(), Game::Status::CHECKMATE);
}

}  // namespace
