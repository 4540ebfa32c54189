// The inline half of san.h: reading a SAN text and finding the one move it names, which the
// replay loops (a game file's check, Game::playMove) call once a ply, so that a ply pays for
// no calls between them. Included by san.h, and by nothing else.
#pragma once

// The steps of a ply, kept inline in the replay loops whatever the compiler makes of their size.
#if defined(__GNUC__)
#define CHESS_SAN_INLINE [[gnu::always_inline]] inline
#else
#define CHESS_SAN_INLINE inline
#endif

namespace chess_san {

namespace mg = chess_movegen;

namespace detail {

inline constexpr mg::Bitboard kFileA = 0x0101010101010101ULL;
inline constexpr mg::Bitboard kRank1 = 0xFFULL;
inline constexpr mg::Bitboard kAll = ~mg::Bitboard{0};
inline constexpr char kLetters[mg::KINDS] = {'P', 'N', 'B', 'R', 'Q', 'K'};

inline int popLsb(mg::Bitboard& b) {
    const int square = mg::lsb(b);
    b &= b - 1;
    return square;
}

inline bool isFile(char c) {
    return c >= 'a' && c <= 'h';
}
inline bool isRank(char c) {
    return c >= '1' && c <= '8';
}

// The kind a SAN piece letter names, or KINDS; the pawn has no letter.
inline int pieceKind(char c) {
    switch (c) {
        case 'N':
            return mg::KNIGHT;
        case 'B':
            return mg::BISHOP;
        case 'R':
            return mg::ROOK;
        case 'Q':
            return mg::QUEEN;
        case 'K':
            return mg::KING;
        default:
            return mg::KINDS;
    }
}

inline bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Takes one suffix that SAN readers meet after the move itself off the end of `text`: an
// annotation, a check or mate mark, or "e.p." (with the space before it, if any).
inline bool dropSuffix(std::string_view* text) {
    if (text->empty()) return false;
    const char last = text->back();
    if (last != '!' && last != '?' && last != '+' && last != '#' && last != '.') return false;
    static constexpr std::string_view kSuffixes[] = {"!!", "??", "!?", "?!",  "!",
                                                     "?",  "+",  "#",  "e.p."};
    for (const std::string_view suffix : kSuffixes) {
        if (!endsWith(*text, suffix)) continue;
        text->remove_suffix(suffix.size());
        if (suffix == "e.p." && !text->empty() && text->back() == ' ') text->remove_suffix(1);
        return true;
    }
    return false;
}

inline int lastRow(int side) {
    return side == 0 ? 7 : 0;
}

inline mg::Bitboard originMask(const SanText& san) {
    return (san.fromFile >= 0 ? kFileA << san.fromFile : kAll) &
           (san.fromRank >= 0 ? kRank1 << (8 * san.fromRank) : kAll);
}

// The pieces of the side to move that could make the move if their king did not count:
// candidates whose legality is still to be tested. The attack tables must be built.
inline mg::Bitboard origins(const mg::Board& b, const SanText& san) {
    const int us = b.side;
    const mg::Bitboard to = mg::bit(san.to);
    if (b.colour[us] & to) return 0;
    const mg::Bitboard mask = originMask(san);
    if (san.kind != mg::PAWN) {
        mg::Bitboard reach;
        switch (san.kind) {
            case mg::KNIGHT:
                reach = mg::detail::tables.knight[san.to];
                break;
            case mg::BISHOP:
                reach = mg::detail::bishopAttacks(san.to, b.occupied);
                break;
            case mg::ROOK:
                reach = mg::detail::rookAttacks(san.to, b.occupied);
                break;
            case mg::QUEEN:
                reach = mg::detail::bishopAttacks(san.to, b.occupied) |
                        mg::detail::rookAttacks(san.to, b.occupied);
                break;
            default:
                reach = mg::detail::tables.king[san.to];
                break;
        }
        return reach & b.pieces[us][san.kind] & mask;
    }

    const mg::Bitboard pawns = b.pieces[us][mg::PAWN] & mask;
    if (san.capture) {
        if (!(b.colour[us ^ 1] & to) && san.to != b.enPassant) return 0;
        return mg::detail::tables.pawn[us ^ 1][san.to] & pawns;
    }
    if (b.occupied & to) return 0;
    const int forward = us == 0 ? 8 : -8;
    const int one = san.to - forward;
    if (one < 0 || one > 63) return 0;
    if (pawns & mg::bit(one)) return mg::bit(one);
    const int two = one - forward;
    const bool fourthRank = mg::rowOf(san.to) == (us == 0 ? 3 : 4);
    if (fourthRank && !(b.occupied & mg::bit(one)) && (pawns & mg::bit(two))) return mg::bit(two);
    return 0;
}

inline mg::Move pawnMove(const mg::Board& b, const SanText& san, int from) {
    std::uint8_t type = mg::NORMAL;
    if (san.to == b.enPassant && san.capture)
        type = mg::EN_PASSANT;
    else if (san.promotion != mg::KINDS)
        type = mg::PROMOTION;
    else if (san.to - from == 16 || from - san.to == 16)
        type = mg::DOUBLE_STEP;
    return mg::Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(san.to), type,
                    static_cast<std::uint8_t>(type == mg::PROMOTION ? san.promotion : 0)};
}

// parse, written into `san` in place: the replay's resolve takes it inline.
CHESS_SAN_INLINE const char* parseInto(std::string_view text, int side, SanText& san) {
    static constexpr const char* kExpected =
        "expected SAN such as \"e4\", \"Nf3\", \"exd5\", \"e8=Q\" or \"O-O\"";
    san = SanText{mg::PAWN, -1, -1, 0, mg::KINDS, 0, false};
    // Each suffix at most once in practice; the bound keeps a long run of marks cheap.
    for (int i = 0; i < 4 && dropSuffix(&text); ++i) {
    }
    if (text.empty()) return kExpected;

    if ((text[0] == 'O' || text[0] == '0') &&
        (text == "O-O" || text == "0-0" || text == "O-O-O" || text == "0-0-0")) {
        san.kind = mg::KING;
        san.castling = text.size() == 3 ? CASTLES_KING_SIDE : CASTLES_QUEEN_SIDE;
        san.to = mg::kStandardCastling
                     .path[side == 0 ? 0 : 1]
                          [san.castling == CASTLES_KING_SIDE ? mg::KING_WING : mg::QUEEN_WING]
                     .rook;
        return nullptr;
    }

    std::size_t at = 0;
    san.kind = pieceKind(text[0]);
    if (san.kind != mg::KINDS) {
        ++at;
    } else {
        san.kind = mg::PAWN;
        // A pawn move ends in a promotion, "=Q" or "Q".
        const char last = text.back();
        if (text.size() >= 3 && !isRank(last)) {
            const bool withSign = text[text.size() - 2] == '=';
            const char letter =
                withSign && last >= 'a' && last <= 'z' ? static_cast<char>(last - 'a' + 'A') : last;
            san.promotion = pieceKind(letter);
            if (san.promotion == mg::KINDS || san.promotion == mg::KING)
                return isRank(text[text.size() - 2 - (withSign ? 1 : 0)])
                           ? "a pawn is promoted to a queen, rook, bishop or knight (Q, R, B or N)"
                           : kExpected;
            text.remove_suffix(withSign ? 2 : 1);
        }
    }

    // What is left: [file][rank][x] square, the origin's parts only on a piece move, except a
    // pawn capture's file.
    if (text.size() < at + 2) return kExpected;
    const char file = text[text.size() - 2];
    const char rank = text[text.size() - 1];
    if (!isFile(file) || !isRank(rank)) return kExpected;
    san.to = mg::squareOf(rank - '1', file - 'a');
    std::string_view origin = text.substr(at, text.size() - 2 - at);
    if (!origin.empty() && origin.back() == 'x') {
        san.capture = true;
        origin.remove_suffix(1);
    }
    if (!origin.empty() && isFile(origin[0])) {
        san.fromFile = origin[0] - 'a';
        origin.remove_prefix(1);
    }
    if (!origin.empty() && isRank(origin[0])) {
        san.fromRank = origin[0] - '1';
        origin.remove_prefix(1);
    }
    if (!origin.empty()) return kExpected;
    if (san.kind == mg::PAWN) {
        // A pawn capture names the file it comes from and nothing else; a step names nothing.
        if (san.capture != (san.fromFile >= 0) || san.fromRank >= 0) return kExpected;
    } else {
        // The capture mark is not checked on a piece move, a common slip in hand-made files.
        san.capture = false;
    }
    return nullptr;
}

// The square of the rook that castling `san` takes, on `b`.
inline int castlingRook(const mg::Board& b, const SanText& san) {
    return b.rules->path[b.side][san.castling == CASTLES_KING_SIDE ? mg::KING_WING : mg::QUEEN_WING]
        .rook;
}

}  // namespace detail

