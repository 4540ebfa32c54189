#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "attacks.h"
#include "game.h"
#include "movegen.h"
#include "quoting.h"

namespace mg = chess_movegen;

namespace {

using std::string_view;

constexpr int kMaxCounter = mg::kMaxCounter;
static_assert(kMaxCounter == Game::MAX_COUNTER, "FEN and games count alike");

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
    // Where the castling kings and rooks start, by colour (and wing): the standard files unless
    // a Chess960 castling field names others.
    int kingFile[2] = {4, 4};
    int rookFile[2][mg::WINGS] = {{7, 0}, {7, 0}};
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

void readCastling(string_view field, Parsed* p, std::string* dropped) {
    p->kingSide[0] = p->kingSide[1] = p->queenSide[0] = p->queenSide[1] = false;
    if (field == "-") return;
    static constexpr char kOrder[] = "KQkq";
    int next = 0;
    for (const char c : field) {
        int at = 0;
        while (at < 4 && kOrder[at] != c)
            ++at;
        const int colour = at < 2 ? Chess::WHITE : Chess::BLACK;
        const bool kingSide = at % 2 == 0;
        const mg::CastlingPath* path =
            at < 4 ? &mg::kStandardCastling.path[colour][kingSide ? mg::KING_WING : mg::QUEEN_WING]
                   : nullptr;
        const int kingRow = path ? mg::rowOf(path->king) : 0;
        const int kingColumn = path ? mg::columnOf(path->king) : 0;
        const int rookRow = path ? mg::rowOf(path->rook) : 0;
        const int rookColumn = path ? mg::columnOf(path->rook) : 0;
        const char king = colour == Chess::WHITE ? 'K' : 'k';
        const char rook = colour == Chess::WHITE ? 'R' : 'r';
        const bool standing =
            path && p->board[kingRow][kingColumn] == king && p->board[rookRow][rookColumn] == rook;
        // A right dropped is dropped wherever it stands in the field.
        if (path && !standing && dropped) {
            dropped->push_back(c);
            continue;
        }
        if (at == 4 || at < next)
            invalid("castling field " + quoted(field) +
                    ": expected \"-\" or some of \"KQkq\", in that order, each at most once");
        next = at + 1;
        if (!standing) {
            const std::string name = colour == Chess::WHITE ? "white" : "black";
            invalid("castling field " + quoted(field) + ": the right " + chess_text::quoteChar(c) +
                    " needs the " + name + " king on " + squareText(kingRow, kingColumn) +
                    " and a " + name + " rook on " + squareText(rookRow, rookColumn));
        }
        (kingSide ? p->kingSide : p->queenSide)[colour] = true;
    }
}

// A castling field of Chess960, in X-FEN ("KQkq" for the outermost rook of a wing, the rook's
// file letter otherwise) or Shredder-FEN (file letters always, "HAha"), in any order: each
// right names its rook, on the wing of the king it stands on.
void readCastling960(string_view field, Parsed* p, std::string* dropped) {
    p->kingSide[0] = p->kingSide[1] = p->queenSide[0] = p->queenSide[1] = false;
    if (field == "-") return;
    for (const char c : field) {
        const bool white = (c >= 'A' && c <= 'Z');
        const int colour = white ? Chess::WHITE : Chess::BLACK;
        const int row = white ? 0 : 7;
        const char lower = white ? static_cast<char>(c - 'A' + 'a') : c;
        const char king = white ? 'K' : 'k';
        const char rook = white ? 'R' : 'r';
        if (lower != 'k' && lower != 'q' && (lower < 'a' || lower > 'h'))
            invalid("castling field " + quoted(field) + ": " + chess_text::quoteChar(c) +
                    " is neither \"-\", one of \"KQkq\" nor a rook's file letter (A-H, a-h)");
        int kingColumn = -1;
        for (int column = 0; column < 8; ++column)
            if (p->board[row][column] == king) kingColumn = column;
        int rookColumn = -1;
        if (kingColumn >= 0 && lower == 'k') {
            for (int column = 7; column > kingColumn && rookColumn < 0; --column)
                if (p->board[row][column] == rook) rookColumn = column;
        } else if (kingColumn >= 0 && lower == 'q') {
            for (int column = 0; column < kingColumn && rookColumn < 0; ++column)
                if (p->board[row][column] == rook) rookColumn = column;
        } else if (kingColumn >= 0 && p->board[row][lower - 'a'] == rook) {
            rookColumn = lower - 'a';
        }
        if (rookColumn < 0) {
            if (dropped) {
                dropped->push_back(c);
                continue;
            }
            const std::string name = white ? "white" : "black";
            invalid("castling field " + quoted(field) + ": the right " + chess_text::quoteChar(c) +
                    " needs the " + name + " king on rank " + std::to_string(row + 1) + " and a " +
                    name + " rook " +
                    (lower == 'k'   ? "on its king side"
                     : lower == 'q' ? "on its queen side"
                                    : "on " + squareText(row, lower - 'a')));
        }
        const bool kingSide = rookColumn > kingColumn;
        bool& right = (kingSide ? p->kingSide : p->queenSide)[colour];
        if (right)
            invalid("castling field " + quoted(field) + ": two rights for the " +
                    (white ? "white" : "black") + " " + (kingSide ? "king" : "queen") + " side");
        right = true;
        p->kingFile[colour] = kingColumn;
        p->rookFile[colour][kingSide ? mg::KING_WING : mg::QUEEN_WING] = rookColumn;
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

// The two digits of each number below 100, "00" to "99".
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
        pairs[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// Writes `value` (0 to 999999) in decimal at `out`; returns the end.
char* writeNumber(char* out, int value) {
    // Counters are nearly always below 1000: by pairs of digits from a table.
    if (value >= 0 && value < 10) {
        *out++ = static_cast<char>('0' + value);
        return out;
    }
    if (value >= 10 && value < 100) {
        std::memcpy(out, &kDigitPairs[static_cast<std::size_t>(2 * value)], 2);
        return out + 2;
    }
    if (value >= 100 && value < 1000) {
        *out = static_cast<char>('0' + value / 100);
        std::memcpy(out + 1, &kDigitPairs[static_cast<std::size_t>(2 * (value % 100))], 2);
        return out + 3;
    }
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

// The text a lenient FEN reads as: its fields joined by single spaces, the counters added when
// left out, a fullmove number 0 as 1. Any other number of fields stays for the strict reading
// to refuse.
std::string lenientText(string_view fen) {
    std::vector<string_view> fields;
    std::size_t at = 0;
    while (at < fen.size()) {
        if (fen[at] == ' ' || fen[at] == '\t') {
            ++at;
            continue;
        }
        std::size_t end = fen.find_first_of(" \t", at);
        if (end == string_view::npos) end = fen.size();
        fields.push_back(fen.substr(at, end - at));
        at = end;
    }
    if (fields.size() == 4) fields.push_back("0");
    if (fields.size() == 5) fields.push_back("1");
    if (fields.size() == 6 && fields[5] == "0") fields[5] = "1";
    std::string text;
    for (const string_view field : fields) {
        if (!text.empty()) text += ' ';
        text += field;
    }
    return text;
}

// Whether lenientText would give `fen` back as it is (six fields, single spaces, a fullmove
// number that is not 0): most FEN tags are, and need no copy.
bool isLenientText(string_view fen) {
    if (fen.empty() || fen.front() == ' ' || fen.back() == ' ') return false;
    int spaces = 0;
    for (std::size_t i = 0; i < fen.size(); ++i) {
        if (fen[i] == '\t' || (fen[i] == ' ' && fen[i - 1] == ' ')) return false;
        spaces += fen[i] == ' ';
    }
    return spaces == 5 && fen.substr(fen.rfind(' ')) != " 0";
}

// Whether a castling field holds some of "KQkq", in that order, each at most once.
bool inOrder(string_view castling) {
    std::size_t next = 0;
    for (const char c : castling) {
        const std::size_t at = string_view("KQkq").find(c, next);
        if (at == string_view::npos) return false;
        next = at + 1;
    }
    return true;
}

// Whether the castling kings and rooks that the rights name stand as a Chess960 start sets them:
// both kings on one file, and each wing's rooks on one file.
bool mirrored(const Parsed& p) {
    const bool white = p.kingSide[0] || p.queenSide[0];
    const bool black = p.kingSide[1] || p.queenSide[1];
    if (!white || !black) return true;
    if (p.kingFile[0] != p.kingFile[1]) return false;
    if (p.kingSide[0] && p.kingSide[1] &&
        p.rookFile[0][mg::KING_WING] != p.rookFile[1][mg::KING_WING])
        return false;
    return !(p.queenSide[0] && p.queenSide[1]) ||
           p.rookFile[0][mg::QUEEN_WING] == p.rookFile[1][mg::QUEEN_WING];
}

// Whether a castling field names a rook by its file, as only Chess960 needs.
bool namesAFile(string_view castling) {
    for (const char c : castling)
        if ((c >= 'A' && c <= 'H') || (c >= 'a' && c <= 'h')) return true;
    return false;
}

void readStrict(string_view fen, mg::PositionValue* position, char (*letters)[8][8],
                std::string* dropped, mg::FenRules rules) {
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
    p.side = fields[1] == "w" ? Chess::WHITE : Chess::BLACK;
    if (rules == mg::FenRules::BY_FIELD && namesAFile(fields[2])) rules = mg::FenRules::CHESS960;
    if (rules == mg::FenRules::CHESS960) {
        readCastling960(fields[2], &p, dropped);
    } else if (rules == mg::FenRules::STANDARD) {
        readCastling(fields[2], &p, dropped);
    } else {
        // "KQkq" whose kings or rooks stand elsewhere is X-FEN's Chess960, as getFen writes a
        // Chess960 game; a field that reads as neither keeps the standard reading's reason.
        try {
            readCastling(fields[2], &p, dropped);
            rules = mg::FenRules::STANDARD;
        } catch (const std::invalid_argument&) {
            Parsed chess960 = p;
            bool read = true;
            try {
                readCastling960(fields[2], &chess960, dropped);
            } catch (const std::invalid_argument&) {
                read = false;
            }
            if (!read || !inOrder(fields[2]) || !mirrored(chess960))
                throw;  // the standard reading's refusal
            p = chess960;
            rules = mg::FenRules::CHESS960;
        }
    }
    readEnPassant(fields[3], &p);
    if (!readCounter(fields[4], 0, &p.halfmoveClock))
        invalid("halfmove clock field " + quoted(fields[4]) +
                ": expected a whole number from 0 to " + std::to_string(kMaxCounter) +
                ", without sign or leading zeros");
    if (!readCounter(fields[5], 1, &p.fullmoveNumber))
        invalid("fullmove number field " + quoted(fields[5]) +
                ": expected a whole number from 1 to " + std::to_string(kMaxCounter) +
                ", without sign or leading zeros");

    mg::PositionValue next;
    mg::loadPieces(p.board, &next.board, &next.pieceKey);
    // The standard reading knows only the standard rows.
    next.board.rules = rules == mg::FenRules::CHESS960
                           ? mg::castlingRulesFor(p.kingFile, p.rookFile, true)
                           : &mg::kStandardCastling;
    const unsigned rights =
        (p.kingSide[0] ? mg::WHITE_KING_SIDE : 0u) | (p.queenSide[0] ? mg::WHITE_QUEEN_SIDE : 0u) |
        (p.kingSide[1] ? mg::BLACK_KING_SIDE : 0u) | (p.queenSide[1] ? mg::BLACK_QUEEN_SIDE : 0u);
    next.board.settle(p.side, rights, p.enPassant);
    // The side that has just moved cannot have left its king in check.
    const mg::Board& b = next.board;
    const int other = p.side ^ 1;
    if (b.attacked(mg::msb(b.pieces[other][mg::KING]), p.side))
        invalid("side to move field " + quoted(fields[1]) + ": the " +
                (other == Chess::WHITE ? "white" : "black") + " king is in check while " +
                (p.side == Chess::WHITE ? "white" : "black") + " is to move");
    next.halfmoveClock = p.halfmoveClock;
    next.fullmoveNumber = p.fullmoveNumber;
    next.settleKey();
    *position = next;
    if (letters) std::memcpy(*letters, p.board, sizeof p.board);
}

}  // namespace

// ---- Positions as FEN ----

namespace chess_movegen {

void readFen(string_view fen, FenForm form, PositionValue* position, char (*letters)[8][8],
             std::string* droppedRights, FenRules rules) {
    if (droppedRights) droppedRights->clear();
    if (form == FenForm::LENIENT && !isLenientText(fen))
        readStrict(lenientText(fen), position, letters, droppedRights, rules);
    else
        readStrict(fen, position, letters, droppedRights, rules);
}

bool castlingFieldNeedsChess960(string_view fen) {
    const auto blank = [&](std::size_t i) { return fen[i] == ' ' || fen[i] == '\t'; };
    std::size_t at = 0;
    for (int field = 0; field < 2; ++field) {
        while (at < fen.size() && !blank(at))
            ++at;
        while (at < fen.size() && blank(at))
            ++at;
    }
    std::size_t end = at;
    while (end < fen.size() && !blank(end))
        ++end;
    return namesAFile(fen.substr(at, end - at));
}

namespace {

// A rank's placement field by its occupied squares alone: the text with the counts of empty
// squares written and a place left for each piece's letter, and where each piece stands.
struct RankPattern {
    char text[8];
    std::uint8_t length;
    std::uint8_t pieces;
    std::uint8_t slot[8];  // where in the text each piece's letter goes, files in order
    std::uint8_t file[8];
};
constexpr std::array<RankPattern, 256> makeRankPatterns() {
    std::array<RankPattern, 256> patterns{};
    for (int occupied = 0; occupied < 256; ++occupied) {
        RankPattern& p = patterns[static_cast<std::size_t>(occupied)];
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            if (!(occupied & (1 << file))) {
                ++empty;
                continue;
            }
            if (empty > 0) p.text[p.length++] = static_cast<char>('0' + empty);
            empty = 0;
            p.slot[p.pieces] = p.length;
            p.file[p.pieces++] = static_cast<std::uint8_t>(file);
            p.text[p.length++] = '?';
        }
        if (empty > 0) p.text[p.length++] = static_cast<char>('0' + empty);
    }
    return patterns;
}
constexpr std::array<RankPattern, 256> kRankPatterns = makeRankPatterns();

// Whether X-FEN's wing letters alone name the castling rooks when read back: the reading
// takes "KQkq" for the standard squares, or else for Chess960 rows that both sides share, as
// a Chess960 start sets them (the kings on one file, each wing's rooks on one).
bool wingLettersReadBack(const Board& b) {
    bool standardSquares = true;
    for (int colour = 0; colour < 2; ++colour)
        for (int wing = 0; wing < WINGS; ++wing) {
            const CastlingPath& path = b.rules->path[colour][wing];
            if (b.castling & path.right)
                standardSquares = standardSquares &&
                                  path.king == kStandardCastling.path[colour][wing].king &&
                                  path.rook == kStandardCastling.path[colour][wing].rook;
        }
    const CastlingPath(&white)[WINGS] = b.rules->path[0];
    const CastlingPath(&black)[WINGS] = b.rules->path[1];
    const bool whiteRights = b.castling & (white[KING_WING].right | white[QUEEN_WING].right);
    const bool blackRights = b.castling & (black[KING_WING].right | black[QUEEN_WING].right);
    if (standardSquares || !whiteRights || !blackRights) return true;
    const int whiteKing =
        b.castling & white[KING_WING].right ? white[KING_WING].king : white[QUEEN_WING].king;
    const int blackKing =
        b.castling & black[KING_WING].right ? black[KING_WING].king : black[QUEEN_WING].king;
    if (columnOf(whiteKing) != columnOf(blackKing)) return false;
    for (int wing = 0; wing < WINGS; ++wing)
        if ((b.castling & white[wing].right) && (b.castling & black[wing].right) &&
            columnOf(white[wing].rook) != columnOf(black[wing].rook))
            return false;
    return true;
}

// Writes the castling rights of a board that is not on the standard rows, or in Shredder-FEN
// (`files`): the wing's letter for its outermost rook, the rook's file otherwise. Returns
// whether any right was named by its file.
bool writeRights(const Board& b, bool files, char** at) {
    char* out = *at;
    bool fileNamed = false;
    for (int colour = 0; colour < 2; ++colour)
        for (int wing = 0; wing < WINGS; ++wing) {
            const CastlingPath& path = b.rules->path[colour][wing];
            if (!(b.castling & path.right)) continue;
            const Bitboard rank = RANK_1 << (colour == 0 ? 0 : 56);
            const Bitboard beyond =
                wing == KING_WING ? ~((bit(path.rook) << 1) - 1) : bit(path.rook) - 1;
            const bool outermost = !files && !(b.pieces[colour][ROOK] & rank & beyond);
            fileNamed = fileNamed || !outermost;
            const char letter = outermost ? (wing == KING_WING ? 'K' : 'Q')
                                          : static_cast<char>('A' + columnOf(path.rook));
            *out++ = colour == 0 ? letter : static_cast<char>(letter - 'A' + 'a');
        }
    *at = out;
    return fileNamed;
}

constexpr char kLetters[2][KINDS] = {{'P', 'N', 'B', 'R', 'Q', 'K'},
                                     {'p', 'n', 'b', 'r', 'q', 'k'}};

// The letter of each occupied square of `b` into `square`, by square number.
inline void placeLetters(const Board& b, char (&square)[64]) {
    for (int colour = 0; colour < 2; ++colour)
        for (int kind = 0; kind < KINDS; ++kind)
            for (Bitboard set = b.pieces[colour][kind]; set; set &= set - 1)
                square[lsb(set)] = kLetters[colour][kind];
}

// Writes a rank's placement text at `out` (room for 8 characters, any of which may be
// written): the counts of empty squares come written with the pattern of its occupied squares,
// and the letters of its squares (`letters`, by file) go into their places. Returns its length.
inline std::size_t writeRank(const RankPattern& p, const char* letters, char* out) {
    std::memcpy(out, p.text, sizeof p.text);
    for (int k = 0; k < p.pieces; ++k)
        out[p.slot[k]] = letters[p.file[k]];
    return p.length;
}

// The castling field of each set of standard rights: "-", "K", "Q", "KQ" and so on.
struct StandardRights {
    char text[4];
    std::uint8_t length;
};
constexpr std::array<StandardRights, 16> kStandardRights = [] {
    std::array<StandardRights, 16> fields{};
    for (unsigned rights = 0; rights < 16; ++rights) {
        StandardRights& field = fields[rights];
        if (rights == 0) field.text[field.length++] = '-';
        if (rights & WHITE_KING_SIDE) field.text[field.length++] = 'K';
        if (rights & WHITE_QUEEN_SIDE) field.text[field.length++] = 'Q';
        if (rights & BLACK_KING_SIDE) field.text[field.length++] = 'k';
        if (rights & BLACK_QUEEN_SIDE) field.text[field.length++] = 'q';
    }
    return fields;
}();

// The fields after the placement, from " w" on; returns the end.
inline char* writeFields(const PositionValue& position, char* out, bool afterAnyDoubleStep,
                         bool shredder) {
    const Board& b = position.board;
    std::memcpy(out, b.side == 0 ? " w " : " b ", 3);
    out += 3;
    if (b.rules == &kStandardCastling && !shredder) {
        // The field of each set of rights, from a table.
        const StandardRights& rights = kStandardRights[b.castling & 15];
        std::memcpy(out, rights.text, sizeof rights.text);
        out += rights.length;
    } else {
        if (b.castling == 0) *out++ = '-';
        // X-FEN: the wing's letter for its outermost rook, the rook's file otherwise (always in
        // Shredder-FEN). Wing letters alone read back as the standard squares or as rows that
        // both sides share; where this position is neither, every right is named by its file.
        char* field = out;
        if (!writeRights(b, shredder, &out) && !wingLettersReadBack(b)) {
            out = field;
            writeRights(b, true, &out);
        }
    }
    *out++ = ' ';
    if (b.enPassant >= 0 && (afterAnyDoubleStep || enPassantCapturers(b) != 0)) {
        *out++ = static_cast<char>('a' + columnOf(b.enPassant));
        *out++ = static_cast<char>('1' + rowOf(b.enPassant));
    } else {
        *out++ = '-';
    }
    *out++ = ' ';
    out = writeNumber(out, position.halfmoveClock);
    *out++ = ' ';
    return writeNumber(out, position.fullmoveNumber);
}

}  // namespace

std::size_t writeFen(const PositionValue& position, char* text, bool afterAnyDoubleStep,
                     bool shredder) {
    const Board& b = position.board;
    // The letters of the occupied squares, then each rank by the pattern of its occupied
    // squares.
    char square[64];
    placeLetters(b, square);
    const Bitboard occupied = b.colour[0] | b.colour[1];
    char* out = text;
    for (int row = 7; row >= 0; --row) {
        out += writeRank(kRankPatterns[(occupied >> (8 * row)) & 0xFF], square + 8 * row, out);
        *out++ = '/';
    }
    --out;  // no "/" after the first rank
    out = writeFields(position, out, afterAnyDoubleStep, shredder);
    return static_cast<std::size_t>(out - text);
}

std::size_t FenWriter::write(const PositionValue& position, char* text) {
    const Board& b = position.board;
    // The letters of the squares a piece came to; an emptied square's stays, as the rank's
    // pattern passes it by. Each set by itself: a loop over them costs more than most moves.
    Bitboard changed = ~Bitboard{0};  // the first write writes every rank, empty ones too
    if (started) {
        changed = 0;
        const auto take = [&](int colour, int kind) {
            const Bitboard now = b.pieces[colour][kind];
            const Bitboard moved = now ^ pieces[colour][kind];
            if (moved == 0) return;
            changed |= moved;
            pieces[colour][kind] = now;
            for (Bitboard set = moved & now; set; set &= set - 1)
                square[lsb(set)] = kLetters[colour][kind];
        };
        take(0, PAWN), take(0, KNIGHT), take(0, BISHOP), take(0, ROOK), take(0, QUEEN);
        take(0, KING), take(1, PAWN), take(1, KNIGHT), take(1, BISHOP), take(1, ROOK);
        take(1, QUEEN), take(1, KING);
    } else {
        started = true;
        std::memcpy(pieces, b.pieces, sizeof pieces);
        placeLetters(b, square);
    }
    const Bitboard occupied = b.colour[0] | b.colour[1];
    while (changed != 0) {
        const int row = rowOf(lsb(changed));
        const int shift = 8 * row;
        changed &= ~(Bitboard{0xFF} << shift);
        length[row] = static_cast<unsigned char>(
            writeRank(kRankPatterns[(occupied >> shift) & 0xFF], square + shift, rank[row]));
    }
    // Whole words: the room at `text` takes the bytes past a short rank's end, which the next
    // rank writes over.
    char* out = text;
    for (int row = 7; row >= 0; --row) {
        std::memcpy(out, rank[row], sizeof rank[row]);
        out += length[row];
        *out++ = '/';
    }
    --out;
    out = writeFields(position, out, false, false);
    return static_cast<std::size_t>(out - text);
}

std::string fenOf(const PositionValue& position) {
    char text[kMaxFen];
    return std::string(text, writeFen(position, text));
}

}  // namespace chess_movegen

// ---- Game: positions as FEN ----

void Game::setFen(const std::string& fen) {
    char letters[8][8];
    mg::PositionValue position;
    // A castling field that names a rook by its file is Chess960's.
    mg::readFen(fen, mg::FenForm::STRICT, &position, &letters, nullptr, mg::FenRules::BY_FIELD);
    setPosition(position, letters);
    startFen = fen;  // the string keeps its room: a game reused for many texts stops allocating
}

void Game::setFenLenient(const std::string& fen) {
    setFen(lenientText(fen));
}

void Game::setPosition(const mg::PositionValue& position, const char (&letters)[8][8]) {
    // Nothing below can fail: the game changes all at once or not at all.
    std::memcpy(board, letters, sizeof board);
    const mg::Board& b = position.board;
    currentTurn = b.side;
    castlingKingSideAllowed[WHITE] = (b.castling & mg::WHITE_KING_SIDE) != 0;
    castlingQueenSideAllowed[WHITE] = (b.castling & mg::WHITE_QUEEN_SIDE) != 0;
    castlingKingSideAllowed[BLACK] = (b.castling & mg::BLACK_KING_SIDE) != 0;
    castlingQueenSideAllowed[BLACK] = (b.castling & mg::BLACK_QUEEN_SIDE) != 0;
    enPassantSquare = b.enPassant;
    halfmoveClock = position.halfmoveClock;
    fullmoveNumber = position.fullmoveNumber;
    if (moves) moves->clear();
    unlogged.set(0);
    whiteCaptured.clear();
    blackCaptured.clear();
    undo = Undo{};
    undoFrom = UndoFrom::RECORD;
    canUndo = false;
    boardReplaced = false;
    played.clear();
    specials.clear();
    replacedTexts.clear();
    finished = false;
    state.takePieces(position);
    state.clearHistory();
    settleState();
}

std::string Game::getFen(EnPassantField enPassant) const {
    std::string fen;
    getFen(fen, enPassant);
    return fen;
}

void Game::getFen(std::string& fen, EnPassantField enPassant) const {
    mg::PositionValue position;
    position.board = state.board();
    position.halfmoveClock = halfmoveClock;
    position.fullmoveNumber = fullmoveNumber;
    char text[mg::kMaxFen];
    fen.assign(text, mg::writeFen(position, text, enPassant == EnPassantField::AFTER_DOUBLE_STEP));
}
