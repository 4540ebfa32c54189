// Every query of the engine on an arbitrary board: the board accessors, the attack,
// protection and reachability scans with and without a hypothetical move, check detection,
// the path walks with any direction value, and the checkmate verdict. Beyond memory safety
// it checks what the headers promise: the shape of every attack record, the relations
// between the check queries, which walks throw and with which text, and that no query but
// isCheckMate's `finished` changes the game.
//
// Input: 64 board bytes (see squareLetter), a flags byte (bit 0: black to move, bit 1: the
// move's squares anywhere, see farSquare), the hypothetical move (piece byte, origin byte,
// destination byte), then any number of walks
// of three bytes each: origin, destination, and a selector whose low four bits pick the
// direction value (15: four more bytes give it) and whose bit 4 reads the two squares as
// row and column in -4..11 (high and low nibble minus 4) instead of on the board. The
// headers promise that scans and walks never read off the board even then; the scans of an
// off-board square find nothing.

#include <climits>
#include <cstring>

#include "fuzz_support.h"

namespace {

using fuzz::onBoard;
using Position = Chess::Position;

// The walk texts are compared with strcmp, so a message reworded in the engine, even by one
// character, fails the target until its copy here is changed too.
constexpr const char* kVerticalSameRow = "Error. Movement is vertical but row is the same";
constexpr const char* kDiagonalNotAllowed = "Error. Diagonal move not allowed";
// The one text verdict accepts from isCheckMate, and then only for a side in check.
constexpr const char* kInvalidPiece = "!!!!Should not reach here. Invalid piece";

// Changes a to z and leaves everything else, the blank included, as it is. Besides matching
// attacker letters, it lets kingQueries recognise a moving king of either colour.
char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// The scan order of a ray attacker seen from (row, column): 0 right, 1 left, 2 up, 3 down,
// 4 up-right, 5 up-left, 6 down-right, 7 down-left; -1 when pos is on no ray.
int rayIndex(int row, int column, Position pos) {
    // Seen from (3, 3), the square (5, 1) has dr 2 and dc -2: neither is zero and dr equals -dc,
    // so it lies on a diagonal, and 4 + 0 + 1 gives 5, up-left.
    const int dr = pos.row - row;
    const int dc = pos.column - column;
    if (dr == 0 && dc == 0) return -1;
    if (dr == 0) return dc > 0 ? 0 : 1;
    if (dc == 0) return dr > 0 ? 2 : 3;
    if (dr != dc && dr != -dc) return -1;
    return 4 + (dr > 0 ? 0 : 2) + (dc > 0 ? 0 : 1);
}

// The differences are made positive first, so one test covers all eight jumps: from (0, 1) to (2,
// 2) they are 2 and 1, which passes.
bool knightJump(int row, int column, Position pos) {
    const int dr = pos.row - row < 0 ? row - pos.row : pos.row - row;
    const int dc = pos.column - column < 0 ? column - pos.column : pos.column - column;
    return (dr == 1 && dc == 2) || (dr == 2 && dc == 1);
}

// Field by field: the padding of the records holds no promise.
bool isZero(const Chess::Attacker& a) {
    return a.pos.row == 0 && a.pos.column == 0 && a.dir == 0 && a.piece == '\0';
}

// Looks at the flag, the count and every array entry, so a scan that leaves an attacker behind
// while reporting none is not taken for empty.
bool isEmpty(const Chess::UnderAttack& result) {
    if (result.underAttack || result.numAttackers != 0) return false;
    for (const Chess::Attacker& a : result.attackers)
        if (!isZero(a)) return false;
    return true;
}

// Holds one record against the board the scan was meant to see. `color` is the side being
// attacked, so attackers must be of the other one. `move` must be the same pointer the scan was
// given, null included: the squares are read back through it, and another move would show
// different pieces.
void checkAttackRecord(const Game& game, const Chess::UnderAttack& result, int row, int column,
                       int color, const Chess::IntendedMove* move) {
    // Nine is the eight rays with at most one attacker each, plus a single knight entry.
    FUZZ_CHECK(result.numAttackers >= 0 && result.numAttackers <= 9, "numAttackers in 0..9");
    FUZZ_CHECK(result.underAttack == (result.numAttackers > 0),
               "underAttack == (numAttackers > 0)");
    const int filled = result.numAttackers < 0 ? 0 : result.numAttackers;
    for (int i = filled; i < 9; ++i)
        FUZZ_CHECK(isZero(result.attackers[i]), "entries beyond numAttackers are zero");
    // Starts below the lowest ray index, so that an attacker on ray 0 passes the strict comparison
    // in the loop.
    int lastRay = -1;
    for (int i = 0; i < filled; ++i) {
        const Chess::Attacker& a = result.attackers[i];
        FUZZ_CHECK(onBoard(a.pos), "attacker on the board");
        const char seen = game.getPiece_considerMove(a.pos.row, a.pos.column, move);
        FUZZ_CHECK(seen != ' ', "attacker square holds a piece");
        FUZZ_CHECK(a.piece == fold(seen), "attacker letter folded to upper case");
        // The blank has to be ruled out before this: getPieceColor gives a colour for an empty
        // square as well, so the colour alone does not prove that a piece stands there.
        FUZZ_CHECK(Chess::getPieceColor(seen) != color, "attacker of the other colour");
        if (a.dir == Chess::L_SHAPE) {
            FUZZ_CHECK(a.piece == 'N' && knightJump(row, column, a.pos), "knight entry");
            // This also limits the record to one knight entry, however many knights attack, since
            // a second one would have to stand at an earlier index. The ray checks are then
            // skipped because a knight's square is on no ray.
            FUZZ_CHECK(i == filled - 1, "the knight comes last");
            continue;
        }
        const int ray = rayIndex(row, column, a.pos);
        FUZZ_CHECK(ray >= 0, "ray attacker on a line through the square");
        // Follows the numbering of rayIndex: 0 and 1 are horizontal, 2 and 3 vertical, 4 to 7
        // diagonal.
        const Chess::Direction expected = ray < 2   ? Chess::HORIZONTAL
                                          : ray < 4 ? Chess::VERTICAL
                                                    : Chess::DIAGONAL;
        FUZZ_CHECK(a.dir == expected, "attacker direction matches its line");
        // A strict increase proves order and uniqueness together: rays 1 then 2 pass, while two
        // attackers on ray 1 fail because 1 is not greater than 1.
        FUZZ_CHECK(ray > lastRay, "at most one attacker per ray, in ray order");
        lastRay = ray;
        const int dr = sign(a.pos.row - row);
        const int dc = sign(a.pos.column - column);
        // Steps from the neighbouring square up to, but not onto, the attacker. It comes to an end
        // because the attacker is on a ray; from any other square the steps would miss it. Reading
        // with `move` lets a vacated origin open a line and a filled destination close one.
        for (int r = row + dr, c = column + dc; r != a.pos.row || c != a.pos.column;
             r += dr, c += dc)
            FUZZ_CHECK(game.getPiece_considerMove(r, c, move) == ' ',
                       "ray attacker is the first piece on its line");
    }
}

// Which walk calls throw, by the header's rules for on-board squares.
const char* expectedThrow(Position from, Position to, int direction) {
    // Only these two cases throw. A horizontal walk on one column returns false instead, and a
    // diagonal walk between squares that share no diagonal, such as (0, 0) to (1, 2), is expected
    // to return without throwing.
    if (direction == Chess::VERTICAL && from.row == to.row) return kVerticalSameRow;
    if (direction == Chess::DIAGONAL && (from.row == to.row || from.column == to.column))
        return kDiagonalNotAllowed;
    return nullptr;
}

// Puts isPathFree and canBeBlocked through the same checks, as both follow the same rules for
// throwing and for the cases that must give false. What they return for a proper line is not
// judged here.
void walks(const Game& game, Position from, Position to, int direction) {
    const char* expected = expectedThrow(from, to, direction);
    for (int which = 0; which < 2; ++which) {
        const char* thrown = nullptr;
        bool result = false;
        // Only a thrown text is caught; an exception of any other type leaves the function and is
        // not taken for a documented refusal.
        try {
            result = which == 0 ? game.isPathFree(from, to, direction)
                                : game.canBeBlocked(from, to, direction);
        } catch (const char* text) {
            thrown = text;
        }
        if (expected == nullptr) {
            FUZZ_CHECK(thrown == nullptr, "walk throws only where its rules say");
        } else {
            FUZZ_CHECK(thrown != nullptr && std::strcmp(thrown, expected) == 0,
                       "walk throws the documented text");
        }
        const bool lineKind = direction == Chess::HORIZONTAL || direction == Chess::VERTICAL ||
                              direction == Chess::DIAGONAL;
        // This covers L_SHAPE as well as numbers that name no direction at all, and expectedThrow
        // has already ruled out a throw for them.
        if (!lineKind) FUZZ_CHECK(!result, "other direction values give false");
        if (direction == Chess::HORIZONTAL && from.column == to.column)
            FUZZ_CHECK(!result, "horizontal walk on one column gives false");
    }
}

// A selector of 0x1A has low bits 10, which picks INT_MAX, and its bit 4 is set, so the same walk
// also takes its squares from wideSquare.
int directionValue(fuzz::Reader& in, uint8_t selector) {
    static constexpr int kValues[15] = {0, 1,  2,       3,       4,    -1,  -2,   5,
                                        8, 64, INT_MAX, INT_MIN, 1000, 255, -1000};
    return selector % 16 < 15 ? kValues[selector % 16] : in.int32();
}

// 0x4B gives row 0 and column 7, still on the board, while 0x00 gives (-4, -4).
Position wideSquare(uint8_t b) {
    return Position{(b >> 4) - 4, (b & 15) - 4};
}

// A square whose row (low nibble) and column (high nibble) each pick from values on the
// board, just off it and far off it up to the ends of int; 15 reads four more bytes.
Position farSquare(fuzz::Reader& in, uint8_t b) {
    // The values near 1 << 28 sit where a row times 8 leaves the range of int: 268435456 * 8 is
    // one more than INT_MAX. An index computed from such a row before its bounds are tested would
    // overflow. A byte of 0x42 gives row 7 and column 8, just past the edge.
    static constexpr int kValues[15] = {0,
                                        3,
                                        7,
                                        -1,
                                        8,
                                        16,
                                        -9,
                                        1 << 28,
                                        -(1 << 28),
                                        INT_MAX,
                                        INT_MIN,
                                        INT_MAX / 8 + 1,
                                        INT_MIN / 8 - 1,
                                        1000,
                                        -1000};
    auto value = [&in](int nibble) { return nibble < 15 ? kValues[nibble] : in.int32(); };
    // The row is read in a statement of its own, so that when both nibbles are 15 its four bytes
    // come before the column's; inside one function call the order would not be fixed.
    const int row = value(b & 15);
    return Position{row, value(b >> 4)};
}

// An off-board square of a hypothetical move changes nothing, however far off it lies: every
// attack record is the one with that square just off the board.
void farMoveScans(const Game& game, const Chess::IntendedMove& move) {
    // With both squares on the board there is nothing to replace, and the two scans would be the
    // same call.
    if (onBoard(move.from) && onBoard(move.to)) return;
    // The piece and any on-board square are kept, so a move from (1000, 3) to (4, 4) becomes one
    // from (-1, -1) to (4, 4) and still puts its piece on (4, 4) in both scans.
    Chess::IntendedMove near = move;
    if (!onBoard(near.from)) near.from = Position{-1, -1};
    if (!onBoard(near.to)) near.to = Position{-1, -1};
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            for (int side = Chess::WHITE; side <= Chess::BLACK; ++side) {
                const Chess::UnderAttack far = game.isUnderAttack(row, column, side, &move);
                const Chess::UnderAttack seen = game.isUnderAttack(row, column, side, &near);
                bool same =
                    far.underAttack == seen.underAttack && far.numAttackers == seen.numAttackers;
                // All nine entries are compared, not just the filled ones, so leftovers beyond
                // numAttackers count as a difference too.
                for (int i = 0; i < 9; ++i) {
                    const Chess::Attacker& a = far.attackers[i];
                    const Chess::Attacker& b = seen.attackers[i];
                    same = same && a.pos == b.pos && a.dir == b.dir && a.piece == b.piece;
                }
                FUZZ_CHECK(same, "a far-off move square reads as one just off the board");
            }
}

void offBoardScans(const Game& game, Position p, const Chess::IntendedMove& move) {
    if (onBoard(p)) return;
    for (int side = Chess::WHITE; side <= Chess::BLACK; ++side) {
        // The cast gives both list elements one pointer type; with a bare nullptr the type of the
        // list could not be deduced.
        for (const Chess::IntendedMove* m :
             {static_cast<const Chess::IntendedMove*>(nullptr), &move}) {
            const Chess::UnderAttack result = game.isUnderAttack(p.row, p.column, side, m);
            FUZZ_CHECK(isEmpty(result), "an off-board square has no attackers");
        }
        FUZZ_CHECK(!game.isPieceProtected(p.row, p.column, side),
                   "an off-board square is not protected");
        FUZZ_CHECK(!game.isReachable(p.row, p.column, side),
                   "an off-board square is not reachable");
    }
}

// Takes the letter in getBoard as the truth and holds the other accessors to it, then scans the
// square for both sides, whatever stands on it.
void squareQueries(Game& game, int row, int column, const Chess::IntendedMove& move) {
    const char piece = game.getBoard()[row][column];
    FUZZ_CHECK(game.getPieceAtPosition(row, column) == piece, "getPieceAtPosition(row, column)");
    FUZZ_CHECK(game.getPieceAtPosition(Position{row, column}) == piece,
               "getPieceAtPosition(Position)");
    FUZZ_CHECK(game.isSquareOccupied(row, column) == (piece != ' '), "isSquareOccupied");
    FUZZ_CHECK(game.getPiece_considerMove(row, column, nullptr) == piece,
               "getPiece_considerMove without a move");
    // The origin is tested first, so a move whose two squares are the same leaves that square
    // empty. For a P going from (1, 4) to (3, 4), the first reads as blank, the second as P and
    // the rest as on the board.
    const char considered = (row == move.from.row && column == move.from.column) ? ' '
                            : (row == move.to.row && column == move.to.column)   ? move.piece
                                                                                 : piece;
    FUZZ_CHECK(game.getPiece_considerMove(row, column, &move) == considered,
               "getPiece_considerMove with a move");

    const int color = Chess::getPieceColor(piece);
    FUZZ_CHECK(color == Chess::WHITE || color == Chess::BLACK, "getPieceColor");
    FUZZ_CHECK(Chess::isWhitePiece(piece) == (piece >= 'A' && piece <= 'Z'), "isWhitePiece");
    // Black means simply not white, so a blank square counts as black here; code that asks for a
    // colour has to test for a blank itself.
    FUZZ_CHECK(Chess::isBlackPiece(piece) == !Chess::isWhitePiece(piece), "isBlackPiece");
    const std::string described = Chess::describePiece(piece);
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix.
    FUZZ_CHECK(described.rfind(color == Chess::WHITE ? "White " : "Black ", 0) == 0,
               "describePiece colour word");

    // The side need not own the piece on the square. The protection and reachability answers are
    // dropped: those calls are made just to run the scans.
    for (int side = Chess::WHITE; side <= Chess::BLACK; ++side) {
        checkAttackRecord(game, game.isUnderAttack(row, column, side, nullptr), row, column, side,
                          nullptr);
        checkAttackRecord(game, game.isUnderAttack(row, column, side, &move), row, column, side,
                          &move);
        (void)game.isPieceProtected(row, column, side);
        (void)game.isReachable(row, column, side);
    }
}

void kingQueries(Game& game, const Chess::IntendedMove& move) {
    for (int color = Chess::WHITE; color <= Chess::BLACK; ++color) {
        const char king = color == Chess::WHITE ? 'K' : 'k';
        const Position found = game.findKing(color);
        FUZZ_CHECK(onBoard(found), "findKing on the board");
        int lastRow = -1, lastColumn = -1;
        // There is no early exit, so a later square replaces an earlier one: with white kings on
        // (0, 4) and (6, 1) the expected answer is (6, 1). An input board may hold any number of
        // kings, none included.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if (game.getBoard()[r][c] == king) lastRow = r, lastColumn = c;
        if (lastRow < 0)
            FUZZ_CHECK(found.row == 0 && found.column == 0, "findKing without a king");
        else
            FUZZ_CHECK(found.row == lastRow && found.column == lastColumn,
                       "findKing gives the last king");

        const bool inCheck = game.isKingInCheck(color, nullptr);
        // Without a king findKing gives (0, 0), and the check test then has to agree with an
        // attack scan of that corner.
        FUZZ_CHECK(
            inCheck == game.isUnderAttack(found.row, found.column, color, nullptr).underAttack,
            "isKingInCheck without a move");
        // A moving king of either colour shifts the tested square, even when `color` is the other
        // side. If the destination is off the board, the scan finds nothing and the answer must be
        // no check.
        const Position tested = fold(move.piece) == 'K' ? move.to : found;
        FUZZ_CHECK(game.isKingInCheck(color, &move) ==
                       game.isUnderAttack(tested.row, tested.column, color, &move).underAttack,
                   "isKingInCheck with a move");
    }
    const int turn = game.getCurrentTurn();
    FUZZ_CHECK(game.playerKingInCheck(nullptr) == game.isKingInCheck(turn, nullptr),
               "playerKingInCheck without a move");
    // Kept as the reference for the two wouldKingBeInCheck calls, which get the same move as
    // separate arguments and must reach the same answer.
    const bool withMove = game.playerKingInCheck(&move);
    FUZZ_CHECK(withMove == game.isKingInCheck(turn, &move), "playerKingInCheck with a move");
    const Chess::EnPassant ep{true, move.from};
    FUZZ_CHECK(game.wouldKingBeInCheck(move.piece, move.from, move.to, nullptr) == withMove,
               "wouldKingBeInCheck without an en-passant record");
    FUZZ_CHECK(game.wouldKingBeInCheck(move.piece, move.from, move.to, &ep) == withMove,
               "wouldKingBeInCheck ignores the en-passant record");
    // The answers are compared with nothing; the calls are made for both wings and both colours on
    // whatever board the input gave.
    for (int color = Chess::WHITE; color <= Chess::BLACK; ++color) {
        (void)game.castlingAllowed(Chess::QUEEN_SIDE, color);
        (void)game.castlingAllowed(Chess::KING_SIDE, color);
    }
}

// Judges the side to move. The board, turn, finished flag and check state are recorded before
// isCheckMate runs, because that call may set `finished`. For a side in check either answer is
// accepted and the flag may change.
void verdict(Game& game) {
    char before[8][8];
    std::memcpy(before, game.getBoard(), sizeof before);
    const bool wasFinished = game.isFinished();
    const bool inCheck = game.playerKingInCheck(nullptr);
    const int turn = game.getCurrentTurn();
    try {
        const bool mate = game.isCheckMate();
        if (!inCheck) {
            FUZZ_CHECK(!mate, "no mate without check");
            FUZZ_CHECK(game.isFinished() == wasFinished, "not in check: finished unchanged");
        }
    } catch (const char* text) {
        FUZZ_CHECK(std::strcmp(text, kInvalidPiece) == 0, "isCheckMate throws only its own text");
        FUZZ_CHECK(inCheck, "isCheckMate throws only when in check");
    }
    // Reached after a throw as well, so isCheckMate has to leave the board and the turn as they
    // were even when it gives up halfway.
    FUZZ_CHECK(fuzz::sameBoard(before, game.getBoard()), "isCheckMate leaves the board");
    FUZZ_CHECK(game.getCurrentTurn() == turn, "isCheckMate leaves the turn");
}

}  // namespace

