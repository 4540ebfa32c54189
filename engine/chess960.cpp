#include "chess960.h"

#include <initializer_list>
#include <stdexcept>

#include "position_state.h"

namespace chess960 {

// The standard numbering: the light-squared bishop's file, then the dark-squared one's, each
// from the number's remainders by 4; the queen on the free square its remainder by 6 names;
// the knights on a pair of the five squares left, by the rest (0 to 9); the rooks and the king
// on the last three, king between.
std::string startFen(int number) {
    if (number < 0 || number >= kStarts)
        throw std::out_of_range("Chess960 starting position " + std::to_string(number) +
                                " is not a number from 0 to " + std::to_string(kStarts - 1));
    static constexpr int kKnightPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    char rank[8] = {};
    const auto nthFree = [&](int n) {
        for (int file = 0;; ++file)
            if (rank[file] == 0 && n-- == 0) return file;
    };
    rank[2 * (number % 4) + 1] = 'B';
    number /= 4;
    rank[2 * (number % 4)] = 'B';
    number /= 4;
    rank[nthFree(number % 6)] = 'Q';
    number /= 6;
    const int first = nthFree(kKnightPairs[number][0]);
    const int second = nthFree(kKnightPairs[number][1]);
    rank[first] = rank[second] = 'N';
    for (const char piece : {'R', 'K', 'R'})
        rank[nthFree(0)] = piece;

    std::string black(rank, 8);
    for (char& c : black)
        c = static_cast<char>(c - 'A' + 'a');
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + std::string(rank, 8) + " w KQkq - 0 1";
}

void setUp(Game& game, const std::string& fen) {
    namespace mg = chess_movegen;
    char letters[8][8];
    mg::PositionValue position;
    mg::readFen(fen, mg::FenForm::STRICT, &position, &letters, nullptr, mg::FenRules::CHESS960);
    game.setPosition(position, letters);
    game.startFen = fen;
}

void setUpStart(Game& game, int number) {
    setUp(game, startFen(number));
}

bool isChess960(const Game& game) {
    return game.fenRules() == chess_movegen::FenRules::CHESS960;
}

}  // namespace chess960
