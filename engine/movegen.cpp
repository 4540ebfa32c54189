#include "movegen.h"

#include <initializer_list>

namespace chess_movegen {

using detail::attackersOf;
using detail::bishopAttacks;
using detail::castlingOpen;
using detail::castlingTargets;
using detail::enPassantFrom;
using detail::ensureTables;
using detail::popLsb;
using detail::rookAttacks;
using detail::several;
using detail::tables;

namespace {

constexpr Bitboard RANK_3 = RANK_1 << 16;
constexpr Bitboard RANK_6 = RANK_1 << 40;

// ---- Legal moves ----

// What the generator does with the moves it finds: writes them, or only counts them (perft's
// last ply needs the count alone, which popcounts of whole target sets give without listing a
// move).
enum Mode { LIST, COUNT };

template <Mode M>
struct Sink {
    Move* moves;
    int count = 0;

    void add(int from, int to, MoveType type) {
        if (M == LIST)
            moves[count] =
                Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), type, 0};
        ++count;
    }
    void addCount(Bitboard targets) { count += popcount(targets); }
    void addAll(int from, Bitboard targets) {
        if (M != LIST) return addCount(targets);
        while (targets)
            add(from, popLsb(targets), NORMAL);
    }
    void addPromotions(int from, int to) {
        if (M != LIST) {
            count += 4;
            return;
        }
        for (int kind : {QUEEN, ROOK, BISHOP, KNIGHT})
            moves[count++] = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                                  PROMOTION, static_cast<std::uint8_t>(kind)};
    }
    // Pawn moves given as a set of destinations and the step that leads there; a destination
    // on the en-passant target is the capture en passant.
    void addPawnSet(Bitboard targets, int step, MoveType type, int enPassant) {
        const Bitboard promoting = targets & (RANK_1 | RANK_8);
        targets &= ~promoting;
        if (M != LIST) {
            addCount(targets);
            count += 4 * popcount(promoting);
            return;
        }
        while (targets) {
            const int to = popLsb(targets);
            add(to - step, to, to == enPassant ? EN_PASSANT : type);
        }
        for (Bitboard p = promoting; p;) {
            const int to = popLsb(p);
            addPromotions(to - step, to);
        }
    }
    // The moves of one pawn, in the order of their destinations.
    void addPawnMoves(int from, Bitboard targets, int enPassant) {
        if (M != LIST) {
            addCount(targets & ~(RANK_1 | RANK_8));
            count += 4 * popcount(targets & (RANK_1 | RANK_8));
            return;
        }
        while (targets) {
            const int to = popLsb(targets);
            if (bit(to) & (RANK_1 | RANK_8))
                addPromotions(from, to);
            else
                add(from, to,
                    to == enPassant                        ? EN_PASSANT
                    : (to - from == 16 || from - to == 16) ? DOUBLE_STEP
                                                           : NORMAL);
        }
    }
};

