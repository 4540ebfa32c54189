// Legal play from a FEN text of any bytes: setFen, then moves played by their text (legal ones
// picked from legalMoves, the same ones written in the other accepted forms, and arbitrary
// texts), undoLastMove and takeBack, status, the checkmate verdict with its explanation, perft and
// the FEN round trip. A rejected FEN must leave the game exactly as it was; an accepted one must
// come back unchanged from getFen. A small model predicts from the FEN before a move and the move's
// records the whole FEN after it, the log, the captured lists and the state of the game, with
// its own attack test for check, so that the legal-play code is not judged by itself alone.
//
// Input: the FEN text up to the first newline, then operations of one byte each (value
// modulo 8, so that the digits '0' to '7' stand for themselves in hand-made seeds):
//  0  play the legal move picked by the next byte (modulo their number) by its text;
//  1  the same, written in another accepted form: the next byte's bit 0 lowers the origin's
//     file, bit 1 the destination's, bit 2 takes the separator from the byte after, bit 3
//     appends the log's two spaces (a promotion: switches the case of its letter);
//  2  playMove with a text of (next byte modulo 8) bytes that follow (a text that is SAN or
//     UCI must do what readMove makes of it);
//  3  undoLastMove (takeBack with bit 6 set, "C");  4  status;  5  isCheckMate and
//     explainCheckMate;  6  perft;  7  setFen(getFen()).
// At most 64 operations are read, so that every input runs quickly. Operation 3 with bit 3 set
// first gives the board as it stands to setBoard, after which nothing can be taken back.

#include <algorithm>
#include <cinttypes>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "chess960.h"
#include "fuzz_support.h"
#include "quoting.h"