// The order of the reads is the input format: exchanging two of them changes what every saved
// input means. The board must be set and the turn chosen before the queries, since the king checks
// and the verdict depend on both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceStdout();
    fuzz::Reader in(data, size);
    char board[8][8];
    fuzz::readBoard(in, board);
    Game game;
    game.setBoard(board);
    FUZZ_CHECK(game.stateInStep(), "the bitboards and keys agree with the letters");
    FUZZ_CHECK(fuzz::sameBoard(board, game.getBoard()), "setBoard copies every square");
    const uint8_t flags = in.byte();
    if (flags & 1) game.changeTurns();

    Chess::IntendedMove move{};
    move.piece = fuzz::squareLetter(in.byte());
    // Both square bytes are taken before either is decoded, so the extra bytes farSquare may need
    // follow the pair, the origin's first.
    const uint8_t originByte = in.byte();
    const uint8_t destinationByte = in.byte();
    const bool far = (flags & 2) != 0;
    move.from = far ? farSquare(in, originByte) : fuzz::square(originByte);
    move.to = far ? farSquare(in, destinationByte) : fuzz::square(destinationByte);
    farMoveScans(game, move);

    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            squareQueries(game, row, column, move);
    kingQueries(game, move);

    // The move's own squares with every kind of direction value, then the input's walks.
    for (int direction : {-1, 0, 1, 2, 3, 4, INT_MAX, INT_MIN})
        walks(game, move.from, move.to, direction);
    // At most 64 walks are run, which bounds the work for a long input; whatever follows them is
    // ignored.
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const uint8_t fromByte = in.byte();
        const uint8_t toByte = in.byte();
        const uint8_t selector = in.byte();
        const bool wide = (selector & 0x10) != 0;
        const Position from = wide ? wideSquare(fromByte) : fuzz::square(fromByte);
        const Position to = wide ? wideSquare(toByte) : fuzz::square(toByte);
        // An explicit direction takes its four bytes here, after the selector, so a walk is seven
        // bytes long in that case and three otherwise.
        walks(game, from, to, directionValue(in, selector));
        offBoardScans(game, from, move);
    }
    // Compared before the verdicts, so a change made by a query is not blamed on isCheckMate,
    // which has its own check.
    FUZZ_CHECK(fuzz::sameBoard(board, game.getBoard()), "queries leave the board");

    verdict(game);
    // The second verdict judges the other side on the same board. It reads the finished flag
    // afresh, since the first one may have set it.
    game.changeTurns();
    verdict(game);
    return 0;
}