// Perft's generator: moves by whole target sets, in no order that matters. generate and legal
// play list them by origin with forEachLegalMove, on the same rules.
template <Mode M>
int generateMoves(const Board& b, Move* moves) {
    Sink<M> sink{moves};
    const int us = b.side;
    const int them = us ^ 1;
    const Bitboard ours = b.colour[us];
    const Bitboard theirs = b.colour[them];
    const Bitboard occupied = b.occupied;
    const Bitboard* mine = b.pieces[us];
    const Bitboard* enemy = b.pieces[them];

    const Bitboard kings = mine[KING];
    const int king = kings ? msb(kings) : -1;
    Bitboard target = ~ours;  // where a move must land: anywhere but our own pieces, or the check
    Bitboard pinned = 0;
    Bitboard checkers = 0;

    if (king >= 0) {
        checkers = attackersOf(b, king, them, occupied);

        // A piece of ours is pinned when it is the only piece between the king and an enemy
        // slider that sees the king through our pieces.
        Bitboard snipers = (rookAttacks(king, theirs) & (enemy[ROOK] | enemy[QUEEN])) |
                           (bishopAttacks(king, theirs) & (enemy[BISHOP] | enemy[QUEEN]));
        while (snipers) {
            const Bitboard between = tables.between[king][popLsb(snipers)] & occupied;
            if (between && !several(between) && (between & ours)) pinned |= between;
        }

        // King steps: the king itself is lifted off the board, so it cannot hide behind itself
        // from a slider that checks it. Castling joins them, each as its rook's square.
        const Bitboard withoutKing = occupied ^ bit(king);
        Bitboard steps = 0;
        for (Bitboard candidates = tables.king[king] & ~ours; candidates;) {
            const int to = popLsb(candidates);
            if (!attackersOf(b, to, them, withoutKing)) steps |= bit(to);
        }
        const unsigned rights =
            us == 0 ? WHITE_KING_SIDE | WHITE_QUEEN_SIDE : BLACK_KING_SIDE | BLACK_QUEEN_SIDE;
        const Bitboard castles =
            (checkers || !(b.castling & rights)) ? 0 : castlingTargets(b, king);
        if (M == LIST) {
            for (Bitboard all = steps | castles; all;) {
                const int to = popLsb(all);
                sink.add(king, to, (castles & bit(to)) ? CASTLING : NORMAL);
            }
        } else {
            sink.addCount(steps | castles);
        }
        if (several(checkers)) return sink.count;  // only the king can meet a double check
        if (checkers) target = tables.between[king][lsb(checkers)] | checkers;
    }

    // Knights: a pinned knight never moves.
    for (Bitboard knights = mine[KNIGHT] & ~pinned; knights;) {
        const int from = popLsb(knights);
        sink.addAll(from, tables.knight[from] & target);
    }
    // Sliders: a pinned one keeps to the line through the king.
    const auto slide = [&](Bitboard sliders, bool diagonal, bool straight) {
        while (sliders) {
            const int from = popLsb(sliders);
            Bitboard to = ((diagonal ? bishopAttacks(from, occupied) : 0) |
                           (straight ? rookAttacks(from, occupied) : 0)) &
                          target;
            if (pinned & bit(from)) to &= tables.line[king][from];
            sink.addAll(from, to);
        }
    };
    slide(mine[BISHOP], true, false);
    slide(mine[ROOK], false, true);
    slide(mine[QUEEN], true, true);

    // Pawns that are not pinned, as whole sets, each set one step: for one origin the steps
    // come in the order of their destinations. A capture en passant joins the captures.
    const int ep = b.enPassant;
    const Bitboard epBit = ep >= 0 ? bit(ep) : 0;
    const Bitboard epFrom = ep >= 0 ? enPassantFrom(b, king, checkers) : 0;
    const Bitboard empty = ~occupied;
    const Bitboard pawns = mine[PAWN] & ~pinned;
    const Bitboard captured = theirs & target;
    const Bitboard takesEp = epFrom & ~pinned;
    if (us == 0) {
        const Bitboard single = (pawns << 8) & empty;
        sink.addPawnSet(
            (((pawns & ~FILE_A) << 7) & captured) | (((takesEp & ~FILE_A) << 7) & epBit), 7, NORMAL,
            ep);
        sink.addPawnSet(single & target, 8, NORMAL, -1);
        sink.addPawnSet(
            (((pawns & ~FILE_H) << 9) & captured) | (((takesEp & ~FILE_H) << 9) & epBit), 9, NORMAL,
            ep);
        sink.addPawnSet(((single & RANK_3) << 8) & empty & target, 16, DOUBLE_STEP, -1);
    } else {
        const Bitboard single = (pawns >> 8) & empty;
        sink.addPawnSet(((single & RANK_6) >> 8) & empty & target, -16, DOUBLE_STEP, -1);
        sink.addPawnSet(
            (((pawns & ~FILE_A) >> 9) & captured) | (((takesEp & ~FILE_A) >> 9) & epBit), -9,
            NORMAL, ep);
        sink.addPawnSet(single & target, -8, NORMAL, -1);
        sink.addPawnSet(
            (((pawns & ~FILE_H) >> 7) & captured) | (((takesEp & ~FILE_H) >> 7) & epBit), -7,
            NORMAL, ep);
    }
    // Pinned pawns, one at a time, along their pin line. In check only en passant can be left
    // to them: the pin line and the checking line share only the king's square.
    const int forward = us == 0 ? 8 : -8;
    const Bitboard startRank = us == 0 ? RANK_1 << 8 : RANK_1 << 48;
    for (Bitboard p = mine[PAWN] & pinned; p;) {
        const int from = popLsb(p);
        const Bitboard allowed = tables.line[king][from] & target;
        Bitboard to = 0;
        const int one = from + forward;
        if (one >= 0 && one < 64 && (empty & bit(one))) {
            to |= allowed & bit(one);
            if (startRank & bit(from)) to |= empty & allowed & bit(one + forward);
        }
        to |= tables.pawn[us][from] & theirs & allowed;
        if (epFrom & bit(from)) to |= epBit;
        sink.addPawnMoves(from, to, ep);
    }
    return sink.count;
}

