// The attack tables: built once, on first use, and the queries that read them without
// generating moves.
#include "attacks.h"

#include <cstdint>
#include <initializer_list>

namespace chess_movegen {

namespace detail {
// Static storage starts out as zeros, and the builder counts on it: it adds the leaper attacks
// with |= and leaves `between` and `line` untouched for squares that share no line.
Tables tables;
}  // namespace detail

using detail::attackersOf;
using detail::bishopAttacks;
using detail::enPassantFrom;
using detail::ensureTables;
using detail::Magic;
using detail::popLsb;
using detail::rookAttacks;
using detail::several;
using detail::Tables;
using detail::tables;

namespace {

// ---- Attack tables ----

constexpr int kRookSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int kBishopSteps[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// Row and column are tested apart, because a step right from the H file would otherwise land on
// the A file of the next rank.
inline bool onBoard(int row, int column) {
    return row >= 0 && row < 8 && column >= 0 && column < 8;
}

// Slider attacks by walking the rays: the masks and the lines between squares are built with it.
Bitboard slide(int square, Bitboard occupied, const int (&steps)[4][2]) {
    Bitboard attacks = 0;
    for (const auto& step : steps) {
        int row = rowOf(square) + step[0];
        int column = columnOf(square) + step[1];
        while (onBoard(row, column)) {
            const int to = squareOf(row, column);
            attacks |= bit(to);
            // The blocker's own square stays in the set whatever its colour, so the result serves
            // captures and defended pieces alike. A rook on A1 with a blocker on A3 gets A2 and A3
            // on that file.
            if (occupied & bit(to)) break;
            row += step[0];
            column += step[1];
        }
    }
    return attacks;
}

// A fixed-seed xorshift generator, so the magics, and the tables, are the same on every run.
struct Random {
    // The state must not be 0: the shifts and XORs would keep it there and each candidate would be
    // 0.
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

// Fills one slider's magic entries, square by square, and packs their attack sets one after
// another into `storage`. For each square it lists the blocker subsets with their true attack
// sets, then tries the known magic and, if that fails, random ones until no two different attack
// sets share an index.
void findMagics(Magic (&magics)[64], Bitboard* storage, const int (&steps)[4][2],
                const Bitboard (&known)[64], Random& random) {
    // 4096 is 2 to the power 12, the subsets of the largest mask: a rook in a corner has 6 + 6
    // relevant squares. Being static, these arrays stay off the stack but are shared by successive
    // calls.
    static Bitboard occupancies[4096];
    static Bitboard reference[4096];
    static unsigned epoch[4096];
    // Attempt numbers start again at 1 in each call, so marks left by an earlier call would pass
    // for current ones. 0 means not yet written.
    for (unsigned& e : epoch)
        e = 0;
    unsigned attempt = 0;
    Bitboard* next = storage;
    // Each direction's ray on the empty board, from every square: an attack set is each ray
    // cut after its nearest blocker, which is quicker than walking the squares for the
    // thousands of subsets below.
    Bitboard rays[4][64];
    bool upward[4];
    for (int d = 0; d < 4; ++d) {
        // Tells whether the ray runs towards higher square numbers. Then its nearest blocker is
        // the lowest set bit, otherwise the highest.
        upward[d] = steps[d][0] > 0 || (steps[d][0] == 0 && steps[d][1] > 0);
        for (int square = 0; square < 64; ++square) {
            Bitboard ray = 0;
            for (int row = rowOf(square) + steps[d][0], column = columnOf(square) + steps[d][1];
                 onBoard(row, column); row += steps[d][0], column += steps[d][1])
                ray |= bit(squareOf(row, column));
            rays[d][square] = ray;
        }
    }
    for (int square = 0; square < 64; ++square) {
        // A piece on the last square of a ray hides nothing behind it, so edges are left out of
        // the mask, except the rank or file the slider itself stands on. For a rook on A1 the
        // edges are rank 8 and file H, leaving A2 to A7 and B1 to G1: 12 bits, a shift of 52.
        const Bitboard edges = ((RANK_1 | RANK_8) & ~(RANK_1 << (8 * rowOf(square)))) |
                               ((FILE_A | FILE_H) & ~(FILE_A << columnOf(square)));
        Magic& m = magics[square];
        m.mask = slide(square, 0, steps) & ~edges;
        m.shift = 64 - static_cast<unsigned>(popcount(m.mask));
        m.attacks = next;

        // Every subset of the mask (carry-rippler enumeration) with its true attack set.
        int size = 0;
        // The empty subset comes first. Its index is 0 under any magic, so attacks[0] holds the
        // lines on an empty board, which slidersOnLines relies on.
        Bitboard subset = 0;
        do {
            occupancies[size] = subset;
            Bitboard attacks = 0;
            for (int d = 0; d < 4; ++d) {
                const Bitboard ray = rays[d][square];
                const Bitboard blockers = ray & subset;
                // The blocker's own ray in the same direction is what it hides, and the XOR
                // removes it. Rook on A1, blocker on A4: A2 to A8 without A5 to A8 leaves A2, A3
                // and A4. A ray with no blocker is kept whole, as there is no bit to search for.
                attacks |=
                    blockers ? ray ^ rays[d][upward[d] ? lsb(blockers) : msb(blockers)] : ray;
            }
            reference[size] = attacks;
            ++size;
            // Subtracting the mask carries through its gaps to the next subset. For mask 101 the
            // order is 000, 001, 100, 101, then 000 again, which ends the loop.
            subset = (subset - m.mask) & m.mask;
        } while (subset != 0);

        Bitboard candidate = known[square];
        for (;;) {
            m.magic = candidate;
            // A new attempt number makes the entries of the last attempt stale at once, with no
            // clearing of the table.
            ++attempt;
            bool fits = true;
            for (int i = 0; i < size && fits; ++i) {
                const unsigned index = m.index(occupancies[i]);
                // A slot first touched in this attempt is simply written. A slot already written
                // may be shared only by subsets with the same attack set; a different one rejects
                // the magic.
                if (epoch[index] != attempt) {
                    epoch[index] = attempt;
                    next[index] = reference[i];
                } else if (next[index] != reference[i]) {
                    fits = false;
                }
            }
            if (fits) break;
            // A cheap test before the costly fill: if the top byte of the product has few bits
            // set, the candidate spreads the subsets poorly.
            do {
                candidate = random.sparse();
            } while (popcount((m.mask * candidate) >> 56) < 6);
        }
        // The shift keeps as many bits as the mask has, so indexes stay below `size` and the next
        // square can start right behind.
        next += size;
    }
}

}  // namespace

// Fills the tables in place by adding bits. Go through ensureTables, which runs it once and before
// the first lookup.
void detail::buildTables() {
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
            // Side 0 moves towards higher rows. A pawn on its last rank has no row ahead, so its
            // set stays empty.
            const int ahead = row + (side == 0 ? 1 : -1);
            for (int dColumn : {-1, 1})
                if (onBoard(ahead, column + dColumn))
                    t.pawn[side][square] |= bit(squareOf(ahead, column + dColumn));
        }
    }

