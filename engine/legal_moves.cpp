#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board_geometry.h"
#include "game.h"
#include "movegen.h"

namespace mg = chess_movegen;

static_assert(Game::MoveList::CAPACITY >= mg::MAX_MOVES, "a move list holds any position's moves");

namespace {

enum EntryKind : unsigned char { PLAIN = 0, EN_PASSANT = 1, CASTLING = 2, PROMOTION = 3 };

constexpr char kPromotionLetters[mg::KINDS] = {0, 'N', 'B', 'R', 'Q', 0};

// Queen, rook, bishop, knight: the order in which a list shows the four promotions.
int promotionRank(char letter) {
    switch (letter) {
        case 'Q':
        case 'q':
            return 0;
        case 'R':
        case 'r':
            return 1;
        case 'B':
        case 'b':
            return 2;
        case 'N':
        case 'n':
            return 3;
        default:
            return -1;
    }
}

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char* colourName(int colour) {
    return colour == Chess::WHITE ? "white" : "black";
}

std::string squareName(Chess::Position square) {
    return std::string{static_cast<char>('A' + square.column), static_cast<char>('1' + square.row)};
}

// "white knight", from the piece's own letter.
std::string pieceName(char letter) {
    std::string name = Chess::describePiece(letter);
    name[0] = lower(name[0]);
    return name;
}

// What playMove reads from a text.
struct MoveText {
    Chess::Position from;
    Chess::Position to;
    char promotion;  // the letter after "=", or 0
};

[[noreturn]] void malformed(const std::string& text, const std::string& why) {
    throw Game::MalformedMove("malformed move \"" + text + "\": " + why);
}

[[noreturn]] void illegal(const std::string& text, const std::string& why) {
    throw Game::IllegalMove("illegal move \"" + text + "\": " + why);
}

bool readSquare(char file, char rank, Chess::Position* square) {
    const char f = chess_geometry::fold(file);
    if (f < 'A' || f > 'H' || rank < '1' || rank > '8') return false;
    *square = Chess::Position{rank - '1', f - 'A'};
    return true;
}

MoveText readMoveText(const std::string& text) {
    const bool logForm = text.size() == 7 && text.compare(5, 2, "  ") == 0;
    if (text.size() != 5 && text.size() != 7)
        malformed(text,
                  "expected origin, separator and destination, with \"=\" and a piece letter "
                  "for a promotion, as in \"E2-E4\" or \"E7-E8=Q\"");
    MoveText move{};
    if (!readSquare(text[0], text[1], &move.from))
        malformed(text, "\"" + text.substr(0, 2) +
                            "\" is not a square (files A to H, ranks 1 to 8) for the origin");
    if (!readSquare(text[3], text[4], &move.to))
        malformed(text, "\"" + text.substr(3, 2) +
                            "\" is not a square (files A to H, ranks 1 to 8) for the destination");
    if (text.size() == 7 && !logForm) {
        if (text[5] != '=') malformed(text, "a promotion is written \"=\" and a piece letter");
        if (promotionRank(text[6]) < 0)
            malformed(text, "'" + std::string(1, text[6]) +
                                "' is not a piece a pawn can become (Q, R, B or N)");
        move.promotion = text[6];
    }
    return move;
}

bool sameSquare(Chess::Position a, int square) {
    return a.row == mg::rowOf(square) && a.column == mg::columnOf(square);
}

}  // namespace

// ---- Move lists ----

Game::Move Game::MoveList::operator[](int index) const {
    const Entry& e = entries[index];
    Move move{};
    move.from = Position{mg::rowOf(e.from), mg::columnOf(e.from)};
    move.to = Position{mg::rowOf(e.to), mg::columnOf(e.to)};
    move.text[0] = static_cast<char>('A' + move.from.column);
    move.text[1] = static_cast<char>('1' + move.from.row);
    move.text[2] = '-';
    move.text[3] = static_cast<char>('A' + move.to.column);
    move.text[4] = static_cast<char>('1' + move.to.row);
    switch (e.kind) {
        case EN_PASSANT:
            // The pawn taken stands beside the origin, on the destination's file.
            move.enPassant = EnPassant{true, Position{move.from.row, move.to.column}};
            break;
        case CASTLING: {
            const bool kingSide = move.to.column == 6;
            move.castling = Castling{true, Position{move.from.row, kingSide ? 7 : 0},
                                     Position{move.from.row, kingSide ? 5 : 3}};
            break;
        }
        case PROMOTION:
            move.text[5] = '=';
            move.text[6] = e.promotion;
            move.promotion = Promotion{true, side == WHITE ? 'P' : 'p', e.promotion};
            break;
        default:
            break;
    }
    return move;
}

// ---- Game: legal play ----

void Game::loadBoard(chess_movegen::Board* out) const {
    const PastPosition now = pastPosition();
    out->load(now.squares, now.side, now.rights, now.enPassantSquare);
}

