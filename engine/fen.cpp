#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "game.h"
#include "movegen.h"
#include "quoting.h"

namespace mg = chess_movegen;

namespace {

using std::string_view;

constexpr int kMaxCounter = Game::MAX_COUNTER;

// Reading works on views of the text and allocates nothing; the message of a refusal, built only
// when it is thrown, quotes the text at fault short and escaped.
[[noreturn]] void invalid(const std::string& why) {
    throw std::invalid_argument("invalid FEN " + why);
}

std::string quoted(string_view text) {
    return chess_text::quote(text);
}

// A counter written in plain decimal, so that getFen gives back the same text.
bool readCounter(string_view text, int low, int* value) {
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

std::size_t countOf(string_view text, char c) {
    std::size_t n = 0;
    for (const char x : text)
        n += x == c;
    return n;
}

// Splits `text` at `separator` into exactly N parts (which may be empty); false when it holds
// another number of separators.
template <std::size_t N>
bool splitInto(string_view text, char separator, string_view (&parts)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const std::size_t end = text.find(separator);
        if (end == string_view::npos) return false;
        parts[i] = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    parts[N - 1] = text;
    return text.find(separator) == string_view::npos;
}

void readRank(string_view rank, int row, Parsed* p, int (&kings)[2]) {
    const auto where = [&] {
        return "board field: rank " + std::to_string(row + 1) + " " + quoted(rank);
    };
    int column = 0;
    bool afterCount = false;
    for (const char c : rank) {
        if (c >= '1' && c <= '8') {
            if (afterCount) invalid(where() + " has two counts of empty squares in a row");
            column += c - '0';  // the board starts out empty
            afterCount = true;
            continue;
        }
        if (!mg::isPieceLetter(c))
            invalid(where() + " holds " + chess_text::quoteChar(c) +
                    ", which is neither a piece letter (KQRBNP, kqrbnp) nor a count of empty "
                    "squares from 1 to 8");
        if (mg::kindOfLetter(c) == mg::PAWN && (row == 0 || row == 7))
            invalid(where() + " has a pawn, which cannot stand on rank 1 or 8");
        if (mg::kindOfLetter(c) == mg::KING) ++kings[Chess::getPieceColor(c)];
        if (column < 8) p->board[row][column] = c;
        ++column;
        afterCount = false;
    }
    if (column != 8) invalid(where() + " has " + std::to_string(column) + " squares, expected 8");
}

void readBoard(string_view field, Parsed* p) {
    string_view ranks[8];
    if (!splitInto(field, '/', ranks))
        invalid("board field " + quoted(field) + ": " + std::to_string(countOf(field, '/') + 1) +
                " ranks, expected 8 separated by \"/\"");
    int kings[2] = {0, 0};
    for (int i = 0; i < 8; ++i)
        readRank(ranks[i], 7 - i, p, kings);
    for (const int colour : {Chess::WHITE, Chess::BLACK})
        if (kings[colour] != 1)
            invalid("board field " + quoted(field) + ": " + std::to_string(kings[colour]) + " " +
                    (colour == Chess::WHITE ? "white" : "black") + " kings, expected 1");
}

void readCastling(string_view field, Parsed* p) {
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
        const char king = colour == Chess::WHITE ? 'K' : 'k';
        const char rook = colour == Chess::WHITE ? 'R' : 'r';
        const mg::CastlingPath& path =
            mg::kStandardCastling.path[colour][kingSide ? mg::KING_WING : mg::QUEEN_WING];
        const int kingRow = mg::rowOf(path.king), kingColumn = mg::columnOf(path.king);
        const int rookRow = mg::rowOf(path.rook), rookColumn = mg::columnOf(path.rook);
        if (p->board[kingRow][kingColumn] != king || p->board[rookRow][rookColumn] != rook) {
            const std::string name = colour == Chess::WHITE ? "white" : "black";
            invalid("castling field " + quoted(field) + ": the right " + chess_text::quoteChar(c) +
                    " needs the " + name + " king on " + squareText(kingRow, kingColumn) +
                    " and a " + name + " rook on " + squareText(rookRow, rookColumn));
        }
        (kingSide ? p->kingSide : p->queenSide)[colour] = true;
    }
}

void readEnPassant(string_view field, Parsed* p) {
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
                squareText(origin, column) + ", with " + std::string(field) + " and " +
                squareText(origin, column) + " empty");
    p->enPassant = mg::squareOf(row, column);
}

