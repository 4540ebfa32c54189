// The engine's internal move generator: legal move generation with check and pin masks, the
// test of one move, and perft, all on a Board (position_state.h) that the game keeps in step
// with its letters. Not part of the public interface.
//
// The calls that matter: generate lists a position's legal moves, sorted by origin (see
// there); findLegal tests one move and fills in its type; anyLegalMove and countMoves answer
// without listing; Board::play makes a move on a copy; Board::inCheck and Board::attacked test
// squares.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "attacks.h"
#include "position_state.h"

namespace chess_movegen {

// Writes the legal moves of the side to move to `moves` (room for MAX_MOVES) and returns
// their number, sorted by origin square, then by destination, promotions as queen, rook,
// bishop, knight. When the side to move has several kings, the one on the highest square is
// the one that must not be left in check, and the only one that moves; with none, every
// pseudo-legal move is legal.
int generate(const Board& board, Move* moves);
namespace detail {

// Whether the castling of `path` is open to the side to move, whose king stands on `king` and
// is not in check: the right, the rook on its square, the squares between empty, and none the
// king crosses or lands on attacked.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline bool
castlingOpen(const Board& b, const CastlingPath& path, int king) {
    if (king != path.king || !(b.castling & path.right) ||
        !(b.pieces[b.side][ROOK] & bit(path.rook)) || (b.occupied & path.empty))
        return false;
    for (Bitboard safe = path.safe; safe; safe &= safe - 1)
        if (attackersOf(b, lsb(safe), b.side ^ 1, b.occupied)) return false;
    return true;
}
// castlingTargets for one side of standard chess, whose table rows the compiler then knows.
template <int Side>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Bitboard
castlingTargetsOf(const Board& b, int king) {
    constexpr CastlingPath kingWing = kStandardCastling.path[Side][KING_WING];
    constexpr CastlingPath queenWing = kStandardCastling.path[Side][QUEEN_WING];
    if (!(b.castling & (kingWing.right | queenWing.right))) return 0;
    return (castlingOpen(b, kingWing, king) ? bit(kingWing.rook) : 0) |
           (castlingOpen(b, queenWing, king) ? bit(queenWing.rook) : 0);
}
// castlingTargets where the kings or rooks start elsewhere (Chess960).
Bitboard castlingTargetsOfAnyRules(const Board& b, int king);
// The castlings open to the side to move, whose king stands on `king` and is not in check, as
// the squares of their rooks: a castling is the king moving onto its own rook, which no other
// move of the king can do.
#if defined(__GNUC__)
[[gnu::always_inline]]  // perft reaches it at nearly every node of a position with rights
#endif
inline Bitboard
castlingTargets(const Board& b, int king) {
    if (b.rules != &kStandardCastling) return castlingTargetsOfAnyRules(b, king);
    return b.side == 0 ? castlingTargetsOf<0>(b, king) : castlingTargetsOf<1>(b, king);
}

// castlingTargets, not inlined: for legal play, where castling is rare and the callers small.
Bitboard castlingTargetsCall(const Board& b, int king);

}  // namespace detail

// What legality asks of every move of a position, worked out once: the king that must not be
// left in check (-1: none), the pieces checking it, the pieces pinned to it, the squares a
// piece other than the king must land on (none in double check), and the pawns that may take
// en passant.
struct Legality {
    int king;
    Bitboard checkers;
    Bitboard pinned;
    Bitboard target;
    Bitboard enPassantFrom;
};

inline  // The king, checkers, pins and check mask of the position.
    Legality
    legality(const Board& b) {
    detail::ensureTables();
    const int us = b.side;
    const int them = us ^ 1;
    const Bitboard ours = b.colour[us];
    const Bitboard kings = b.pieces[us][KING];
    Legality l{kings ? msb(kings) : -1, 0, 0, ~ours, 0};
    if (l.king >= 0) {
        const Bitboard* enemy = b.pieces[them];
        // The sliders that see the king through our pieces: each checks it with nothing
        // between, or pins the one piece of ours between.
        l.checkers = (detail::tables.pawn[us][l.king] & enemy[PAWN]) |
                     (detail::tables.knight[l.king] & enemy[KNIGHT]) |
                     (detail::tables.king[l.king] & enemy[KING]);
        Bitboard snipers =
            (detail::rookAttacks(l.king, b.colour[them]) & (enemy[ROOK] | enemy[QUEEN])) |
            (detail::bishopAttacks(l.king, b.colour[them]) & (enemy[BISHOP] | enemy[QUEEN]));
        while (snipers) {
            const int sniper = detail::popLsb(snipers);
            const Bitboard between = detail::tables.between[l.king][sniper] & b.occupied;
            if (!between)
                l.checkers |= bit(sniper);
            else if (!detail::several(between) && (between & ours))
                l.pinned |= between;
        }
        if (detail::several(l.checkers))
            l.target = 0;
        else if (l.checkers)
            l.target = detail::tables.between[l.king][lsb(l.checkers)] | l.checkers;
    }
    l.enPassantFrom = b.enPassant >= 0 ? detail::enPassantFrom(b, l.king, l.checkers) : 0;
    return l;
}

// The legal destinations of the side to move's piece of kind `kind` on `from`.
inline Bitboard legalTargets(const Board& b, const Legality& l, int from, int kind) {
    const int us = b.side;
    const Bitboard fromBit = bit(from);
    Bitboard to = 0;
    switch (kind) {
        case PAWN: {
            const int forward = us == 0 ? 8 : -8;
            const int one = from + forward;
            if (one >= 0 && one < 64 && !(b.occupied & bit(one))) {
                to = bit(one);
                const Bitboard startRank = us == 0 ? detail::kRank1 << 8 : detail::kRank1 << 48;
                if ((startRank & fromBit) && !(b.occupied & bit(one + forward)))
                    to |= bit(one + forward);
            }
            to |= detail::tables.pawn[us][from] & b.colour[us ^ 1];
            to &= l.target;
            if (l.pinned & fromBit) to &= detail::tables.line[l.king][from];
            // En passant was tried on the board it leaves, pins and checks included.
            if (l.enPassantFrom & fromBit) to |= bit(b.enPassant);
            return to;
        }
        case KNIGHT:
            return (l.pinned & fromBit) ? 0 : detail::tables.knight[from] & l.target;
        case BISHOP:
            to = detail::bishopAttacks(from, b.occupied);
            break;
        case ROOK:
            to = detail::rookAttacks(from, b.occupied);
            break;
        case QUEEN:
            to = detail::bishopAttacks(from, b.occupied) | detail::rookAttacks(from, b.occupied);
            break;
        case KING: {
            if (from != l.king) return 0;
            // The pawns, knights and king that cover the steps are known as a set at once. Then
            // what the enemy sliders cover, with the king lifted off the board so that it cannot
            // hide behind itself from a slider that checks it: the union of their attacks costs
            // less than asking about each step, and a slider whose lines miss every step left is
            // not looked up at all (a magic table's first entry is its empty-board lines).
            to = detail::tables.king[from] & ~b.colour[us] & ~detail::leaperAttacks(b, us ^ 1);
            if (to) {
                const Bitboard withoutKing = b.occupied ^ fromBit;
                const Bitboard* enemy = b.pieces[us ^ 1];
                Bitboard covered = 0;
                for (Bitboard s = enemy[BISHOP] | enemy[QUEEN]; s; s &= s - 1) {
                    const detail::Magic& m = detail::tables.bishop[lsb(s)];
                    if (m.attacks[0] & to) covered |= m.attacks[m.index(withoutKing)];
                }
                for (Bitboard s = enemy[ROOK] | enemy[QUEEN]; s; s &= s - 1) {
                    const detail::Magic& m = detail::tables.rook[lsb(s)];
                    if (m.attacks[0] & to) covered |= m.attacks[m.index(withoutKing)];
                }
                to &= ~covered;
            }
            const unsigned rights =
                us == 0 ? WHITE_KING_SIDE | WHITE_QUEEN_SIDE : BLACK_KING_SIDE | BLACK_QUEEN_SIDE;
            return (l.checkers || !(b.castling & rights))
                       ? to
                       : to | detail::castlingTargetsCall(b, from);
        }
        default:
            return 0;
    }
    to &= l.target;
    return (l.pinned & fromBit) ? to & detail::tables.line[l.king][from] : to;
}

// The legal destinations of every piece of the side to move, as a set written to
// targets[square] for each square the side to move holds (the other entries are not written).
// The targets are worked out kind by kind, pawn steps as whole sets; en passant is among a
// pawn's targets only when it is legal, and a king's two-file step is its castling.
inline void legalTargetsByOrigin(const Board& board, const Legality& l, Bitboard* targets) {
    const int us = board.side;
    const Bitboard* mine = board.pieces[us];
    const Bitboard occupied = board.occupied;

    for (Bitboard b = mine[KNIGHT]; b; b &= b - 1) {
        const int from = lsb(b);
        targets[from] = detail::tables.knight[from] & l.target;
    }
    for (Bitboard b = mine[BISHOP]; b; b &= b - 1) {
        const int from = lsb(b);
        targets[from] = detail::bishopAttacks(from, occupied) & l.target;
    }
    for (Bitboard b = mine[ROOK]; b; b &= b - 1) {
        const int from = lsb(b);
        targets[from] = detail::rookAttacks(from, occupied) & l.target;
    }
    for (Bitboard b = mine[QUEEN]; b; b &= b - 1) {
        const int from = lsb(b);
        targets[from] =
            (detail::bishopAttacks(from, occupied) | detail::rookAttacks(from, occupied)) &
            l.target;
    }

    // Pawn steps as sets, each kept on the square of the pawn that makes it.
    const Bitboard pawns = mine[PAWN];
    const Bitboard empty = ~occupied;
    const Bitboard third = us == 0 ? detail::kRank1 << 16 : detail::kRank1 << 40;
    const Bitboard one = (us == 0 ? pawns << 8 : pawns >> 8) & empty;
    const Bitboard two = (us == 0 ? (one & third) << 8 : (one & third) >> 8) & empty & l.target;
    const Bitboard oneFrom = us == 0 ? (one & l.target) >> 8 : (one & l.target) << 8;
    const Bitboard twoFrom = us == 0 ? two >> 16 : two << 16;
    const Bitboard captured = board.colour[us ^ 1] & l.target;
    for (Bitboard b = pawns; b; b &= b - 1) {
        const int from = lsb(b);
        const Bitboard fromBit = bit(from);
        const Bitboard steps = us == 0 ? ((oneFrom & fromBit) << 8) | ((twoFrom & fromBit) << 16)
                                       : ((oneFrom & fromBit) >> 8) | ((twoFrom & fromBit) >> 16);
        targets[from] = steps | (detail::tables.pawn[us][from] & captured);
    }

    // Pinned pieces keep to the line through the king (a pinned knight has none); en passant
    // was tried on the board it leaves, pins and checks included.
    for (Bitboard b = l.pinned; b; b &= b - 1) {
        const int from = lsb(b);
        targets[from] &= (mine[KNIGHT] & bit(from)) ? 0 : detail::tables.line[l.king][from];
    }
    for (Bitboard b = l.enPassantFrom; b; b &= b - 1)
        targets[lsb(b)] |= bit(board.enPassant);

    // Only the king that must not be left in check moves.
    for (Bitboard b = mine[KING]; b; b &= b - 1)
        targets[lsb(b)] = 0;
    if (l.king >= 0) targets[l.king] = legalTargets(board, l, l.king, KING);
}

// Calls emit(from, to, type, promotion) for every legal move, in generate's order (promotion is
// the Kind a pawn becomes, KINDS for other moves), and gives back the emitter: the targets of
// legalTargetsByOrigin, listed origin by origin.
template <typename Emit>
Emit forEachLegalMove(const Board& board, Emit emit) {
    constexpr Bitboard kLastRanks = 0xFF000000000000FFULL;
    const Legality l = legality(board);
    const int us = board.side;
    const Bitboard* mine = board.pieces[us];
    // Written for every square of the side to move, and read only there.
    Bitboard targets[64];
    legalTargetsByOrigin(board, l, targets);

    const Bitboard pawns = mine[PAWN];
    const Bitboard special = pawns | mine[KING];
    for (Bitboard origins = board.colour[us]; origins; origins &= origins - 1) {
        const int from = lsb(origins);
        Bitboard to = targets[from];
        if (!(special & bit(from))) {
            for (; to; to &= to - 1)
                emit(from, lsb(to), NORMAL, KINDS);
        } else if (pawns & bit(from)) {
            for (; to; to &= to - 1) {
                const int square = lsb(to);
                if (bit(square) & kLastRanks) {
                    for (const int becomes : {QUEEN, ROOK, BISHOP, KNIGHT})
                        emit(from, square, PROMOTION, becomes);
                } else {
                    emit(from, square,
                         square == board.enPassant                      ? EN_PASSANT
                         : (square - from == 16 || from - square == 16) ? DOUBLE_STEP
                                                                        : NORMAL,
                         KINDS);
                }
            }
        } else {
            // Only castling takes the king onto a square of its own side: its rook's.
            for (; to; to &= to - 1) {
                const int square = lsb(to);
                emit(from, square, (board.colour[us] & bit(square)) ? CASTLING : NORMAL, KINDS);
            }
        }
    }
    return emit;
}

// The number of legal moves, without listing them.
int countMoves(const Board& board);
// Whether the side to move has a legal move: stops at the first.
bool anyLegalMove(const Board& board);
// The legal move from `from` to `to` that generate would list, with its type filled in:
// `promotion` is the Kind a pawn becomes when it reaches the last rank, KINDS for any other
// move. False when there is none. Both squares lie in 0..63.
bool findLegal(const Board& board, int from, int to, int promotion, Move* move);
// The number of leaf nodes of the legal move tree `depth` plies deep (1 for depth 0).
std::uint64_t perft(const Board& board, int depth);

}  // namespace chess_movegen
