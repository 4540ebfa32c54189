// movePiece with arbitrary records on an arbitrary board, each move logged first as a front
// end does or made without a log text, interleaved with setBoard, undoLastMove and the
// checkmate verdict. After the undo of a move the whole state before it must be back (board,
// both captured lists, all four castling rights, side to move, log) with `finished` cleared;
// an undo with nothing to take back, as after setBoard, must change nothing.
//
// Input: 64 board bytes (see squareLetter), a flags byte (bit 0: black to move), then
// operations of one byte each (value modulo 8: 0-4 a move, 5-6 an undo, 7 the verdict; bit 3
// of a move: not logged, of an undo: setBoard first with the board before the last move). A
// move reads eight more bytes: origin, destination (squares as row * 8 + column, modulo 64),
// flags (bit 0 en passant, bit 1 castling, bit 2 promotion applied), the en-passant square,
// the rook's squares before and after, the promotion's letters before and after (raw bytes).

#include <cinttypes>
#include <deque>
#include <vector>

#include "fuzz_support.h"

namespace {

using Position = Chess::Position;

struct State {
    char board[8][8];
    std::vector<char> whiteCaptured;
    std::vector<char> blackCaptured;
    bool rights[4];
    int turn;
    Game::MoveLog moves;
    bool finished;
};

State capture(const Game& game) {
    State s{};
    std::memcpy(s.board, game.getBoard(), sizeof s.board);
    s.whiteCaptured = game.getWhiteCaptured();
    s.blackCaptured = game.getBlackCaptured();
    s.rights[0] = game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE);
    s.rights[1] = game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE);
    s.rights[2] = game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK);
    s.rights[3] = game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK);
    s.turn = game.getCurrentTurn();
    s.moves = game.getMoves();
    s.finished = game.isFinished();
    return s;
}

std::string squareName(Position p) {
    return std::string{static_cast<char>('A' + p.column), static_cast<char>('1' + p.row)};
}

void printPiece(const char* label, char c) {
    std::fprintf(stderr, "%s 0x%02x", label, static_cast<unsigned char>(c));
}

// Names every part of the state that differs; true when nothing does.
bool same(const State& want, const State& got, const char* what) {
    bool equal = true;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (want.board[r][c] != got.board[r][c]) {
                std::fprintf(stderr, "%s: square %s:", what, squareName(Position{r, c}).c_str());
                printPiece(" want", want.board[r][c]);
                printPiece(" got", got.board[r][c]);
                std::fprintf(stderr, "\n");
                equal = false;
            }
    if (want.whiteCaptured != got.whiteCaptured) {
        std::fprintf(stderr, "%s: whiteCaptured size want %zu got %zu\n", what,
                     want.whiteCaptured.size(), got.whiteCaptured.size());
        equal = false;
    }
    if (want.blackCaptured != got.blackCaptured) {
        std::fprintf(stderr, "%s: blackCaptured size want %zu got %zu\n", what,
                     want.blackCaptured.size(), got.blackCaptured.size());
        equal = false;
    }
    for (int i = 0; i < 4; ++i)
        if (want.rights[i] != got.rights[i]) {
            std::fprintf(stderr, "%s: castling right %d want %d got %d\n", what, i, want.rights[i],
                         got.rights[i]);
            equal = false;
        }
    if (want.turn != got.turn) {
        std::fprintf(stderr, "%s: turn want %d got %d\n", what, want.turn, got.turn);
        equal = false;
    }
    if (want.moves != got.moves) {
        std::fprintf(stderr, "%s: log rows want %zu got %zu\n", what, want.moves.size(),
                     got.moves.size());
        equal = false;
    }
    if (want.finished != got.finished) {
        std::fprintf(stderr, "%s: finished want %d got %d\n", what, want.finished, got.finished);
        equal = false;
    }
    return equal;
}

struct Move {
    Position from;
    Position to;
    Chess::EnPassant enPassant;
    Chess::Castling castling;
    Chess::Promotion promotion;
};

Move readMove(fuzz::Reader& in) {
    Move m{};
    m.from = fuzz::square(in.byte());
    m.to = fuzz::square(in.byte());
    const uint8_t flags = in.byte();
    m.enPassant.applied = flags & 1;
    m.castling.applied = (flags & 2) != 0;
    m.promotion.applied = (flags & 4) != 0;
    m.enPassant.pawnCaptured = fuzz::square(in.byte());
    m.castling.rookBefore = fuzz::square(in.byte());
    m.castling.rookAfter = fuzz::square(in.byte());
    m.promotion.before = static_cast<char>(in.byte());
    m.promotion.after = static_cast<char>(in.byte());
    return m;
}

void describe(const Move& m, const State& before) {
    std::fprintf(stderr, "move %s-%s", squareName(m.from).c_str(), squareName(m.to).c_str());
    printPiece(" moving", before.board[m.from.row][m.from.column]);
    printPiece(" target", before.board[m.to.row][m.to.column]);
    if (m.enPassant.applied)
        std::fprintf(stderr, " ep(%s)", squareName(m.enPassant.pawnCaptured).c_str());
    if (m.castling.applied)
        std::fprintf(stderr, " castling(%s->%s)", squareName(m.castling.rookBefore).c_str(),
                     squareName(m.castling.rookAfter).c_str());
    if (m.promotion.applied) {
        printPiece(" promotion before", m.promotion.before);
        printPiece(" after", m.promotion.after);
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceStdout();
    fuzz::Reader in(data, size);
    char board[8][8];
    fuzz::readBoard(in, board);
    Game game;
    game.setBoard(board);
    if (in.byte() & 1) game.changeTurns();

    State beforeMove = capture(game);
    Move lastMove{};
    bool pending = false;  // a move that undoLastMove must take back
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const uint8_t opByte = in.byte();
        const uint8_t op = opByte % 8;
        const bool variant = (opByte & 8) != 0;
        if (op < 5) {
            const Move m = readMove(in);
            beforeMove = capture(game);
            std::string text = squareName(m.from) + "-" + squareName(m.to);
            if (m.promotion.applied) text += std::string("=") + m.promotion.after;
            lastMove = m;
            if (!variant) game.logMove(text);
            game.movePiece(m.from, m.to, &m.enPassant, &m.castling, &m.promotion);
            FUZZ_CHECK(game.undoIsPossible(), "a move can be taken back");
            FUZZ_CHECK(game.getCurrentTurn() != beforeMove.turn, "a move passes the turn");
            pending = true;
        } else if (op < 7) {
            if (variant) {
                // A new board, the one the last move started from: nothing can be taken back.
                game.setBoard(beforeMove.board);
                pending = false;
            }
            FUZZ_CHECK(game.undoIsPossible() == pending, "undoIsPossible");
            const State now = capture(game);
            game.undoLastMove();
            if (pending) {
                State want = beforeMove;
                want.finished = false;
                const char* what = "undo restores the state before the move";
                if (!same(want, capture(game), what)) describe(lastMove, beforeMove);
                FUZZ_CHECK(same(want, capture(game), what), what);
            } else {
                const char* what = "an undo with nothing to take back changes nothing";
                FUZZ_CHECK(same(now, capture(game), what), what);
            }
            FUZZ_CHECK(!game.undoIsPossible(), "nothing left to take back");
            pending = false;
        } else {
            try {
                (void)game.isCheckMate();
            } catch (const char*) {
                // Its own text on boards without a king; the queries target checks which.
            }
        }
        FUZZ_CHECK(game.stateInStep(), "the bitboards and keys agree with the letters");
    }
    return 0;
}
