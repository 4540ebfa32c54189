#include <stdexcept>
#include <string>
#include <vector>

#include "game.h"
#include "movegen.h"

namespace mg = chess_movegen;

namespace {

constexpr int kMaxCounter = Game::MAX_COUNTER;

[[noreturn]] void invalid(const std::string& why) {
    throw std::invalid_argument("invalid FEN " + why);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A counter written in plain decimal, so that getFen gives back the same text.
bool readCounter(const std::string& text, int low, int* value) {
    if (text.empty() || text.size() > 6 || (text.size() > 1 && text[0] == '0')) return false;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > kMaxCounter) return false;
    *value = number;
    return true;
}

std::string squareText(int row, int column) {
    return std::string{static_cast<char>('a' + column), static_cast<char>('1' + row)};
}

// A position read from a FEN text, not yet in any game.
struct Parsed {
    char board[8][8];
    int side;
    bool kingSide[2];
    bool queenSide[2];
    int enPassant;
    int halfmoveClock;
    int fullmoveNumber;
};

void readBoard(const std::string& field, Parsed* p) {
    const std::vector<std::string> ranks = split(field, '/');
    if (ranks.size() != 8)
        invalid("board field " + quoted(field) + ": " + std::to_string(ranks.size()) +
                " ranks, expected 8 separated by \"/\"");
    int kings[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
        const std::string& rank = ranks[i];
        const int row = 7 - i;
        const std::string where =
            "board field: rank " + std::to_string(row + 1) + " " + quoted(rank);
        int column = 0;
        bool afterCount = false;
        for (const char c : rank) {
            if (c >= '1' && c <= '8') {
                if (afterCount) invalid(where + " has two counts of empty squares in a row");
                for (int k = 0; k < c - '0'; ++k, ++column)
                    if (column < 8) p->board[row][column] = ' ';
                afterCount = true;
                continue;
            }
            if (!mg::isPieceLetter(c))
                invalid(where + " holds '" + std::string(1, c) +
                        "', which is neither a piece letter (KQRBNP, kqrbnp) nor a count of "
                        "empty squares from 1 to 8");
            if (mg::kindOfLetter(c) == mg::PAWN && (row == 0 || row == 7))
                invalid(where + " has a pawn, which cannot stand on rank 1 or 8");
            if (mg::kindOfLetter(c) == mg::KING) ++kings[Chess::getPieceColor(c)];
            if (column < 8) p->board[row][column] = c;
            ++column;
            afterCount = false;
        }
        if (column != 8) invalid(where + " has " + std::to_string(column) + " squares, expected 8");
    }
    for (const int colour : {Chess::WHITE, Chess::BLACK})
        if (kings[colour] != 1)
            invalid("board field " + quoted(field) + ": " + std::to_string(kings[colour]) + " " +
                    (colour == Chess::WHITE ? "white" : "black") + " kings, expected 1");
}

void readCastling(const std::string& field, Parsed* p) {
    p->kingSide[0] = p->kingSide[1] = p->queenSide[0] = p->queenSide[1] = false;
    if (field == "-") return;
    static constexpr char kOrder[] = "KQkq";
    int next = 0;
    for (const char c : field) {
        int at = next;
        while (at < 4 && kOrder[at] != c)
            ++at;
        if (at == 4)
            invalid("castling field " + quoted(field) +
                    ": expected \"-\" or some of \"KQkq\", in that order, each at most once");
        next = at + 1;
        const int colour = at < 2 ? Chess::WHITE : Chess::BLACK;
        const bool kingSide = at % 2 == 0;
        const int row = colour == Chess::WHITE ? 0 : 7;
        const char king = colour == Chess::WHITE ? 'K' : 'k';
        const char rook = colour == Chess::WHITE ? 'R' : 'r';
        const int corner = kingSide ? 7 : 0;
        if (p->board[row][4] != king || p->board[row][corner] != rook) {
            const std::string name = colour == Chess::WHITE ? "white" : "black";
            invalid("castling field " + quoted(field) + ": the right '" + std::string(1, c) +
                    "' needs the " + name + " king on " + squareText(row, 4) + " and a " + name +
                    " rook on " + squareText(row, corner));
        }
        (kingSide ? p->kingSide : p->queenSide)[colour] = true;
    }
}

void readEnPassant(const std::string& field, Parsed* p) {
    p->enPassant = -1;
    if (field == "-") return;
    const int targetRow = p->side == Chess::WHITE ? 5 : 2;
    if (field.size() != 2 || field[0] < 'a' || field[0] > 'h' || field[1] < '1' || field[1] > '8')
        invalid("en passant field " + quoted(field) + ": expected \"-\" or a square such as \"" +
                squareText(targetRow, 4) + "\"");
    const int row = field[1] - '1';
    const int column = field[0] - 'a';
    const bool white = p->side == Chess::WHITE;
    if (row != targetRow)
        invalid("en passant field " + quoted(field) + ": with " + (white ? "white" : "black") +
                " to move the target lies on rank " + std::to_string(targetRow + 1));
    // The pawn that stepped past the target stands one rank further on, and its starting
    // square and the target itself are empty.
    const int passed = white ? row - 1 : row + 1;
    const int origin = white ? row + 1 : row - 1;
    if (p->board[passed][column] != (white ? 'p' : 'P') || p->board[row][column] != ' ' ||
        p->board[origin][column] != ' ')
        invalid("en passant field " + quoted(field) + ": needs a " + (white ? "black" : "white") +
                " pawn on " + squareText(passed, column) + " that has just stepped from " +
                squareText(origin, column) + ", with " + field + " and " +
                squareText(origin, column) + " empty");
    p->enPassant = mg::squareOf(row, column);
}

}  // namespace

