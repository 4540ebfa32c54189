/*
 * Spells moves as SAN or UCI and explains why a SAN text does not name exactly one legal move.
 * explain parses the text and matches it against the board, then passes an empty result to
 * whyNoMatch or lists the candidates as write spells them. The tests in whyNoMatch run in a fixed
 * order, since its later messages hold only once the earlier causes are ruled out. The writers
 * fill a buffer the caller owns, which needs kSanRoom or kUciRoom bytes.
 */
#include "san.h"

#include "names.h"

namespace chess_san {

namespace mg = chess_movegen;
using namespace detail;

namespace {

std::string pieceName(int kind) {
    // Indexed by kind, so the order must follow the constants from PAWN to KING.
    static constexpr const char* kNames[mg::KINDS] = {"pawn", "knight", "bishop",
                                                      "rook", "queen",  "king"};
    return kNames[kind];
}

}  // namespace

std::string whyNoMatch(const mg::Board& b, const SanText& san) {
    const int us = b.side;
    const std::string colour = chess_names::colour(us);
    if (san.castling) {
        const bool kingSide = san.castling == CASTLES_KING_SIDE;
        const mg::CastlingPath& path = b.rules->path[us][kingSide ? mg::KING_WING : mg::QUEEN_WING];
        if (!(b.castling & path.right))
            return colour + " may no longer castle " + (kingSide ? "king" : "queen") + " side";
        if (b.occupied & path.empty)
            return "castling needs the squares between the king and the rook empty";
        if (b.inCheck()) return "the king may not castle out of check";
        return "the king may not castle through or into check";
    }
    const std::string to = chess_names::square(mg::rowOf(san.to), mg::columnOf(san.to));
    if (b.colour[us] & mg::bit(san.to)) return "a " + colour + " piece stands on " + to;
    if (san.kind == mg::PAWN) {
        const bool last = mg::rowOf(san.to) == lastRow(us);
        if (last && san.promotion == mg::KINDS)
            return "a pawn that reaches the last rank must be promoted: add \"=Q\", \"=R\", "
                   "\"=B\" or \"=N\"";
        if (!last && san.promotion != mg::KINDS)
            return "only a pawn that reaches the last rank is promoted";
        // An en passant target is empty, so it has to be excepted here.
        if (san.capture && !(b.colour[us ^ 1] & mg::bit(san.to)) && san.to != b.enPassant)
            return "there is nothing to take on " + to;
    }
    // origins reads the attack tables directly, and a caller may arrive without match having built
    // them.
    mg::detail::ensureTables();
    // origins ignores the king's safety. Since no legal move fits, a piece it still finds was
    // refused for exposing the king.
    if (origins(b, san) != 0) return "it would leave the " + colour + " king in check";
    std::string from;
    // Files and ranks count from 0: R1a3 has fromRank 0 and yields " on rank 1".
    if (san.fromFile >= 0 && san.fromRank >= 0)
        from = " on " + chess_names::square(san.fromRank, san.fromFile);
    else if (san.fromFile >= 0)
        from = std::string(" on the ") + static_cast<char>('a' + san.fromFile) + " file";
    else if (san.fromRank >= 0)
        from = " on rank " + std::to_string(san.fromRank + 1);
    return "no " + colour + " " + pieceName(san.kind) + from + " can move to " + to;
}

std::string explain(const mg::Board& b, std::string_view text) {
    SanText san;
    if (const char* why = parse(text, b.side, &san)) return why;
    constexpr int kShown = 8;
    mg::Move found[kShown];
    const int count = match(b, san, found, kShown);
    if (count == 0) return whyNoMatch(b, san);
    std::string fits = "it fits ";
    // match returns the full count even beyond the room it was given, so the loop also stops at
    // kShown; later entries were never stored.
    for (int i = 0; i < count && i < kShown; ++i) {
        if (i > 0) fits += i + 1 == count ? " and " : ", ";
        char written[kSanRoom];
        fits.append(written, write(b, found[i], written));
    }
    return fits;
}

std::size_t write(const mg::Board& b, mg::Move move, char* out) {
    const int us = b.side;
    std::size_t n = 0;
    const int kind = b.kindAt(move.from, us);
    const int fromFile = mg::columnOf(move.from);
    const int fromRank = mg::rowOf(move.from);
    if (move.type == mg::CASTLING) {
        // A castling move holds the rook's square as its target, so comparing it with the
        // king-wing rook tells the two sides apart.
        const char* text = move.to == b.rules->path[us][mg::KING_WING].rook ? "O-O" : "O-O-O";
        while (*text)
            out[n++] = *text++;
    } else if (kind == mg::PAWN) {
        // A pawn changes file only when it captures, so this also gives en passant its "x",
        // although the target square is empty.
        if (fromFile != mg::columnOf(move.to)) {
            out[n++] = static_cast<char>('a' + fromFile);
            out[n++] = 'x';
        }
        out[n++] = static_cast<char>('a' + mg::columnOf(move.to));
        out[n++] = static_cast<char>('1' + mg::rowOf(move.to));
        if (move.type == mg::PROMOTION) {
            out[n++] = '=';
            out[n++] = kLetters[move.promotion];
        }
    } else {
        out[n++] = kLetters[kind];
        // The other pieces of the kind that can legally go there decide the disambiguation.
        bool others = false;
        bool sameFile = false;
        bool sameRank = false;
        // Attacks of these kinds are symmetric, so looking out from the target finds the pieces
        // that reach it.
        for (mg::Bitboard rivals = mg::attacksFrom(kind, us, move.to, b.occupied) &
                                   b.pieces[us][kind] & ~mg::bit(move.from);
             rivals;) {
            const int rival = popLsb(rivals);
            // A rival that is pinned to its king cannot make the move and must not force a longer
            // text.
            if (!isLegal(b, mg::Move{static_cast<std::uint8_t>(rival), move.to, mg::NORMAL, 0}))
                continue;
            others = true;
            sameFile |= mg::columnOf(rival) == fromFile;
            sameRank |= mg::rowOf(rival) == fromRank;
        }
        // The file is preferred, then the rank, then both. Knights on b1 and f3 give Nbd2; rooks
        // on a1 and a5 give R1a3; a queen on a1 with others on a3 and c1 gives Qa1b2.
        if (others && (!sameFile || sameRank)) out[n++] = static_cast<char>('a' + fromFile);
        if (others && sameFile) out[n++] = static_cast<char>('1' + fromRank);
        if (b.colour[us ^ 1] & mg::bit(move.to)) out[n++] = 'x';
        out[n++] = static_cast<char>('a' + mg::columnOf(move.to));
        out[n++] = static_cast<char>('1' + mg::rowOf(move.to));
    }
    mg::Board after = b;
    after.play(move);
    // Replies are counted only when there is a check, so stalemate gets no mark.
    if (after.inCheck()) out[n++] = mg::countMoves(after) == 0 ? '#' : '+';
    out[n] = '\0';
    return n;
}

std::size_t writeUci(mg::Move move, char* out, const mg::CastlingRules* kingStep) {
    // No board is passed, so the king's row tells the side. The move is a copy, and changing its
    // target leaves the caller's move as it was.
    if (move.type == mg::CASTLING && kingStep)
        move.to = static_cast<std::uint8_t>(
            mg::castlingPathOfRook(*kingStep, mg::rowOf(move.from) < 4 ? 0 : 1, move.to).kingTo);
    std::size_t n = 0;
    out[n++] = static_cast<char>('a' + mg::columnOf(move.from));
    out[n++] = static_cast<char>('1' + mg::rowOf(move.from));
    out[n++] = static_cast<char>('a' + mg::columnOf(move.to));
    out[n++] = static_cast<char>('1' + mg::rowOf(move.to));
    if (move.type == mg::PROMOTION)
        out[n++] = static_cast<char>(kLetters[move.promotion] - 'A' + 'a');
    out[n] = '\0';
    return n;
}

}  // namespace chess_san
