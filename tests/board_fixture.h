// Small helpers shared by the rule suites: boards written as piece lists or as drawn ranks,
// squares written as "E4", hypothetical moves written as "KE1F1", the check of an attack record,
// and a recorder for what reaches std::cout.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/game.h"

namespace chess_test {

// "A4" is row 3, column 0.
inline Chess::Position at(const std::string& square) {
    if (square.size() != 2 || square[0] < 'A' || square[0] > 'H' || square[1] < '1' ||
        square[1] > '8')
        throw std::invalid_argument("not a square: " + square);
    return Chess::Position{square[1] - '1', square[0] - 'A'};
}

struct Board {
    char squares[8][8];
};

// A board of spaces with every listed piece on its square; a piece is its letter followed by
// its square, so "KA4" is a white king on A4 and "qB4" a black queen on B4.
inline Board makeBoard(const std::vector<std::string>& pieces) {
    Board board;
    for (auto& row : board.squares)
        for (char& square : row)
            square = ' ';
    for (const std::string& piece : pieces) {
        if (piece.size() != 3) throw std::invalid_argument("not a piece on a square: " + piece);
        const Chess::Position square = at(piece.substr(1));
        board.squares[square.row][square.column] = piece[0];
    }
    return board;
}

inline void placePieces(Game& game, const std::vector<std::string>& pieces) {
    game.setBoard(makeBoard(pieces).squares);
}

// A board written rank 8 first, as it is drawn; '.' is an empty square.
using Ranks = std::array<const char*, 8>;

inline void setRanks(Game& game, const Ranks& ranks) {
    char board[8][8];
    for (int i = 0; i < 8; ++i)
        for (int column = 0; column < 8; ++column)
            board[7 - i][column] = ranks[i][column] == '.' ? ' ' : ranks[i][column];
    game.setBoard(board);
}

// "KE1F1": the letter K moving from E1 to F1.
inline Chess::IntendedMove intendedMove(const std::string& text) {
    if (text.size() != 5) throw std::invalid_argument("not a move: " + text);
    return Chess::IntendedMove{text[0], at(text.substr(1, 2)), at(text.substr(3, 2))};
}

// One attacker an attack record should hold: its square ("B4"), the line it attacks along, and
// its letter.
struct ExpectedAttacker {
    const char* square;
    Chess::Direction dir;
    char piece;
};

// The record holds exactly `expected`, in order, and every entry past them is still zero.
inline void expectRecord(const Chess::UnderAttack& record,
                         const std::vector<ExpectedAttacker>& expected) {
    EXPECT_EQ(record.underAttack, !expected.empty());
    ASSERT_EQ(record.numAttackers, static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const Chess::Position square = at(expected[i].square);
        EXPECT_EQ(record.attackers[i].pos.row, square.row);
        EXPECT_EQ(record.attackers[i].pos.column, square.column);
        EXPECT_EQ(record.attackers[i].dir, expected[i].dir);
        EXPECT_EQ(record.attackers[i].piece, expected[i].piece);
    }
    for (std::size_t i = expected.size(); i < 9; ++i) {
        SCOPED_TRACE("unused entry " + std::to_string(i));
        EXPECT_EQ(record.attackers[i].pos.row, 0);
        EXPECT_EQ(record.attackers[i].pos.column, 0);
        EXPECT_EQ(record.attackers[i].dir, Chess::HORIZONTAL);
        EXPECT_EQ(record.attackers[i].piece, '\0');
    }
}

// Takes over std::cout while it lives and keeps each write as its own entry, so that a test
// sees what was printed and also that a line went out in one write with its line end.
class StdoutRecorder : public std::streambuf {
  public:
    StdoutRecorder() : previous_(std::cout.rdbuf(this)) {}
    ~StdoutRecorder() override { std::cout.rdbuf(previous_); }
    StdoutRecorder(const StdoutRecorder&) = delete;
    StdoutRecorder& operator=(const StdoutRecorder&) = delete;

    const std::vector<std::string>& writes() const { return writes_; }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            writes_.emplace_back(1, traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        writes_.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }

  private:
    std::streambuf* previous_;
    std::vector<std::string> writes_;
};

// What one engine call did: its result, or the plain string it threw, and the writes it made
// to std::cout up to its return or its throw.
template <typename Result>
struct Recorded {
    Result result{};
    bool threw = false;
    const char* thrown = nullptr;  // the engine throws string literals, which outlive the call
    std::vector<std::string> writes;
};

template <typename Call>
auto record(Call call) -> Recorded<decltype(call())> {
    Recorded<decltype(call())> outcome;
    StdoutRecorder recorder;
    try {
        outcome.result = call();
    } catch (const char* text) {
        outcome.threw = true;
        outcome.thrown = text;
    }
    outcome.writes = recorder.writes();
    return outcome;
}

}  // namespace chess_test