    // Each square's lines on the empty board, walked once.
    Bitboard straightFrom[64];
    // Kept apart from the straight lines so that the pair loop below can tell which kind of line
    // joins two squares.
    Bitboard diagonalFrom[64];
    for (int square = 0; square < 64; ++square) {
        straightFrom[square] = slide(square, 0, kRookSteps);
        diagonalFrom[square] = slide(square, 0, kBishopSteps);
    }
    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            // A square paired with itself keeps 0 in both tables.
            if (a == b) continue;
            const bool straight = (straightFrom[a] & bit(b)) != 0;
            if (!straight && !(diagonalFrom[a] & bit(b))) continue;
            const auto& rays = straight ? kRookSteps : kBishopSteps;
            const Bitboard* from = straight ? straightFrom : diagonalFrom;
            // Each slide stops at the other square, so only what lies between is in both. For A1
            // and A4 the first gives A2, A3, A4 and the second A3, A2, A1 on the file; A2 and A3
            // remain.
            t.between[a][b] = slide(a, bit(b), rays) & slide(b, bit(a), rays);
            // A slide leaves out its starting square, so the intersection lacks both `a` and `b`,
            // and they are put back. For A1 and A4 the result is the whole A file.
            t.line[a][b] = (from[a] & from[b]) | bit(a) | bit(b);
        }
    }

    Random random;
    // Both calls draw on one generator, so their order decides which candidates a search would
    // get.
    findMagics(t.rook, t.rookAttacks, kRookSteps, kRookMagics, random);
    findMagics(t.bishop, t.bishopAttacks, kBishopSteps, kBishopMagics, random);
}

namespace detail {

// The pawns that may take en passant, for the king on `king` (-1: none) and its checkers. The
// capture empties two squares of a line at once, so each one is tried on the board it leaves,
// which also finds the rank that the two pawns leaving would uncover. In double check only the
// king moves.
Bitboard enPassantFrom(const Board& b, int king, Bitboard checkers) {
    // Reads the tables without building them, so the caller must have called ensureTables.
    if (b.enPassant < 0 || several(checkers)) return 0;
    const int us = b.side;
    const int them = us ^ 1;
    const int to = b.enPassant;
    // The pawn taken stands one row behind the target, seen from the capturing side. For side 0
    // and target D6, square 43, it is 43 - 8 = 35, which is D5.
    const int taken = to - (us == 0 ? 8 : -8);
    const Bitboard* enemy = b.pieces[them];
    Bitboard capturers = 0;
    // Pawn attacks are looked up backwards: the squares an enemy pawn on the target would attack
    // are those our pawns capture from.
    for (Bitboard from = tables.pawn[them][to] & b.pieces[us][PAWN]; from;) {
        const int origin = popLsb(from);
        if (king >= 0) {
            // Both XORed squares are occupied beforehand, so the XOR clears them; the target is
            // then filled by the capturer.
            const Bitboard after = (b.occupied ^ bit(origin) ^ bit(taken)) | bit(to);
            // The enemy sets still describe the board before the capture, so the taken pawn is
            // masked out by hand. A check that it gave itself is thereby answered, while a check
            // by another piece still rules the capture out.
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

Bitboard enPassantCapturers(const Board& board) {
    ensureTables();
    if (board.enPassant < 0) return 0;
    const Bitboard kings = board.pieces[board.side][KING];
    // Without a king nothing can be left in check, so each pawn that reaches the target counts.
    if (!kings) return enPassantFrom(board, -1, 0);
    // If the side has several kings, the one on the highest square is used.
    const int king = msb(kings);
    return enPassantFrom(board, king, attackersOf(board, king, board.side ^ 1, board.occupied));
}

Bitboard attacksFrom(int kind, int colourOf, int square, Bitboard occupied) {
    // Needed before the switch, as its cases read the tables directly. `colourOf` matters only for
    // pawns and `occupied` only for sliders; an unknown kind gives the empty set.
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

}  // namespace chess_movegen