std::uint64_t perftFrom(const Board& b, int depth) {
    if (depth == 1) return static_cast<std::uint64_t>(generateMoves<COUNT>(b, nullptr));
    Move moves[MAX_MOVES];
    const int count = generateMoves<LIST>(b, moves);
    std::uint64_t nodes = 0;
    for (int i = 0; i < count; ++i) {
        Board child = b;
        child.play(moves[i]);
        nodes += perftFrom(child, depth - 1);
    }
    return nodes;
}

}  // namespace

namespace detail {

Bitboard castlingTargetsCall(const Board& b, int king) {
    return castlingTargets(b, king);
}

// In Chess960 the castling rook may stand between an enemy piece and a square the king crosses
// or lands on, and it leaves: the squares are tested with the rook lifted off the board, the
// king's destination too when the king does not move.
Bitboard castlingTargetsOfAnyRules(const Board& b, int king) {
    Bitboard rooks = 0;
    for (const CastlingPath& path : b.rules->path[b.side]) {
        if (king != path.king || !(b.castling & path.right) ||
            !(b.pieces[b.side][ROOK] & bit(path.rook)) || (b.occupied & path.empty))
            continue;
        const Bitboard occupied = b.occupied ^ bit(path.rook);
        bool safe = true;
        for (Bitboard s = path.safe | bit(path.kingTo); s && safe; s &= s - 1)
            safe = !attackersOf(b, lsb(s), b.side ^ 1, occupied);
        if (safe) rooks |= bit(path.rook);
    }
    return rooks;
}

}  // namespace detail

int generate(const Board& board, Move* moves) {
    int count = 0;
    forEachLegalMove(board, [moves, &count](int from, int to, MoveType type, int promotion) {
        moves[count++] = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), type,
                              static_cast<std::uint8_t>(type == PROMOTION ? promotion : 0)};
    });
    return count;
}

int countMoves(const Board& board) {
    ensureTables();
    return generateMoves<COUNT>(board, nullptr);
}

bool anyLegalMove(const Board& board) {
    ensureTables();
    // A king step needs neither the pins nor the checks, and one is found after a test or two
    // in most positions, so the king goes first. Castling needs no look: it crosses a square
    // the king could step to.
    const int us = board.side;
    const Bitboard kings = board.pieces[us][KING];
    if (kings) {
        const int king = msb(kings);
        const Bitboard withoutKing = board.occupied ^ bit(king);
        const Bitboard* enemy = board.pieces[us ^ 1];
        const Bitboard diagonal = enemy[BISHOP] | enemy[QUEEN];
        const Bitboard straight = enemy[ROOK] | enemy[QUEEN];
        for (Bitboard steps = tables.king[king] & ~board.colour[us]; steps;) {
            const int square = popLsb(steps);
            if ((tables.pawn[us][square] & enemy[PAWN]) | (tables.knight[square] & enemy[KNIGHT]) |
                (tables.king[square] & enemy[KING]))
                continue;
            if (slidersOnLines(tables.bishop[square], diagonal, withoutKing) ||
                slidersOnLines(tables.rook[square], straight, withoutKing))
                continue;
            return true;
        }
    }
    const Legality l = legality(board);
    if (l.enPassantFrom) return true;
    const Bitboard* mine = board.pieces[us];
    for (const int kind : {KNIGHT, QUEEN, ROOK, BISHOP, PAWN})
        for (Bitboard pieces = mine[kind]; pieces;)
            if (legalTargets(board, l, popLsb(pieces), kind)) return true;
    return false;
}

