// Move texts of any length and content through parseMove, logMove, getLastMove and
// deleteLastMove, with the side to move switched wherever the input says. A small model of
// the log, kept by the rules the header documents, is compared with the game after every
// call; parseMove is checked against its documented decoding.
//
// Input: a sequence of operations, one byte each (low three bits pick it), texts following
// the operation that takes one: a length byte (below 224: 0 to 9 characters; from 224 on:
// up to 496), then that many bytes of text.

#include <deque>

#include "fuzz_support.h"

namespace {

using Position = Chess::Position;

std::string readText(fuzz::Reader& in) {
    const uint8_t selector = in.byte();
    const size_t length = selector < 224 ? selector % 10 : static_cast<size_t>(selector - 224) * 16;
    return in.bytes(length);
}

void checkParse(const std::string& text) {
    Position from{99, 99};
    Position to{99, 99};
    char promotion = 'x';
    Game::parseMove(text, &from, &to, &promotion);
    if (text.size() < 5) {
        FUZZ_CHECK(from.row == -1 && from.column == -1 && to.row == -1 && to.column == -1,
                   "a short text gives -1, -1");
        FUZZ_CHECK(promotion == ' ', "a short text gives the space as promotion");
    } else {
        FUZZ_CHECK(from.column == text[0] - 'A' && from.row == text[1] - '1', "origin decoded");
        FUZZ_CHECK(to.column == text[3] - 'A' && to.row == text[4] - '1', "destination decoded");
        if (text.size() >= 7 && text[5] == '=')
            FUZZ_CHECK(promotion == text[6], "promotion letter after '='");
        else if (text.size() == 5 || text[5] != '=')
            FUZZ_CHECK(promotion == ' ', "no '=': the space as promotion");
    }
    Position from2{99, 99};
    Position to2{99, 99};
    Game::parseMove(text, &from2, &to2, nullptr);
    FUZZ_CHECK(from2 == from && to2 == to, "a null promotion pointer changes no square");
}

// The log as the header documents it.
struct Model {
    Game::MoveLog rows;
    int turn = Chess::WHITE;

    void log(const std::string& text) {
        if (turn == Chess::WHITE)
            rows.push_back(Game::Round{text, ""});
        else if (rows.empty())
            rows.push_back(Game::Round{"", text});
        else
            rows.back().blackMove = text;
    }
    std::string last() const {
        if (rows.empty()) return std::string();
        return turn == Chess::BLACK ? rows.back().whiteMove : rows.back().blackMove;
    }
    // Removes what the side to move's last logMove added: a white row, a black reply, or the
    // row black opened on an empty log.
    void remove() {
        if (rows.empty()) return;
        if (turn == Chess::WHITE || rows.back().whiteMove.empty())
            rows.pop_back();
        else
            rows.back().blackMove.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    Game game;
    Model model;
    const Game pristine;
    for (int step = 0; step < 512 && !in.empty(); ++step) {
        switch (in.byte() % 8) {
            case 0:
            case 1: {
                std::string text = readText(in);
                const std::string original = text;
                game.logMove(text);
                const std::string stored = original.size() == 5 ? original + "  " : original;
                FUZZ_CHECK(text == stored, "logMove pads exactly a five-character text");
                model.log(stored);
                break;
            }
            case 2:
                checkParse(readText(in));
                break;
            case 3:
                FUZZ_CHECK(game.getLastMove() == model.last(), "getLastMove");
                break;
            case 4: {
                const std::string last = game.getLastMove();
                game.deleteLastMove();
                FUZZ_CHECK(last == model.last(), "getLastMove before deleteLastMove");
                model.remove();
                break;
            }
            default:
                game.changeTurns();
                model.turn = model.turn == Chess::WHITE ? Chess::BLACK : Chess::WHITE;
                break;
        }
        FUZZ_CHECK(game.getCurrentTurn() == model.turn, "side to move");
        FUZZ_CHECK(game.getMoves() == model.rows, "the log");
    }
    // The log calls touch nothing else.
    FUZZ_CHECK(fuzz::sameBoard(game.getBoard(), pristine.getBoard()), "board untouched");
    FUZZ_CHECK(game.getWhiteCaptured().empty() && game.getBlackCaptured().empty(),
               "captured lists untouched");
    FUZZ_CHECK(!game.undoIsPossible() && !game.isFinished(), "undo record and verdict untouched");
    for (int color = Chess::WHITE; color <= Chess::BLACK; ++color)
        FUZZ_CHECK(game.castlingAllowed(Chess::QUEEN_SIDE, color) &&
                       game.castlingAllowed(Chess::KING_SIDE, color),
                   "castling rights untouched");
    return 0;
}