// ---- Game: positions as FEN ----

void Game::setFen(const std::string& fen) {
    const std::vector<std::string> fields = split(fen, ' ');
    if (fields.size() != 6)
        invalid(quoted(fen) + ": " + std::to_string(fields.size()) +
                " fields, expected 6 separated by single spaces (board, side to move, castling, "
                "en passant, halfmove clock, fullmove number)");
    for (const std::string& field : fields)
        if (field.empty())
            invalid(quoted(fen) + ": an empty field; fields are separated by single spaces");

    Parsed p{};
    readBoard(fields[0], &p);
    if (fields[1] != "w" && fields[1] != "b")
        invalid("side to move field " + quoted(fields[1]) + ": expected \"w\" or \"b\"");
    p.side = fields[1] == "w" ? WHITE : BLACK;
    readCastling(fields[2], &p);
    readEnPassant(fields[3], &p);
    if (!readCounter(fields[4], 0, &p.halfmoveClock))
        invalid("halfmove clock field " + quoted(fields[4]) +
                ": expected a whole number from 0 to " + std::to_string(kMaxCounter) +
                ", without sign or leading zeros");
    if (!readCounter(fields[5], 1, &p.fullmoveNumber))
        invalid("fullmove number field " + quoted(fields[5]) +
                ": expected a whole number from 1 to " + std::to_string(kMaxCounter) +
                ", without sign or leading zeros");

    // The side that has just moved cannot have left its king in check.
    mg::Board b;
    b.load(p.board, p.side, 0, -1);
    const int other = p.side == WHITE ? BLACK : WHITE;
    if (b.attacked(mg::msb(b.pieces[other][mg::KING]), p.side))
        invalid("side to move field " + quoted(fields[1]) + ": the " +
                (other == WHITE ? "white" : "black") + " king is in check while " +
                (p.side == WHITE ? "white" : "black") + " is to move");

    // Nothing below can fail: the game changes all at once or not at all.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = p.board[row][column];
    currentTurn = p.side;
    for (const int colour : {WHITE, BLACK}) {
        castlingKingSideAllowed[colour] = p.kingSide[colour];
        castlingQueenSideAllowed[colour] = p.queenSide[colour];
    }
    enPassantSquare = p.enPassant;
    halfmoveClock = p.halfmoveClock;
    fullmoveNumber = p.fullmoveNumber;
    moves.clear();
    whiteCaptured.clear();
    blackCaptured.clear();
    undo = Undo{};
    finished = false;
    history.clear();
    startFen = fen;
}

std::string Game::getFen() const {
    mg::Board b;
    loadBoard(&b);
    std::string fen;
    fen.reserve(96);
    for (int row = 7; row >= 0; --row) {
        int empty = 0;
        for (int column = 0; column < 8; ++column) {
            const char c = board[row][column];
            if (!mg::isPieceLetter(c)) {
                ++empty;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += c;
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (row > 0) fen += '/';
    }
    fen += b.side == WHITE ? " w " : " b ";
    if (b.castling == 0) fen += '-';
    if (b.castling & mg::WHITE_KING_SIDE) fen += 'K';
    if (b.castling & mg::WHITE_QUEEN_SIDE) fen += 'Q';
    if (b.castling & mg::BLACK_KING_SIDE) fen += 'k';
    if (b.castling & mg::BLACK_QUEEN_SIDE) fen += 'q';
    fen += ' ';
    fen += b.enPassant >= 0 ? squareText(mg::rowOf(b.enPassant), mg::columnOf(b.enPassant)) : "-";
    fen += ' ' + std::to_string(halfmoveClock) + ' ' + std::to_string(fullmoveNumber);
    return fen;
}
