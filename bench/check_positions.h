#pragma once

// Loads the benchmark positions: one FEN a line, of which only the placement field is read.

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"

namespace bench {

struct Board {
    char squares[8][8];
};

// The file named by `override` when given, else CHESS_CHECK_POSITIONS from the environment,
// else the path built in.
inline std::string positionsPath(const char* override) {
    if (override != nullptr && *override != '\0') return override;
    const char* env = std::getenv("CHESS_CHECK_POSITIONS");
    if (env != nullptr && *env != '\0') return env;
    return CHESS_CHECK_POSITIONS;
}

// Rank 8 comes first in a FEN, so the first rank read fills row 7.
inline Board parsePlacement(const std::string& line) {
    Board board;
    for (auto& row : board.squares)
        for (char& square : row)
            square = ' ';
    int row = 7;
    int column = 0;
    for (char c : line) {
        if (c == ' ') break;
        if (c == '/') {
            if (column != 8) break;
            --row;
            column = 0;
        } else if (c >= '1' && c <= '8') {
            column += c - '0';
        } else if (row >= 0 && column < 8) {
            board.squares[row][column++] = c;
        } else {
            column = 9;
            break;
        }
        if (row < 0 || column > 8) break;
    }
    if (row != 0 || column != 8) throw std::runtime_error("bad FEN placement: " + line);
    return board;
}

// Throws with the path in the message when the file cannot be read or holds no position.
inline std::vector<Board> loadPositions(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open the positions file " + path);
    std::vector<Board> boards;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) boards.push_back(parsePlacement(line));
    if (boards.empty()) throw std::runtime_error("no positions in " + path);
    return boards;
}

// One game per position, each set up once, white to move.
inline std::vector<Game> gamesFor(const std::vector<Board>& boards) {
    std::vector<Game> games(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i)
        games[i].setBoard(boards[i].squares);
    return games;
}

}  // namespace bench