Game::PastPosition Game::pastPosition() const {
    PastPosition position;
    std::memcpy(position.squares, board, sizeof board);
    position.side = currentTurn;
    position.rights = (castlingKingSideAllowed[WHITE] ? mg::WHITE_KING_SIDE : 0u) |
                      (castlingQueenSideAllowed[WHITE] ? mg::WHITE_QUEEN_SIDE : 0u) |
                      (castlingKingSideAllowed[BLACK] ? mg::BLACK_KING_SIDE : 0u) |
                      (castlingQueenSideAllowed[BLACK] ? mg::BLACK_QUEEN_SIDE : 0u);
    position.enPassantSquare = enPassantSquare;
    return position;
}

bool Game::RepetitionKey::operator==(const RepetitionKey& other) const {
    return std::memcmp(squares, other.squares, sizeof squares) == 0 && side == other.side &&
           castling == other.castling && enPassantColumn == other.enPassantColumn;
}

Game::RepetitionKey Game::repetitionKey(const PastPosition& position) {
    mg::Board b;
    b.load(position.squares, position.side, position.rights, position.enPassantSquare);
    RepetitionKey key{};
    for (int square = 0; square < 64; ++square) {
        const int kind = b.kindAt(square, WHITE);
        const int black = b.kindAt(square, BLACK);
        key.squares[square] = kind != mg::KINDS    ? static_cast<char>(kind + 1)
                              : black != mg::KINDS ? static_cast<char>(black + 8)
                                                   : 0;
    }
    key.side = static_cast<signed char>(b.side);
    key.castling = static_cast<signed char>(b.castling);
    key.enPassantColumn = -1;
    // A target only counts when a pawn can really take there.
    if (b.enPassant >= 0) {
        mg::Move found[mg::MAX_MOVES];
        const int count = mg::generate(b, found);
        for (int i = 0; i < count; ++i)
            if (found[i].type == mg::EN_PASSANT)
                key.enPassantColumn = static_cast<signed char>(mg::columnOf(b.enPassant));
    }
    return key;
}

Game::MoveList Game::legalMoves() const {
    mg::Board b;
    loadBoard(&b);
    mg::Move found[mg::MAX_MOVES];
    const int count = mg::generate(b, found);

    MoveList list;
    list.side = b.side;
    list.count = count;
    for (int i = 0; i < count; ++i) {
        const mg::Move& m = found[i];
        MoveList::Entry& e = list.entries[i];
        e.from = m.from;
        e.to = m.to;
        e.promotion = 0;
        switch (m.type) {
            case mg::EN_PASSANT:
                e.kind = EN_PASSANT;
                break;
            case mg::CASTLING:
                e.kind = CASTLING;
                break;
            case mg::PROMOTION: {
                e.kind = PROMOTION;
                const char letter = kPromotionLetters[m.promotion];
                e.promotion = b.side == WHITE ? letter : lower(letter);
                break;
            }
            default:
                e.kind = PLAIN;
                break;
        }
    }
    std::sort(list.entries, list.entries + count,
              [](const MoveList::Entry& x, const MoveList::Entry& y) {
                  if (x.from != y.from) return x.from < y.from;
                  if (x.to != y.to) return x.to < y.to;
                  return promotionRank(x.promotion) < promotionRank(y.promotion);
              });
    return list;
}

