#include "movegen.h"

#include <initializer_list>

namespace chess_movegen {

namespace detail {
Tables tables;
}  // namespace detail

using detail::attackersOf;
using detail::bishopAttacks;
using detail::castlingOpen;
using detail::castlingTargets;
using detail::enPassantFrom;
using detail::ensureTables;
using detail::Magic;
using detail::popLsb;
using detail::rookAttacks;
using detail::several;
using detail::Tables;
using detail::tables;

namespace {

constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = FILE_A << 7;
constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard RANK_3 = RANK_1 << 16;
constexpr Bitboard RANK_6 = RANK_1 << 40;
constexpr Bitboard RANK_8 = RANK_1 << 56;

// ---- Attack tables ----

constexpr int kRookSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int kBishopSteps[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

inline bool onBoard(int row, int column) {
    return row >= 0 && row < 8 && column >= 0 && column < 8;
}

// Slider attacks by walking the rays: used to build the tables and to check the magics.
Bitboard slide(int square, Bitboard occupied, const int (&steps)[4][2]) {
    Bitboard attacks = 0;
    for (const auto& step : steps) {
        int row = rowOf(square) + step[0];
        int column = columnOf(square) + step[1];
        while (onBoard(row, column)) {
            const int to = squareOf(row, column);
            attacks |= bit(to);
            if (occupied & bit(to)) break;
            row += step[0];
            column += step[1];
        }
    }
    return attacks;
}

// A fixed-seed xorshift generator, so the magics, and the tables, are the same on every run.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    // Candidates with few bits set make good magics far more often.
    std::uint64_t sparse() { return next() & next() & next(); }
};

// The magics that the search below finds from its fixed seed, kept here so that building the
// tables needs no search. Each is checked as its table is filled; one that did not fit would
// be searched for again.
constexpr Bitboard kRookMagics[64] = {
    0x1080004008801020ULL, 0x0840092002C03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL,
    0x4200100420080200ULL, 0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL,
    0x0404800084400220ULL, 0x0000401000402000ULL, 0x0086001081220440ULL, 0x0408800800100280ULL,
    0x000A001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL, 0x0442000102105084ULL,
    0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021D00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000A0001768104ULL,
    0x0000800080204009ULL, 0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL,
    0x0442000A00049020ULL, 0x2100040080020080ULL, 0x0800120400900148ULL, 0x0010040A00128541ULL,
    0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL, 0x0610008410800800ULL,
    0x0400802402800800ULL, 0xC100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000A0020ULL,
    0x0004080004008080ULL, 0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL,
    0x0088403882010200ULL, 0x0820400080210100ULL, 0x0110910040A00300ULL, 0x0801100280080480ULL,
    0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL, 0x0091800041000080ULL,
    0x0000209300488001ULL, 0x04C1002414824001ULL, 0x020020000B001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084C0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};
constexpr Bitboard kBishopMagics[64] = {
    0xA010041108003100ULL, 0x006082020A002900ULL, 0x6810010619200000ULL, 0x08281A0520000408ULL,
    0x0001104001000400ULL, 0x0018901008048400ULL, 0x00040A0210245280ULL, 0x000200210808A402ULL,
    0x9140048410821200ULL, 0x0800091010820041ULL, 0x20504804832202C0ULL, 0x0100091401081000ULL,
    0x8021011140000012ULL, 0x0810020804450400ULL, 0x208B0542109008A2ULL, 0x0080084A08040204ULL,
    0x0040E2A80811244CULL, 0x2505022008008108ULL, 0x0430220100420040ULL, 0x010A040420220040ULL,
    0x1105000290400000ULL, 0x0093001200822120ULL, 0x4000A62048043004ULL, 0x280120048A015004ULL,
    0x006090002A020814ULL, 0x44042000240800D0ULL, 0x01102800040A4400ULL, 0x1004080080220040ULL,
    0x0001001011004024ULL, 0x0010044000805040ULL, 0x0914041200820100ULL, 0x0004821012821480ULL,
    0x0024040500C05021ULL, 0x0088611002080200ULL, 0x0116080A00040020ULL, 0x4000020080080080ULL,
    0x2450450140840040ULL, 0x0000880201484100ULL, 0x0222020404020092ULL, 0x8081110600002E00ULL,
    0x2842101105000801ULL, 0x1100809008001025ULL, 0x00020202221C0400ULL, 0x0422014022009020ULL,
    0x0210046102100C00ULL, 0xC004008082029102ULL, 0x00AA461801101200ULL, 0x0404080080201108ULL,
    0x020542108C205002ULL, 0x0410544804100100ULL, 0x0040910841100000ULL, 0x0400200042021100ULL,
    0x00004204850400C0ULL, 0x0200100410A42102ULL, 0x1040020801210102ULL, 0x0805040410420000ULL,
    0x2884804130100200ULL, 0x800C262201242000ULL, 0x1058000194108800ULL, 0x0014221054420204ULL,
    0x0104000012A02200ULL, 0x0200881003300100ULL, 0x0140400202840100ULL, 0x0402020801010201ULL,
};

void findMagics(Magic (&magics)[64], Bitboard* storage, const int (&steps)[4][2],
                const Bitboard (&known)[64], Random& random) {
    static Bitboard occupancies[4096];
    static Bitboard reference[4096];
    static unsigned epoch[4096];
    for (unsigned& e : epoch)
        e = 0;
    unsigned attempt = 0;
    Bitboard* next = storage;
    for (int square = 0; square < 64; ++square) {
        const Bitboard edges = ((RANK_1 | RANK_8) & ~(RANK_1 << (8 * rowOf(square)))) |
                               ((FILE_A | FILE_H) & ~(FILE_A << columnOf(square)));
        Magic& m = magics[square];
        m.mask = slide(square, 0, steps) & ~edges;
        m.shift = 64 - static_cast<unsigned>(popcount(m.mask));
        m.attacks = next;

        // Every subset of the mask (carry-rippler enumeration) with its true attack set.
        int size = 0;
        Bitboard subset = 0;
        do {
            occupancies[size] = subset;
            reference[size] = slide(square, subset, steps);
            ++size;
            subset = (subset - m.mask) & m.mask;
        } while (subset != 0);

        Bitboard candidate = known[square];
        for (;;) {
            m.magic = candidate;
            ++attempt;
            bool fits = true;
            for (int i = 0; i < size && fits; ++i) {
                const unsigned index = m.index(occupancies[i]);
                if (epoch[index] != attempt) {
                    epoch[index] = attempt;
                    next[index] = reference[i];
                } else if (next[index] != reference[i]) {
                    fits = false;
                }
            }
            if (fits) break;
            do {
                candidate = random.sparse();
            } while (popcount((m.mask * candidate) >> 56) < 6);
        }
        next += size;
    }
}

void buildTables() {
    Tables& t = tables;
    constexpr int kKnightSteps[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                        {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    constexpr int kKingSteps[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                      {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (int square = 0; square < 64; ++square) {
        const int row = rowOf(square);
        const int column = columnOf(square);
        for (const auto& step : kKnightSteps)
            if (onBoard(row + step[0], column + step[1]))
                t.knight[square] |= bit(squareOf(row + step[0], column + step[1]));
        for (const auto& step : kKingSteps)
            if (onBoard(row + step[0], column + step[1]))
                t.king[square] |= bit(squareOf(row + step[0], column + step[1]));
        for (int side = 0; side < 2; ++side) {
            const int ahead = row + (side == 0 ? 1 : -1);
            for (int dColumn : {-1, 1})
                if (onBoard(ahead, column + dColumn))
                    t.pawn[side][square] |= bit(squareOf(ahead, column + dColumn));
        }
    }

    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            if (a == b) continue;
            const bool straight = (slide(a, 0, kRookSteps) & bit(b)) != 0;
            if (!straight && !(slide(a, 0, kBishopSteps) & bit(b))) continue;
            const auto& rays = straight ? kRookSteps : kBishopSteps;
            t.between[a][b] = slide(a, bit(b), rays) & slide(b, bit(a), rays);
            t.line[a][b] = (slide(a, 0, rays) & slide(b, 0, rays)) | bit(a) | bit(b);
        }
    }

    Random random;
    findMagics(t.rook, t.rookAttacks, kRookSteps, kRookMagics, random);
    findMagics(t.bishop, t.bishopAttacks, kBishopSteps, kBishopMagics, random);
}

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
        // from a slider that checks it. Castling joins them, in the order of destinations.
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

// Builds the tables on first use: every entry point of this file that reads them calls it, so
// that a program that never asks for legal play never pays for them.
void ensureTables() {
    static const bool built = (buildTables(), true);
    (void)built;
}

Bitboard castlingTargetsCall(const Board& b, int king) {
    return castlingTargets(b, king);
}

// The pawns that may take en passant, for the king on `king` (-1: none) and its checkers. The
// capture empties two squares of a line at once, so each one is tried on the board it leaves,
// which also finds the rank that the two pawns leaving would uncover. In double check only the
// king moves.
Bitboard enPassantFrom(const Board& b, int king, Bitboard checkers) {
    if (b.enPassant < 0 || several(checkers)) return 0;
    const int us = b.side;
    const int them = us ^ 1;
    const int to = b.enPassant;
    const int taken = to - (us == 0 ? 8 : -8);
    const Bitboard* enemy = b.pieces[them];
    Bitboard capturers = 0;
    for (Bitboard from = tables.pawn[them][to] & b.pieces[us][PAWN]; from;) {
        const int origin = popLsb(from);
        if (king >= 0) {
            const Bitboard after = (b.occupied ^ bit(origin) ^ bit(taken)) | bit(to);
            if ((rookAttacks(king, after) & (enemy[ROOK] | enemy[QUEEN])) |
                (bishopAttacks(king, after) & (enemy[BISHOP] | enemy[QUEEN])) |
                (tables.knight[king] & enemy[KNIGHT]) |
                (tables.pawn[us][king] & enemy[PAWN] & ~bit(taken)) |
                (tables.king[king] & enemy[KING]))
                continue;
        }
        capturers |= bit(origin);
    }
    return capturers;
}

}  // namespace detail

// ---- Board ----

void Board::load(const char (&letters)[8][8], int sideToMove, unsigned rights,
                 int enPassantSquare) {
    std::uint64_t key = 0;
    loadPieces(letters, this, &key);
    settle(sideToMove, rights, enPassantSquare);
}

void Board::settle(int sideToMove, unsigned rights, int enPassantSquare) {
    occupied = colour[0] | colour[1];
    side = sideToMove == 0 ? 0 : 1;

    // A right counts while its king and rook stand on their squares.
    constexpr const CastlingPath(&white)[WINGS] = kStandardCastling.path[0];
    constexpr const CastlingPath(&black)[WINGS] = kStandardCastling.path[1];
    const auto standing = [&](int owner, const CastlingPath& path) {
        return (pieces[owner][KING] & bit(path.king)) && (pieces[owner][ROOK] & bit(path.rook))
                   ? path.right
                   : 0u;
    };
    castling = rights & (standing(0, white[KING_WING]) | standing(0, white[QUEEN_WING]) |
                         standing(1, black[KING_WING]) | standing(1, black[QUEEN_WING]));

    enPassant = -1;
    if (enPassantSquare >= 0 && enPassantSquare < 64) {
        // White to move captures onto rank 6 a black pawn that stepped from rank 7 to rank 5.
        const int targetRow = side == 0 ? 5 : 2;
        const int step = side == 0 ? 8 : -8;
        const int passed = enPassantSquare - step;
        const int origin = enPassantSquare + step;
        if (rowOf(enPassantSquare) == targetRow && !(occupied & bit(enPassantSquare)) &&
            !(occupied & bit(origin)) && (pieces[side ^ 1][PAWN] & bit(passed)))
            enPassant = enPassantSquare;
    }
}

int Board::kindAt(int square, int colourOf) const {
    const Bitboard b = bit(square);
    if (!(colour[colourOf] & b)) return KINDS;
    for (int kind = PAWN; kind < KINDS; ++kind)
        if (pieces[colourOf][kind] & b) return kind;
    return KINDS;
}

void Board::play(Move move) {
    const int us = side;
    const int them = us ^ 1;
    const int from = move.from;
    const int to = move.to;
    const Bitboard fromTo = bit(from) | bit(to);
    const int kind = kindAt(from, us);

    if (colour[them] & bit(to)) {
        const int taken = kindAt(to, them);
        pieces[them][taken] ^= bit(to);
        colour[them] ^= bit(to);
    }
    pieces[us][kind] ^= fromTo;
    colour[us] ^= fromTo;

    switch (move.type) {
        case EN_PASSANT: {
            const Bitboard taken = bit(to ^ 8);  // the square beside the origin, same file
            pieces[them][PAWN] ^= taken;
            colour[them] ^= taken;
            break;
        }
        case CASTLING: {
            const CastlingPath& path = castlingPathTo(us, to);
            const Bitboard rook = bit(path.rook) | bit(path.rookTo);
            pieces[us][ROOK] ^= rook;
            colour[us] ^= rook;
            break;
        }
        case PROMOTION:
            pieces[us][PAWN] ^= bit(to);
            pieces[us][move.promotion] ^= bit(to);
            break;
        default:
            break;
    }
    occupied = colour[0] | colour[1];
    castling &= kStandardCastling.kept[from] & kStandardCastling.kept[to];
    enPassant = move.type == DOUBLE_STEP ? (from + to) / 2 : -1;
    side = them;
}

bool Board::attacked(int square, int by) const {
    ensureTables();
    return attackersOf(*this, square, by, occupied) != 0;
}

bool Board::inCheck() const {
    ensureTables();
    const Bitboard kings = pieces[side][KING];
    return kings && attacked(msb(kings), side ^ 1);
}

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

Bitboard enPassantCapturers(const Board& board) {
    ensureTables();
    if (board.enPassant < 0) return 0;
    const Bitboard kings = board.pieces[board.side][KING];
    if (!kings) return enPassantFrom(board, -1, 0);
    const int king = msb(kings);
    return enPassantFrom(board, king, attackersOf(board, king, board.side ^ 1, board.occupied));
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
    const CastlingPath* paths = kStandardCastling.path[us];
    if (b.colour[us] & toBit) {
        // Only the king onto its own rook, as books and Chess960 programs write castling.
        if (from != king || promotion != KINDS) return false;
        for (int wing = 0; wing < WINGS; ++wing)
            if (to == paths[wing].rook && !attackersOf(b, king, them, b.occupied) &&
                castlingOpen(b, paths[wing], king)) {
                *move = Move{static_cast<std::uint8_t>(from),
                             static_cast<std::uint8_t>(paths[wing].kingTo), CASTLING, 0};
                return true;
            }
        return false;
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
            if ((to == paths[KING_WING].kingTo || to == paths[QUEEN_WING].kingTo) &&
                !(tables.king[from] & toBit)) {
                if (attackersOf(b, king, them, b.occupied) || !(castlingTargets(b, king) & toBit))
                    return false;
                *move = Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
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

Bitboard attacksFrom(int kind, int colourOf, int square, Bitboard occupied) {
    ensureTables();
    switch (kind) {
        case PAWN:
            return tables.pawn[colourOf][square];
        case KNIGHT:
            return tables.knight[square];
        case BISHOP:
            return bishopAttacks(square, occupied);
        case ROOK:
            return rookAttacks(square, occupied);
        case QUEEN:
            return bishopAttacks(square, occupied) | rookAttacks(square, occupied);
        case KING:
            return tables.king[square];
        default:
            return 0;
    }
}

std::uint64_t perft(const Board& board, int depth) {
    ensureTables();
    if (depth <= 0) return 1;
    return perftFrom(board, depth);
}

}  // namespace chess_movegen