namespace {

using Position = Chess::Position;
using Board = char[8][8];

constexpr int kMaxOperations = 64;
constexpr long long kMaxCounter = Game::MAX_COUNTER;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool onBoard(int row, int column) {
    return row >= 0 && row < 8 && column >= 0 && column < 8;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == ' ')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A counter as getFen writes it; -1 for anything that is not plain decimal.
long long counter(const std::string& text) {
    if (text.empty() || text.size() > 12) return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string squareText(int row, int column) {
    return std::string{static_cast<char>('a' + column), static_cast<char>('1' + row)};
}

std::string boardField(const Board& board) {
    std::string field;
    for (int row = 7; row >= 0; --row) {
        int empty = 0;
        for (int column = 0; column < 8; ++column) {
            const char c = board[row][column];
            if (c == ' ') {
                ++empty;
                continue;
            }
            if (empty) field += static_cast<char>('0' + empty);
            empty = 0;
            field += c;
        }
        if (empty) field += static_cast<char>('0' + empty);
        if (row > 0) field += '/';
    }
    return field;
}

// Whether a piece of `by` attacks the square, written independently of the engine's scans.
bool attacked(const Board& board, int row, int column, int by) {
    const bool white = by == Chess::WHITE;
    auto is = [&](int r, int c, char letter) {
        return onBoard(r, c) && board[r][c] == (white ? letter : lower(letter));
    };
    const int pawnRow = white ? row - 1 : row + 1;
    if (is(pawnRow, column - 1, 'P') || is(pawnRow, column + 1, 'P')) return true;
    static constexpr int kKnight[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                          {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (const auto& jump : kKnight)
        if (is(row + jump[0], column + jump[1], 'N')) return true;
    static constexpr int kLines[8][2] = {{0, 1}, {0, -1}, {1, 0},  {-1, 0},
                                         {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int line = 0; line < 8; ++line) {
        const int dr = kLines[line][0];
        const int dc = kLines[line][1];
        if (is(row + dr, column + dc, 'K')) return true;
        const char slider = line < 4 ? 'R' : 'B';
        for (int r = row + dr, c = column + dc; onBoard(r, c); r += dr, c += dc) {
            if (board[r][c] == ' ') continue;
            if (is(r, c, slider) || is(r, c, 'Q')) return true;
            break;
        }
    }
    return false;
}

bool inCheck(const Board& board, int color) {
    const char king = color == Chess::WHITE ? 'K' : 'k';
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            if (board[row][column] == king)
                return attacked(board, row, column,
                                color == Chess::WHITE ? Chess::BLACK : Chess::WHITE);
    return false;
}

// What the game shows a caller, and what a call that fails must leave as it was.
struct Snapshot {
    std::string fen;
    Game::MoveLog moves;
    std::vector<char> whiteCaptured;
    std::vector<char> blackCaptured;
    int turn;
    bool canUndo;
    bool finished;
};

// The FEN with the en-passant target after every two-square step, as the model predicts it.
std::string fullFen(const Game& game) {
    return game.getFen(Game::EnPassantField::AFTER_DOUBLE_STEP);
}

// getFen() writes that target only when a legal capture there exists.
void checkCapturableTarget(const Game& game, const std::string& full) {
    bool capture = false;
    for (const Game::Move m : game.legalMoves())
        capture = capture || m.enPassant.applied;
    std::string want = full;
    if (!capture) {
        std::size_t field = 0;
        for (int spaces = 0; spaces < 3; ++spaces)
            field = want.find(' ', field) + 1;
        const std::size_t end = want.find(' ', field);
        want.replace(field, end - field, "-");
    }
    FUZZ_CHECK(game.getFen() == want,
               "getFen writes the en-passant target when a capture is legal");
}

Snapshot snapshot(const Game& game) {
    FUZZ_CHECK(game.stateInStep(), "the bitboards and keys agree with the letters");
    checkCapturableTarget(game, fullFen(game));
    return Snapshot{fullFen(game),           game.getMoves(),       game.getWhiteCaptured(),
                    game.getBlackCaptured(), game.getCurrentTurn(), game.undoIsPossible(),
                    game.isFinished()};
}

std::string logText(const Game::MoveLog& moves) {
    std::string text;
    for (const Game::Round& round : moves)
        text += "[" + round.whiteMove + "|" + round.blackMove + "]";
    return text;
}

// Names every part that differs; true when nothing does. `withFinished` false leaves out the
// verdict flag, which isCheckMate may set and an undo clears.
bool same(const Snapshot& want, const Snapshot& got, const char* what, bool withFinished = true) {
    bool equal = true;
    auto differ = [&](const char* part, const std::string& a, const std::string& b) {
        std::fprintf(stderr, "%s: %s\n  want \"%s\"\n  got  \"%s\"\n", what, part, a.c_str(),
                     b.c_str());
        equal = false;
    };
    if (want.fen != got.fen) differ("FEN", want.fen, got.fen);
    if (want.moves != got.moves) differ("log", logText(want.moves), logText(got.moves));
    if (want.whiteCaptured != got.whiteCaptured)
        differ("white captured", std::string(want.whiteCaptured.begin(), want.whiteCaptured.end()),
               std::string(got.whiteCaptured.begin(), got.whiteCaptured.end()));
    if (want.blackCaptured != got.blackCaptured)
        differ("black captured", std::string(want.blackCaptured.begin(), want.blackCaptured.end()),
               std::string(got.blackCaptured.begin(), got.blackCaptured.end()));
    if (want.turn != got.turn)
        differ("side to move", std::to_string(want.turn), std::to_string(got.turn));
    if (want.canUndo != got.canUndo)
        differ("undoIsPossible", std::to_string(want.canUndo), std::to_string(got.canUndo));
    if (withFinished && want.finished != got.finished)
        differ("isFinished", std::to_string(want.finished), std::to_string(got.finished));
    return equal;
}

void checkSame(const Snapshot& want, const Snapshot& got, const char* what,
               bool withFinished = true) {
    FUZZ_CHECK(same(want, got, what, withFinished), what);
}

std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    return out;
}

// The log after `text` is logged for `mover`, as logMove keeps it.
Game::MoveLog logged(Game::MoveLog moves, const std::string& text, int mover) {
    if (mover == Chess::WHITE)
        moves.push_back(Game::Round{text, ""});
    else if (moves.empty())
        moves.push_back(Game::Round{"", text});
    else
        moves.back().blackMove = text;
    return moves;
}

std::string padded(const char* text) {
    const std::string s(text);
    return s.size() == 5 ? s + "  " : s;
}

// Everything the game should show once `m` is played from `before`.
Snapshot afterMove(const Game& game, const Snapshot& before, const Game::Move& m) {
    const std::vector<std::string> f = split(before.fen);
    Board board;
    std::memcpy(board, game.getBoard(), sizeof board);
    const int mover = before.turn;
    const char piece = board[m.from.row][m.from.column];
    char taken = board[m.to.row][m.to.column];
    if (taken == ' ' && m.enPassant.applied)
        taken = board[m.enPassant.pawnCaptured.row][m.enPassant.pawnCaptured.column];

    const char rook = board[m.castling.rookBefore.row][m.castling.rookBefore.column];
    board[m.from.row][m.from.column] = ' ';
    if (m.enPassant.applied)
        board[m.enPassant.pawnCaptured.row][m.enPassant.pawnCaptured.column] = ' ';
    board[m.to.row][m.to.column] = m.promotion.applied ? m.promotion.after : piece;
    if (m.castling.applied) {
        board[m.castling.rookBefore.row][m.castling.rookBefore.column] = ' ';
        board[m.castling.rookAfter.row][m.castling.rookAfter.column] = rook;
    }

    std::string rights = f[2] == "-" ? "" : f[2];
    auto drop = [&rights](char right) {
        const std::size_t at = rights.find(right);
        if (at != std::string::npos) rights.erase(at, 1);
    };
    if (upper(piece) == 'K') {
        drop(mover == Chess::WHITE ? 'K' : 'k');
        drop(mover == Chess::WHITE ? 'Q' : 'q');
    }
    // A right leaves with its rook: moved away from the corner or taken on it.
    for (const Position square : {m.from, m.to}) {
        if (square == Position{0, 0}) drop('Q');
        if (square == Position{0, 7}) drop('K');
        if (square == Position{7, 0}) drop('q');
        if (square == Position{7, 7}) drop('k');
    }
    const bool pawn = upper(piece) == 'P';
    const bool twoSquares = pawn && (m.to.row - m.from.row == 2 || m.from.row - m.to.row == 2);
    // Both counters stop at the largest value a FEN may carry.
    const long long halfmove = pawn || taken != ' ' ? 0 : std::min(counter(f[4]) + 1, kMaxCounter);
    const long long fullmove =
        std::min(counter(f[5]) + (mover == Chess::BLACK ? 1 : 0), kMaxCounter);

    Snapshot want = before;
    want.fen = boardField(board) + (mover == Chess::WHITE ? " b " : " w ") +
               (rights.empty() ? "-" : rights) + " " +
               (twoSquares ? squareText((m.from.row + m.to.row) / 2, m.from.column) : "-") + " " +
               std::to_string(halfmove) + " " + std::to_string(fullmove);
    want.moves = logged(before.moves, padded(m.text), mover);
    if (taken != ' ')
        (Chess::getPieceColor(taken) == Chess::WHITE ? want.whiteCaptured : want.blackCaptured)
            .push_back(taken);
    want.turn = mover == Chess::WHITE ? Chess::BLACK : Chess::WHITE;
    want.canUndo = true;
    return want;
}

int order(const Game::Move& m) {
    const int from = m.from.row * 8 + m.from.column;
    const int to = m.to.row * 8 + m.to.column;
    int promotion = 0;
    if (m.promotion.applied) {
        const char* at = std::strchr("QRBN", upper(m.promotion.after));
        promotion = at != nullptr ? static_cast<int>(at - "QRBN") : 9;
    }
    return (from * 64 + to) * 16 + promotion;
}

// The list's order and the shape of each move.
void checkList(const Game& game, const Game::MoveList& legal) {
    const int mover = game.getCurrentTurn();
    int last = -1;
    for (const Game::Move m : legal) {
        FUZZ_CHECK(onBoard(m.from.row, m.from.column) && onBoard(m.to.row, m.to.column),
                   "a legal move's squares lie on the board");
        const int at = order(m);
        FUZZ_CHECK(at > last, "legal moves in order of origin, destination, promotion, once each");
        last = at;
        const char piece = game.getPieceAtPosition(m.from);
        FUZZ_CHECK(piece != ' ' && Chess::getPieceColor(piece) == mover,
                   "a legal move moves a piece of the side to move");
        const char target = game.getPieceAtPosition(m.to);
        FUZZ_CHECK(
            target == ' ' || (Chess::getPieceColor(target) != mover && upper(target) != 'K'),
            "a legal move lands on an empty square or takes an enemy piece other than the king");
        const std::string text(m.text);
        const std::string squares{
            static_cast<char>('A' + m.from.column), static_cast<char>('1' + m.from.row), '-',
            static_cast<char>('A' + m.to.column), static_cast<char>('1' + m.to.row)};
        if (m.promotion.applied) {
            FUZZ_CHECK(upper(piece) == 'P' && (m.to.row == 0 || m.to.row == 7),
                       "only a pawn reaching the last rank promotes");
            FUZZ_CHECK(m.promotion.before == piece, "the promotion's `before` is the pawn");
            FUZZ_CHECK(text == squares + "=" + std::string(1, upper(m.promotion.after)) ||
                           text == squares + "=" + std::string(1, m.promotion.after),
                       "a promotion's text names its piece");
            FUZZ_CHECK(Chess::getPieceColor(m.promotion.after) == mover &&
                           std::strchr("QRBN", upper(m.promotion.after)) != nullptr,
                       "a pawn becomes a queen, rook, bishop or knight of its side");
        } else {
            FUZZ_CHECK(text == squares, "a move's text names its squares");
            FUZZ_CHECK(upper(piece) != 'P' || (m.to.row != 0 && m.to.row != 7),
                       "a pawn reaching the last rank promotes");
        }
        if (m.enPassant.applied)
            FUZZ_CHECK(upper(piece) == 'P' && target == ' ' && m.from.column != m.to.column &&
                           m.enPassant.pawnCaptured.row == m.from.row &&
                           m.enPassant.pawnCaptured.column == m.to.column,
                       "en passant: a pawn's diagonal step onto the empty target");
        if (m.castling.applied)
            FUZZ_CHECK(upper(piece) == 'K' && m.from.row == m.to.row && m.from.column == 4 &&
                           (m.to.column == 2 || m.to.column == 6),
                       "castling: the king's two-square step from its starting square");
    }
    FUZZ_CHECK(game.perft(1) == static_cast<std::uint64_t>(legal.size()),
               "perft(1) == legalMoves().size()");
}

// A position as threefold repetition compares it.
std::string repetitionKey(const Game& game, const Game::MoveList& legal) {
    const std::vector<std::string> f = split(fullFen(game));
    bool enPassant = false;
    for (const Game::Move m : legal)
        enPassant = enPassant || m.enPassant.applied;
    return f[0] + " " + f[1] + " " + f[2] + " " + (enPassant ? f[3] : "-");
}

// The play since the last setFen, as the model keeps it.
struct Play {
    std::vector<std::string> left;  // the repetition key of each position the game has left
    bool pending = false;           // a move that undoLastMove takes back
    std::vector<Snapshot> taken;    // the game before each move that takeBack can take back
    Snapshot beforeMove{};
};

// What playMove must make of the text: the index of the legal move it names, -1 for a text
// of another form, -2 for a well-formed move that is not legal here.
int expectedMove(const std::string& text, const Game::MoveList& legal) {
    if (text.size() != 5 && text.size() != 7) return -1;
    auto square = [&](std::size_t at, Position* p) {
        const char file = upper(text[at]);
        const char rank = text[at + 1];
        if (file < 'A' || file > 'H' || rank < '1' || rank > '8') return false;
        *p = Position{rank - '1', file - 'A'};
        return true;
    };
    Position from{};
    Position to{};
    if (!square(0, &from) || !square(3, &to)) return -1;
    const bool logForm = text.size() == 7 && text[5] == ' ' && text[6] == ' ';
    const bool promotion = text.size() == 7 && !logForm;
    if (promotion &&
        (text[5] != '=' || std::strchr("QRBNqrbn", text[6]) == nullptr || text[6] == '\0'))
        return -1;
    for (int i = 0; i < legal.size(); ++i) {
        const Game::Move m = legal[i];
        if (m.from != from || m.to != to) continue;
        if (m.promotion.applied ? promotion && upper(text[6]) == upper(m.promotion.after)
                                : !promotion)
            return i;
    }
    // The king onto its own rook on the back rank's corner is that side's castling.
    for (int i = 0; i < legal.size() && !promotion; ++i) {
        const Game::Move m = legal[i];
        if (m.castling.applied && m.from == from && m.castling.rookBefore == to) return i;
    }
    return -2;
}

// A text of no engine form may still be SAN or UCI, which playMove reads as readMove does:
// the index of that move, or -1, -2 or -3 for its MalformedMove, IllegalMove or AmbiguousMove.
int expectedInOtherNotation(const Game& game, const std::string& text,
                            const Game::MoveList& legal) {
    try {
        const Game::Move move = game.readMove(text);
        for (int i = 0; i < legal.size(); ++i)
            if (std::strcmp(legal[i].text, move.text) == 0) return i;
        FUZZ_CHECK(false, "readMove gives a legal move");
    } catch (const Game::MalformedMove&) {
        return -1;
    } catch (const Game::IllegalMove&) {
        return -2;
    } catch (const Game::AmbiguousMove&) {
        return -3;
    }
    return -1;
}

// The one SAN of the engine's form, a bishop told apart by rank capturing ("B1xc3"): read
// from the list, the bishop moves it fits beside the engine's reading `engine` (an index or
// -2). One reading that names a legal move is played; two different moves are ambiguous.
int expectedBishopSan(const Game& game, const std::string& text, const Game::MoveList& legal,
                      int engine) {
    const char bishop = game.getCurrentTurn() == Chess::WHITE ? 'B' : 'b';
    const Position to{text[4] - '1', text[3] - 'a'};
    int fits = 0;
    int fit = -2;
    for (int i = 0; i < legal.size(); ++i) {
        const Game::Move m = legal[i];
        if (m.to == to && m.from.row == text[1] - '1' &&
            game.getPieceAtPosition(m.from) == bishop && game.isSquareOccupied(to.row, to.column) &&
            i != engine) {
            ++fits;
            fit = i;
        }
    }
    if (fits == 0) return engine;
    return fits == 1 && engine == -2 ? fit : -3;
}

void playText(Game& game, Play& play, const std::string& text) {
    const Game::MoveList legal = game.legalMoves();
    checkList(game, legal);
    int expected = expectedMove(text, legal);
    const bool bishopSan =
        text.size() == 5 && text[0] == 'B' && text[2] == 'x' && text[3] >= 'a' && text[3] <= 'h';
    if (bishopSan)
        expected = expectedBishopSan(game, text, legal, expected);
    else if (expected == -1)
        expected = expectedInOtherNotation(game, text, legal);
    const Snapshot before = snapshot(game);
    const std::string key = repetitionKey(game, legal);
    Snapshot want = before;
    if (expected >= 0) want = afterMove(game, before, legal[expected]);
    const char* outcome = "accepted";
    std::string message;
    try {
        game.playMove(text);
    } catch (const Game::MalformedMove& e) {
        outcome = "MalformedMove";
        message = e.what();
    } catch (const Game::IllegalMove& e) {
        outcome = "IllegalMove";
        message = e.what();
    } catch (const Game::AmbiguousMove& e) {
        outcome = "AmbiguousMove";
        message = e.what();
    } catch (const std::exception& e) {
        outcome = "another exception";
        message = e.what();
    } catch (...) {
        outcome = "an exception of no standard type";
    }
    const char* expectedOutcome = expected >= 0    ? "accepted"
                                  : expected == -1 ? "MalformedMove"
                                  : expected == -2 ? "IllegalMove"
                                                   : "AmbiguousMove";
    if (std::strcmp(outcome, expectedOutcome) != 0)
        std::fprintf(stderr, "playMove(\"%s\") on \"%s\": %s (%s), expected %s\n",
                     printable(text).c_str(), before.fen.c_str(), outcome,
                     printable(message).c_str(), expectedOutcome);
    FUZZ_CHECK(std::strcmp(outcome, expectedOutcome) == 0,
               "playMove accepts exactly the legal moves, in the forms it documents");
    if (expected < 0) {
        checkSame(before, snapshot(game), "a refused move leaves the game as it was");
        FUZZ_CHECK(message.find(chess_text::quote(text)) != std::string::npos,
                   "a refused move's message quotes the text");
        return;
    }
    const char* what = "the move as its records describe it, logged";
    if (!same(want, snapshot(game), what)) {
        std::fprintf(stderr, "playMove(\"%s\") on \"%s\"\n", printable(text).c_str(),
                     before.fen.c_str());
        FUZZ_CHECK(false, what);
    }
    const int mover = before.turn;
    FUZZ_CHECK(!inCheck(game.getBoard(), mover), "a legal move leaves its own king safe");
    play.left.push_back(key);
    play.taken.push_back(before);
    play.pending = true;
    play.beforeMove = before;
}

// The text of a legal move in another form that playMove accepts.
std::string variant(const Game::Move& m, fuzz::Reader& in) {
    std::string text = m.text;
    const uint8_t how = in.byte();
    if (how & 1) text[0] = lower(text[0]);
    if (how & 2) text[3] = lower(text[3]);
    if (how & 4) text[2] = static_cast<char>(in.byte());
    if (how & 8) {
        if (text.size() == 7)
            text[6] = text[6] == upper(text[6]) ? lower(text[6]) : upper(text[6]);
        else
            text += "  ";
    }
    return text;
}

void undo(Game& game, Play& play) {
    FUZZ_CHECK(game.undoIsPossible() == play.pending,
               "undoIsPossible after a move, not after its undo or a new game");
    const Snapshot now = snapshot(game);
    game.undoLastMove();
    if (!play.pending) {
        checkSame(now, snapshot(game), "an undo with nothing to take back changes nothing");
        return;
    }
    Snapshot want = play.beforeMove;
    want.canUndo = false;
    want.finished = false;
    checkSame(want, snapshot(game), "undo restores the game from before the move");
    play.left.pop_back();
    play.taken.pop_back();
    play.pending = false;
}

// takeBack, at any depth: the game as it was before the history's last move.
void takeBack(Game& game, Play& play) {
    const Snapshot now = snapshot(game);
    const bool took = game.takeBack();
    FUZZ_CHECK(took == !play.taken.empty(), "takeBack takes back a move when there is one");
    if (!took) {
        checkSame(now, snapshot(game), "a takeBack with nothing to take back changes nothing");
        return;
    }
    Snapshot want = play.taken.back();
    want.canUndo = false;
    want.finished = false;
    checkSame(want, snapshot(game), "takeBack restores the game from before the move");
    play.taken.pop_back();
    play.left.pop_back();
    play.pending = false;
}

const char* statusName(Game::Status s) {
    switch (s) {
        case Game::Status::IN_PLAY:
            return "IN_PLAY";
        case Game::Status::CHECKMATE:
            return "CHECKMATE";
        case Game::Status::STALEMATE:
            return "STALEMATE";
        case Game::Status::INSUFFICIENT_MATERIAL:
            return "INSUFFICIENT_MATERIAL";
        case Game::Status::FIFTY_MOVE_RULE:
            return "FIFTY_MOVE_RULE";
        case Game::Status::THREEFOLD_REPETITION:
            return "THREEFOLD_REPETITION";
        case Game::Status::FIVEFOLD_REPETITION:
            return "FIVEFOLD_REPETITION";
        case Game::Status::SEVENTY_FIVE_MOVE_RULE:
            return "SEVENTY_FIVE_MOVE_RULE";
    }
    return "?";
}

Game::Status expectedStatus(const Game& game, const Play& play) {
    const Game::MoveList legal = game.legalMoves();
    const Board& board = game.getBoard();
    if (legal.empty())
        return inCheck(board, game.getCurrentTurn()) ? Game::Status::CHECKMATE
                                                     : Game::Status::STALEMATE;
    int heavy = 0;
    int knights = 0;
    int bishops[2] = {0, 0};  // by square colour
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const char kind = upper(board[row][column]);
            if (kind == 'P' || kind == 'R' || kind == 'Q') ++heavy;
            if (kind == 'N') ++knights;
            if (kind == 'B') ++bishops[(row + column) % 2];
        }
    if (heavy == 0 && (knights + bishops[0] + bishops[1] <= 1 ||
                       (knights == 0 && (bishops[0] == 0 || bishops[1] == 0))))
        return Game::Status::INSUFFICIENT_MATERIAL;
    if (game.getHalfmoveClock() >= 150) return Game::Status::SEVENTY_FIVE_MOVE_RULE;
    const std::string now = repetitionKey(game, legal);
    int seen = 0;
    for (const std::string& earlier : play.left)
        seen += earlier == now;
    if (seen >= 4) return Game::Status::FIVEFOLD_REPETITION;
    if (game.getHalfmoveClock() >= 100) return Game::Status::FIFTY_MOVE_RULE;
    return seen >= 2 ? Game::Status::THREEFOLD_REPETITION : Game::Status::IN_PLAY;
}

void status(const Game& game, const Play& play) {
    const Game::Status got = game.status();
    const Game::Status want = expectedStatus(game, play);
    if (got != want)
        std::fprintf(stderr, "status() of \"%s\": %s, expected %s\n", fullFen(game).c_str(),
                     statusName(got), statusName(want));
    FUZZ_CHECK(got == want, "status");
}

void verdict(Game& game) {
    const Snapshot before = snapshot(game);
    const bool check = inCheck(game.getBoard(), game.getCurrentTurn());
    Game::CheckMateExplanation why{};
    const char* explainThrew = nullptr;
    try {
        why = game.explainCheckMate();
    } catch (const char* text) {
        explainThrew = text;
    }
    checkSame(before, snapshot(game), "explainCheckMate changes nothing");
    if (explainThrew == nullptr) {
        FUZZ_CHECK(why.color == before.turn, "the explanation is for the side to move");
        FUZZ_CHECK((why.reason == Game::CheckMateExplanation::Reason::NOT_IN_CHECK) == !check,
                   "the explanation finds the check the board shows");
        FUZZ_CHECK(!why.toText().empty(), "the explanation has sentences");
    }
    const char* verdictThrew = nullptr;
    bool mate = false;
    try {
        mate = game.isCheckMate();
    } catch (const char* text) {
        verdictThrew = text;
    }
    FUZZ_CHECK((explainThrew == nullptr) == (verdictThrew == nullptr),
               "explainCheckMate throws where isCheckMate throws");
    if (verdictThrew != nullptr)
        FUZZ_CHECK(std::strcmp(explainThrew, verdictThrew) == 0, "and the same text");
    else
        FUZZ_CHECK(why.verdict == mate, "the explanation's verdict is isCheckMate's");
    if (!check) FUZZ_CHECK(!mate, "no checkmate without check");
    checkSame(before, snapshot(game), "isCheckMate changes nothing but its verdict", false);
}

void perft(const Game& game) {
    FUZZ_CHECK(game.perft(0) == 1, "perft(0) == 1");
    bool refused = false;
    try {
        (void)game.perft(-1);
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    FUZZ_CHECK(refused, "a negative depth throws std::invalid_argument");
    const Game::MoveList legal = game.legalMoves();
    checkList(game, legal);
    // The generator's own tree against the positions playMove leaves.
    std::uint64_t replies = 0;
    for (const Game::Move m : legal) {
        Game child = game;
        try {
            child.playMove(m.text);
        } catch (...) {
            std::fprintf(stderr, "playMove(\"%s\") on \"%s\" threw\n", m.text,
                         fullFen(game).c_str());
            FUZZ_CHECK(false, "every legal move plays by its text");
        }
        replies += static_cast<std::uint64_t>(child.legalMoves().size());
    }
    const std::uint64_t counted = game.perft(2);
    if (counted != replies)
        std::fprintf(stderr, "perft(2) of \"%s\": %" PRIu64 ", the moves' replies %" PRIu64 "\n",
                     fullFen(game).c_str(), counted, replies);
    FUZZ_CHECK(counted == replies, "perft(2) counts the replies as playMove leaves them");
}

Snapshot newGame(const std::string& fen, int turn) {
    return Snapshot{fen, {}, {}, {}, turn, false, false};
}

void roundTrip(Game& game, Play& play) {
    const Snapshot before = snapshot(game);
    try {
        game.setFen(before.fen);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "setFen(\"%s\"): %s\n", before.fen.c_str(), e.what());
        FUZZ_CHECK(false, "the FEN of a position reached by legal play is accepted");
    } catch (...) {
        FUZZ_CHECK(false, "setFen throws only std::invalid_argument");
    }
    checkSame(newGame(before.fen, before.turn), snapshot(game),
              "setFen(getFen()) keeps the position and starts a new game");
    play = Play{};
}

// What setFen promises of every position it accepts.
void checkSensible(const Game& game) {
    const Board& board = game.getBoard();
    int kings[2] = {0, 0};
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const char c = board[row][column];
            FUZZ_CHECK(c == ' ' || std::strchr("KQRBNPkqrbnp", c) != nullptr,
                       "an accepted board holds piece letters and spaces only");
            if (upper(c) == 'K') ++kings[Chess::getPieceColor(c)];
            if (upper(c) == 'P') FUZZ_CHECK(row != 0 && row != 7, "no pawn on rank 1 or 8");
        }
    FUZZ_CHECK(kings[0] == 1 && kings[1] == 1, "one king of each colour");
    const int turn = game.getCurrentTurn();
    FUZZ_CHECK(!inCheck(board, turn == Chess::WHITE ? Chess::BLACK : Chess::WHITE),
               "the side not to move is not in check");
    for (const int color : {Chess::WHITE, Chess::BLACK}) {
        const int row = color == Chess::WHITE ? 0 : 7;
        const char king = color == Chess::WHITE ? 'K' : 'k';
        const char rook = color == Chess::WHITE ? 'R' : 'r';
        if (game.castlingAllowed(Chess::KING_SIDE, color))
            FUZZ_CHECK(board[row][4] == king && board[row][7] == rook,
                       "a king-side right with its king and rook at home");
        if (game.castlingAllowed(Chess::QUEEN_SIDE, color))
            FUZZ_CHECK(board[row][4] == king && board[row][0] == rook,
                       "a queen-side right with its king and rook at home");
    }
    const std::string target = split(fullFen(game))[3];
    if (target != "-") {
        const int column = target[0] - 'a';
        const int row = target[1] - '1';
        const bool white = turn == Chess::WHITE;
        FUZZ_CHECK(row == (white ? 5 : 2), "the en-passant target behind the pawn just moved");
        const int passed = white ? row - 1 : row + 1;
        const int origin = white ? row + 1 : row - 1;
        FUZZ_CHECK(board[passed][column] == (white ? 'p' : 'P') && board[row][column] == ' ' &&
                       board[origin][column] == ' ',
                   "the en-passant target with the pawn that stepped past it");
    }
}

// The game a FEN is given to: a few moves in, with a log, a capture, an en-passant target and
// an undo record, all of which a refused FEN must leave alone.
struct Prototype {
    Game game;
    Snapshot state;
    std::string beforeLastMove;
};

const Prototype& prototype() {
    static const Prototype made = [] {
        Prototype p;
        for (const char* text : {"E2-E4", "D7-D5", "E4-D5", "E7-E5"}) {
            p.beforeLastMove = fullFen(p.game);
            p.game.playMove(text);
        }
        p.state = snapshot(p.game);
        return p;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceStdout();
    const void* newline = std::memchr(data, '\n', size);
    const size_t fenSize = newline != nullptr
                               ? static_cast<size_t>(static_cast<const uint8_t*>(newline) - data)
                               : size;
    const std::string fen(reinterpret_cast<const char*>(data), fenSize);
    const size_t rest = fenSize < size ? fenSize + 1 : size;
    fuzz::Reader in(data + rest, size - rest);

    const Prototype& start = prototype();
    Game game = start.game;
    try {
        game.setFen(fen);
    } catch (const std::invalid_argument&) {
        checkSame(start.state, snapshot(game), "a refused FEN leaves the game as it was");
        game.undoLastMove();
        FUZZ_CHECK(fullFen(game) == start.beforeLastMove,
                   "a refused FEN leaves the last move's undo record");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setFen(\"%s\"): %s\n", printable(fen).c_str(), e.what());
        FUZZ_CHECK(false, "setFen throws only std::invalid_argument");
    } catch (...) {
        std::fprintf(stderr, "setFen(\"%s\") threw\n", printable(fen).c_str());
        FUZZ_CHECK(false, "setFen throws only std::invalid_argument");
    }
    if (chess960::isChess960(game)) {
        // A Chess960 castling field comes back in X-FEN, which reads again to the same text.
        Game again;
        again.setFen(fullFen(game));
        FUZZ_CHECK(fullFen(again) == fullFen(game) && again.getKey() == game.getKey(),
                   "a Chess960 FEN comes back as X-FEN of the same position");
        return 0;
    }
    if (fullFen(game) != fen)
        std::fprintf(stderr, "setFen(\"%s\"), getFen() \"%s\"\n", printable(fen).c_str(),
                     printable(fullFen(game)).c_str());
    FUZZ_CHECK(fullFen(game) == fen, "an accepted FEN comes back unchanged");
    checkSensible(game);
    const std::vector<std::string> f = split(fen);
    checkSame(newGame(fen, f[1] == "w" ? Chess::WHITE : Chess::BLACK), snapshot(game),
              "setFen starts a new game");
    const std::string rights = f[2];
    FUZZ_CHECK(game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE) ==
                       (rights.find('K') != std::string::npos) &&
                   game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE) ==
                       (rights.find('Q') != std::string::npos) &&
                   game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK) ==
                       (rights.find('k') != std::string::npos) &&
                   game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK) ==
                       (rights.find('q') != std::string::npos),
               "setFen sets the castling rights of its field");

    // The same game, played alike but looked at only at the end: the rows of its moves are
    // written when its log is first read, and must then be what the game read at every step
    // holds.
    Game shadow = game;
    const auto shadowPlays = [&shadow](const std::string& text) {
        try {
            shadow.playMove(text);
        } catch (const std::exception&) {
        }
    };
    Play play;
    for (int step = 0; step < kMaxOperations && !in.empty(); ++step) {
        const uint8_t opByte = in.byte();
        const int op = opByte % 8;
        switch (op) {
            case 0:
            case 1: {
                const Game::MoveList legal = game.legalMoves();
                const uint8_t pick = in.byte();
                if (legal.empty()) {
                    playText(game, play, "E2-E4");
                    shadowPlays("E2-E4");
                    break;
                }
                const Game::Move m = legal[pick % legal.size()];
                const std::string text = op == 0 ? std::string(m.text) : variant(m, in);
                playText(game, play, text);
                shadowPlays(text);
                break;
            }
            case 2: {
                const std::string text = in.bytes(in.byte() % 8);
                playText(game, play, text);
                shadowPlays(text);
                break;
            }
            case 3:
                if (opByte & 8) {
                    Board same;
                    std::memcpy(same, game.getBoard(), sizeof same);
                    game.setBoard(same);
                    shadow.setBoard(same);
                    play.pending = false;
                    play.taken.clear();
                }
                if (opByte & 64) {
                    takeBack(game, play);
                    shadow.takeBack();
                } else {
                    undo(game, play);
                    shadow.undoLastMove();
                }
                break;
            case 4:
                status(game, play);
                break;
            case 5:
                verdict(game);
                try {
                    shadow.isCheckMate();
                } catch (const char*) {
                }
                break;
            case 6:
                perft(game);
                break;
            default:
                roundTrip(game, play);
                shadow.setFen(fullFen(shadow));
                break;
        }
    }
    FUZZ_CHECK(shadow.getLastMove() == game.getLastMove(), "the last text of a log read late");
    checkSame(snapshot(game), snapshot(shadow), "a log read late holds what it held read early");
    return 0;
}