void Game::playMove(const std::string& text) {
    // SAN and UCI are read into the legal move they name, played here by its own text.
    if (!readsAsEngineText(text)) {
        playMove(std::string(readMove(text).text));
        return;
    }
    const MoveText wanted = readMoveText(text);
    const MoveList legal = legalMoves();
    const int turn = getCurrentTurn();

    bool fromTo = false;
    for (int i = 0; i < legal.size(); ++i) {
        const MoveList::Entry& e = legal.entries[i];
        if (!sameSquare(wanted.from, e.from) || !sameSquare(wanted.to, e.to)) continue;
        fromTo = true;
        if (e.kind == PROMOTION ? promotionRank(e.promotion) != promotionRank(wanted.promotion)
                                : wanted.promotion != 0)
            continue;
        Move move = legal[i];
        std::string logged = move.text;
        logMove(logged);
        try {
            movePiece(move.from, move.to, &move.enPassant, &move.castling, &move.promotion);
        } catch (...) {
            deleteLastMove();
            throw;
        }
        return;
    }

    // Not a legal move: say why, as precisely as the position allows.
    const char piece = getPieceAtPosition(wanted.from);
    const std::string from = squareName(wanted.from);
    const std::string to = squareName(wanted.to);
    if (fromTo)
        illegal(text, wanted.promotion != 0
                          ? "only a pawn that reaches the last rank is promoted"
                          : "a pawn that reaches the last rank must be promoted: add \"=Q\", "
                            "\"=R\", \"=B\" or \"=N\"");
    if (legal.empty()) illegal(text, std::string(colourName(turn)) + " has no legal move");
    if (!mg::isPieceLetter(piece)) illegal(text, "there is no piece on " + from);
    if (getPieceColor(piece) != turn)
        illegal(text, "the " + pieceName(piece) + " on " + from + " is not " + colourName(turn) +
                          "'s, and " + colourName(turn) + " is to move");

    mg::Board b;
    loadBoard(&b);
    const int origin = mg::squareOf(wanted.from.row, wanted.from.column);
    const int destination = mg::squareOf(wanted.to.row, wanted.to.column);
    const int ownKing = b.pieces[turn][mg::KING] ? mg::msb(b.pieces[turn][mg::KING]) : -1;
    if (origin == ownKing) {
        const int home = turn == WHITE ? 4 : 60;
        if (origin == home && (destination == home + 2 || destination == home - 2)) {
            const bool kingSide = destination == home + 2;
            const Side side = kingSide ? KING_SIDE : QUEEN_SIDE;
            const int corner = kingSide ? home + 3 : home - 4;
            const char rook = turn == WHITE ? 'R' : 'r';
            if (!castlingAllowed(side, turn))
                illegal(text, std::string(colourName(turn)) + " may no longer castle " +
                                  (kingSide ? "king" : "queen") + " side");
            if (board[mg::rowOf(corner)][mg::columnOf(corner)] != rook)
                illegal(text, "castling needs the " + pieceName(rook) + " on " +
                                  squareName(Position{mg::rowOf(corner), mg::columnOf(corner)}));
            for (int square = std::min(corner, home) + 1; square < std::max(corner, home); ++square)
                if (b.occupied & mg::bit(square))
                    illegal(text, "castling needs the squares between the king and the rook empty");
            if (b.inCheck()) illegal(text, "the king may not castle out of check");
            illegal(text, "the king may not castle through or into check");
        }
        if ((std::abs(wanted.from.row - wanted.to.row) <= 1 &&
             std::abs(wanted.from.column - wanted.to.column) <= 1) &&
            origin != destination && !(b.colour[turn] & mg::bit(destination)))
            illegal(text,
                    "the " + std::string(colourName(turn)) + " king would be in check on " + to);
    } else {
        // Without the mover's king every move that the pieces can make counts as legal, so a
        // move found there fails only because it leaves the king in check.
        char withoutKing[8][8];
        std::memcpy(withoutKing, board, sizeof withoutKing);
        const char king = turn == WHITE ? 'K' : 'k';
        for (auto& row : withoutKing)
            for (char& square : row)
                if (square == king) square = ' ';
        mg::Board lifted;
        lifted.load(withoutKing, turn, 0, enPassantSquare);
        mg::Move pseudo[mg::MAX_MOVES];
        const int count = mg::generate(lifted, pseudo);
        for (int i = 0; i < count; ++i)
            if (pseudo[i].from == origin && pseudo[i].to == destination)
                illegal(text,
                        "it would leave the " + std::string(colourName(turn)) + " king in check");
    }
    illegal(text, "a " + pieceName(piece) + " on " + from + " cannot move to " + to);
}

Game::Status Game::status() const {
    mg::Board b;
    loadBoard(&b);
    if (mg::countMoves(b) == 0) return b.inCheck() ? Status::CHECKMATE : Status::STALEMATE;

    // No pawn, rook or queen, and either at most one minor piece or bishops all on squares of
    // one colour: no sequence of moves can mate.
    const mg::Bitboard heavy = b.pieces[0][mg::PAWN] | b.pieces[1][mg::PAWN] |
                               b.pieces[0][mg::ROOK] | b.pieces[1][mg::ROOK] |
                               b.pieces[0][mg::QUEEN] | b.pieces[1][mg::QUEEN];
    if (!heavy) {
        const mg::Bitboard knights = b.pieces[0][mg::KNIGHT] | b.pieces[1][mg::KNIGHT];
        const mg::Bitboard bishops = b.pieces[0][mg::BISHOP] | b.pieces[1][mg::BISHOP];
        constexpr mg::Bitboard kDarkSquares = 0xAA55AA55AA55AA55ULL;
        const int minors = mg::popcount(knights | bishops);
        if (minors <= 1) return Status::INSUFFICIENT_MATERIAL;
        if (!knights && (!(bishops & kDarkSquares) || !(bishops & ~kDarkSquares)))
            return Status::INSUFFICIENT_MATERIAL;
    }

    if (halfmoveClock >= 150) return Status::SEVENTY_FIVE_MOVE_RULE;

    // Only the positions since the last capture or pawn move can recur, and only those with the
    // same letters and side to move need their full key.
    const PastPosition current = pastPosition();
    const RepetitionKey now = repetitionKey(current);
    const std::size_t reversible = std::min<std::size_t>(history.size(), halfmoveClock);
    int seen = 0;
    for (std::size_t i = history.size() - reversible; i < history.size(); ++i) {
        const PastPosition& earlier = history[i];
        if (earlier.side != current.side ||
            std::memcmp(earlier.squares, current.squares, sizeof current.squares) != 0)
            continue;
        if (repetitionKey(earlier) == now && ++seen == 4) return Status::FIVEFOLD_REPETITION;
    }
    if (halfmoveClock >= 100) return Status::FIFTY_MOVE_RULE;
    return seen >= 2 ? Status::THREEFOLD_REPETITION : Status::IN_PLAY;
}

std::uint64_t Game::perft(int depth) const {
    if (depth < 0)
        throw std::invalid_argument("perft depth " + std::to_string(depth) + " is negative");
    mg::Board b;
    loadBoard(&b);
    return mg::perft(b, depth);
}