// Which characters are piece letters, as a table: getFen asks it of every square.
struct PieceLetters {
    bool of[256];
};
constexpr PieceLetters makePieceLetters() {
    PieceLetters letters{};
    for (int c = 0; c < 256; ++c)
        letters.of[c] = mg::isPieceLetter(static_cast<char>(c));
    return letters;
}
constexpr PieceLetters kPieceLetters = makePieceLetters();

// Writes `value` (0 to 999999) in decimal at `out`; returns the end.
char* writeNumber(char* out, int value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// The longest FEN getFen writes: 64 letters and 7 slashes, the side, four rights, a target,
// two six-digit counters and five spaces.
constexpr int kMaxFen = 64 + 7 + 1 + 4 + 2 + 6 + 6 + 5;

}  // namespace

// ---- Game: positions as FEN ----

void Game::setFen(const std::string& fen) {
    string_view fields[6];
    if (!splitInto(fen, ' ', fields))
        invalid(quoted(fen) + ": " + std::to_string(countOf(fen, ' ') + 1) +
                " fields, expected 6 separated by single spaces (board, side to move, castling, "
                "en passant, halfmove clock, fullmove number)");
    for (const string_view field : fields)
        if (field.empty())
            invalid(quoted(fen) + ": an empty field; fields are separated by single spaces");

    Parsed p{};
    std::memset(p.board, ' ', sizeof p.board);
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

    // The side that has just moved cannot have left its king in check. The pieces are loaded
    // once, on the side, and kept if the text is accepted.
    mg::PositionState next;
    next.load(p.board);
    next.settle(p.side, 0, -1);
    const mg::Board& b = next.board();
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
    undoPending = false;
    canUndo = false;
    boardReplaced = false;
    played.clear();
    replacedTexts.clear();
    finished = false;
    state.takePieces(next);
    state.clearHistory();
    settleState();
    startFen = fen;  // the string keeps its room: a game reused for many texts stops allocating
}

std::string Game::getFen(EnPassantField enPassant) const {
    std::string fen;
    getFen(fen, enPassant);
    return fen;
}

void Game::getFen(std::string& fen, EnPassantField enPassant) const {
    const mg::Board& b = state.board();
    char text[kMaxFen];
    char* out = text;
    for (int row = 7; row >= 0; --row) {
        int empty = 0;
        for (int column = 0; column < 8; ++column) {
            const char c = board[row][column];
            if (!kPieceLetters.of[static_cast<unsigned char>(c)]) {
                ++empty;
                continue;
            }
            if (empty) *out++ = static_cast<char>('0' + empty);
            empty = 0;
            *out++ = c;
        }
        if (empty) *out++ = static_cast<char>('0' + empty);
        if (row > 0) *out++ = '/';
    }
    *out++ = ' ';
    *out++ = b.side == WHITE ? 'w' : 'b';
    *out++ = ' ';
    if (b.castling == 0) *out++ = '-';
    if (b.castling & mg::WHITE_KING_SIDE) *out++ = 'K';
    if (b.castling & mg::WHITE_QUEEN_SIDE) *out++ = 'Q';
    if (b.castling & mg::BLACK_KING_SIDE) *out++ = 'k';
    if (b.castling & mg::BLACK_QUEEN_SIDE) *out++ = 'q';
    *out++ = ' ';
    if (b.enPassant >= 0 &&
        (enPassant == EnPassantField::AFTER_DOUBLE_STEP || mg::enPassantCapturers(b) != 0)) {
        *out++ = static_cast<char>('a' + mg::columnOf(b.enPassant));
        *out++ = static_cast<char>('1' + mg::rowOf(b.enPassant));
    } else {
        *out++ = '-';
    }
    *out++ = ' ';
    out = writeNumber(out, halfmoveClock);
    *out++ = ' ';
    out = writeNumber(out, fullmoveNumber);
    fen.assign(text, static_cast<std::size_t>(out - text));
}

namespace {

// Splits at runs of spaces and tabs.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        const std::size_t end = text.find_first_of(" \t", at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return fields;
}

}  // namespace

void Game::setFenLenient(const std::string& fen) {
    std::vector<std::string> fields = fieldsOf(fen);
    if (fields.size() == 4) fields.push_back("0");
    if (fields.size() == 5) fields.push_back("1");
    if (fields.size() == 6 && fields[5] == "0") fields[5] = "1";
    std::string text;
    for (const std::string& field : fields)
        text += (text.empty() ? "" : " ") + field;
    setFen(text);
}