bool findLegal(const Board& b, int from, int to, int promotion, Move* move) {
    ensureTables();
    const int us = b.side;
    const int them = us ^ 1;
    const Bitboard fromBit = bit(from);
    const Bitboard toBit = bit(to);
    if (!(b.colour[us] & fromBit)) return false;
    const Bitboard kings = b.pieces[us][KING];
    const int king = kings ? msb(kings) : -1;
    const CastlingPath* paths = b.rules->path[us];
    if (b.colour[us] & toBit) {
        // Only the king onto its own rook, as books and Chess960 programs write castling.
        if (from != king || promotion != KINDS) return false;
        if (attackersOf(b, king, them, b.occupied) || !(castlingTargets(b, king) & toBit))
            return false;
        *move = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), CASTLING, 0};
        return true;
    }
    const int kind = b.kindAt(from, us);
    const bool promotes = kind == PAWN && (toBit & (RANK_1 | RANK_8));
    if (promotes ? (promotion < KNIGHT || promotion > QUEEN) : promotion != KINDS) return false;

    // The squares the piece reaches by the rules of its kind; castling and en passant are
    // settled on their own.
    Bitboard reach = 0;
    MoveType type = NORMAL;
    switch (kind) {
        case PAWN: {
            const int forward = us == 0 ? 8 : -8;
            const Bitboard startRank = us == 0 ? RANK_1 << 8 : RANK_1 << 48;
            const int one = from + forward;
            if (one >= 0 && one < 64 && !(b.occupied & bit(one))) {
                reach |= bit(one);
                if ((startRank & fromBit) && !(b.occupied & bit(one + forward))) {
                    reach |= bit(one + forward);
                    if (to == one + forward) type = DOUBLE_STEP;
                }
            }
            if (to == b.enPassant && (tables.pawn[us][from] & toBit)) {
                if (!(enPassantCapturers(b) & fromBit)) return false;
                *move = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                             EN_PASSANT, 0};
                return true;
            }
            reach |= tables.pawn[us][from] & b.colour[them];
            break;
        }
        case KNIGHT:
            reach = tables.knight[from];
            break;
        case BISHOP:
            reach = bishopAttacks(from, b.occupied);
            break;
        case ROOK:
            reach = rookAttacks(from, b.occupied);
            break;
        case QUEEN:
            reach = bishopAttacks(from, b.occupied) | rookAttacks(from, b.occupied);
            break;
        default:  // KING: only the one that must not be left in check moves
            if (from != king) return false;
            // Castling named by the king's destination, where no step of the king goes there.
            for (int wing = 0; wing < WINGS; ++wing) {
                const CastlingPath& path = paths[wing];
                if (to != path.kingTo || (tables.king[from] & toBit)) continue;
                if (attackersOf(b, king, them, b.occupied) ||
                    !(castlingTargets(b, king) & bit(path.rook)))
                    return false;
                *move = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(path.rook),
                             CASTLING, 0};
                return true;
            }
            reach = tables.king[from];
            break;
    }
    if (!(reach & toBit)) return false;

    // Legal when the king is not attacked once the move is made; a piece on the destination is
    // taken, so it attacks nothing.
    if (king >= 0) {
        const int guarded = kind == KING ? to : king;
        const Bitboard after = (b.occupied ^ fromBit) | toBit;
        const Bitboard* enemy = b.pieces[them];
        Bitboard attackers = (tables.pawn[us][guarded] & enemy[PAWN]) |
                             (tables.knight[guarded] & enemy[KNIGHT]) |
                             (tables.king[guarded] & enemy[KING]);
        // A slider on the destination is taken.
        attackers |=
            slidersOnLines(tables.bishop[guarded], (enemy[BISHOP] | enemy[QUEEN]) & ~toBit, after) |
            slidersOnLines(tables.rook[guarded], (enemy[ROOK] | enemy[QUEEN]) & ~toBit, after);
        if (attackers & ~toBit) return false;
    }
    *move = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                 promotes ? PROMOTION : type, static_cast<std::uint8_t>(promotes ? promotion : 0)};
    return true;
}

std::uint64_t perft(const Board& board, int depth) {
    ensureTables();
    if (depth <= 0) return 1;
    return perftFrom(board, depth);
}

}  // namespace chess_movegen