inline const char* parse(std::string_view text, int side, SanText* out) {
    SanText san;
    const char* why = detail::parseInto(text, side, san);
    if (why == nullptr) *out = san;
    return why;
}

// Whether `move` (not a castling) leaves the mover's king safe, tested without playing it: the
// king's square against the enemy pieces that remain, through the occupancy the move leaves.
// As generate, with several kings only the highest moves, and it must stay safe.
inline bool isLegal(const mg::Board& b, mg::Move move) {
    const int us = b.side;
    const mg::Bitboard kings = b.pieces[us][mg::KING];
    if (!kings) return true;
    int king = mg::msb(kings);
    if (move.from == king)
        king = move.to;
    else if (kings & mg::bit(move.from))
        return false;
    const mg::Bitboard taken =
        move.type == mg::EN_PASSANT ? mg::bit(move.to + (us == 0 ? -8 : 8)) : mg::bit(move.to);
    const mg::Bitboard occupied = (b.occupied & ~mg::bit(move.from) & ~taken) | mg::bit(move.to);
    mg::detail::ensureTables();
    return !(mg::detail::attackersOf(b, king, us ^ 1, occupied) & ~taken);
}

CHESS_SAN_INLINE int match(const mg::Board& b, const SanText& san, mg::Move* found, int room,
                           mg::Board* after) {
    using namespace detail;
    int count = 0;
    if (san.castling) {
        mg::Move moves[mg::MAX_MOVES];
        const int total = mg::generate(b, moves);
        for (int i = 0; i < total; ++i) {
            if (moves[i].type != mg::CASTLING || moves[i].to != castlingRook(b, san)) continue;
            if (count < room) found[count] = moves[i];
            if (count == 0 && after) {
                *after = b;
                after->play(moves[i]);
            }
            ++count;
        }
        return count;
    }
    if (san.kind == mg::PAWN &&
        (mg::rowOf(san.to) == lastRow(b.side)) != (san.promotion != mg::KINDS))
        return 0;
    mg::detail::ensureTables();
    for (mg::Bitboard from = origins(b, san); from;) {
        const int origin = popLsb(from);
        const mg::Move move = san.kind == mg::PAWN
                                  ? pawnMove(b, san, origin)
                                  : mg::Move{static_cast<std::uint8_t>(origin),
                                             static_cast<std::uint8_t>(san.to), mg::NORMAL, 0};
        if (!isLegal(b, move)) continue;
        if (count == 0 && after) {
            *after = b;
            after->play(move, san.kind);
        }
        if (count < room) found[count] = move;
        ++count;
    }
    return count;
}

inline Outcome resolve(const mg::Board& b, std::string_view text, mg::Move* out, mg::Board* after) {
    SanText san;
    if (detail::parseInto(text, b.side, san) != nullptr) return Outcome::MALFORMED;
    mg::Move found[2];
    const int count = match(b, san, found, 2, after);
    if (count != 1) return count == 0 ? Outcome::ILLEGAL : Outcome::AMBIGUOUS;
    *out = found[0];
    return Outcome::NONE;
}

}  // namespace chess_san
