// Chess960's starting positions by number: the standard numbering (checked against the
// outside engine's positions of the perft table, which lists them in order), each a position
// of its own, the standard game at 518.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "engine/chess960.h"
#include "engine/movegen.h"

namespace {

namespace mg = chess_movegen;

mg::PositionValue read960(const std::string& fen) {
    mg::PositionValue position;
    mg::readFen(fen, mg::FenForm::STRICT, &position, nullptr, nullptr, mg::FenRules::CHESS960);
    return position;
}

TEST(Chess960Starts, FollowTheStandardNumbering) {
    EXPECT_EQ(chess_chess960::startFen(0),
              "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1");
    EXPECT_EQ(chess_chess960::startFen(chess_chess960::kStandardStart),
              "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(chess_chess960::startFen(959),
              "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w KQkq - 0 1");

    std::ifstream table(std::string(CHESS_TEST_DATA) + "/chess960_perft.epd");
    ASSERT_TRUE(table);
    std::set<std::string> boards;
    for (int number = 0; number < chess_chess960::kStarts; ++number) {
        const std::string fen = chess_chess960::startFen(number);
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

}  // namespace
