#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess.h"
#include "log_allocator.h"
#include "position_state.h"

struct PgnGame;

// Game holds the whole state of one game: the board, the side to move, the castling rights,
// the move log, the pieces captured from each side, the record that takes the last move back,
// and the last checkmate verdict. Every rule query and move operation is a member. Beside the
// letters it keeps the position as bitboards with its key, updated in the one place a square
// is written, so that legal play and the verdict read them instead of rebuilding them. The
// history of moves is the one record of play: the log's rows of moves played by playMove or
// playLegalMove are written from it when the log is next read or changed.
//
// The calls that matter:
//  - setBoard replaces the position; isUnderAttack, isPieceProtected and isReachable scan
//    around a square; isCheckMate gives the quick verdict for the side to move, and
//    explainCheckMate the steps behind it.
//  - A front end plays a turn with logMove (while the mover is still to move), then
//    movePiece; it takes the turn back with undoIsPossible, then undoLastMove.
//  - For exact rules: setFen and getFen, legalMoves, playMove (logMove and movePiece with the
//    right records), and status, which tells checkmate from stalemate and the draws;
//    explainMate says why by the same rules, and getKey gives the position's Polyglot key.
//  - In the notations of game records and engines: playMove and readMove take the engine's
//    text, SAN or UCI; toSan and toUci write a move; sanHistory, getPgn and loadPgn (with
//    PgnReader in pgn.h) carry whole games.
//
// Preconditions shared by every call unless it says otherwise: rows and columns (also inside a
// Position or an IntendedMove) lie in 0..7, colours are WHITE or BLACK. The scans and path walks
// never read outside the board even when given squares off it; the board accessors do not test.
class Game;
namespace chess960 {
// Chess960 set-ups and queries (chess960.h).
void setUp(Game& game, const std::string& fen);
bool isChess960(const Game& game);
std::string shredderFen(const Game& game);
}  // namespace chess960

class Game : public Chess {
  public:
    // One row of the move log: white's move and black's reply (empty until black has moved).
    struct Round {
        std::string whiteMove;
        std::string blackMove;
    };
    // The move log: a double-ended queue of rounds, whose blocks come from a pool of its own
    // (log_allocator.h), so that a game's moves seldom reach the heap.
    using MoveLog = std::deque<Round, chess_log::PooledAllocator<Round>>;

    // What the last move changed, enough to take it back. movePiece fills it, undoLastMove
    // reads it and clears canUndo, capturedLastMove and the three `applied` flags; setBoard
    // clears canUndo.
    struct Undo {
        bool canUndo;
        bool capturedLastMove;
        // The mover's castling rights before the move.
        bool kingSideAllowedBefore;
        bool queenSideAllowedBefore;
        EnPassant enPassant;  // the move's record when it captured en passant, else all zero
        Castling castling;    // the move's record when it castled, else all zero
        Promotion promotion;  // the move's record when it promoted, else all zero
        // The other side's castling rights before the move (a capture on a corner clears one).
        bool opponentKingSideAllowedBefore;
        bool opponentQueenSideAllowedBefore;
        // The letter taken when capturedLastMove is true; its colour names the list it went to.
        char capturedPiece;
        // The en-passant target (row * 8 + column, or -1), the halfmove clock and the fullmove
        // number before the move.
        int enPassantSquareBefore;
        int halfmoveClockBefore;
        int fullmoveNumberBefore;
        // Each square the move wrote, with the letter it held before, in the order written:
        // taking them back in reverse restores the board whatever the records described.
        struct Written {
            Position square;
            char before;
        };
        Written written[5];
        int numWritten;
    };

    // Standard starting position, white to move, all castling rights, empty log and lists.
    Game();
    // A copy is a game of its own, its log in memory of its own. A game moved from is left as a
    // new game from the standard start, as construction leaves it, and shares nothing with the
    // one it was moved into: each may then be used on a thread of its own. Moving a game to
    // itself changes nothing. Moving may allocate a new game's room, and throws
    // std::bad_alloc, with both games unchanged, when there is none.
    Game(const Game&) = default;
    Game& operator=(const Game&) = default;
    Game(Game&& other);
    Game& operator=(Game&& other);

    // ---- Position and board access ----

    // Copies all 64 squares. A new board ends what could be taken back: undoIsPossible() is
    // false until the next movePiece, and undoLastMove changes nothing. The side to move,
    // rights, log, lists and `finished` keep their values.
    void setBoard(const char (&newBoard)[8][8]);

    char getPieceAtPosition(int row, int column) const { return board[row][column]; }
    char getPieceAtPosition(Position position) const {
        return board[position.row][position.column];
    }
    // True when the square holds any character other than the space.
    bool isSquareOccupied(int row, int column) const { return board[row][column] != ' '; }

    // The letter the square would hold if `move` were made (null: the board as it is). The
    // move's `from` reads as empty, its `to` as its piece; `from` wins when both are the square.
    char getPiece_considerMove(int row, int column, const IntendedMove* move) const {
        if (move != nullptr) {
            if (row == move->from.row && column == move->from.column) return ' ';
            if (row == move->to.row && column == move->to.column) return move->piece;
        }
        return board[row][column];
    }

    // The square of the colour's king (K for WHITE, k for any other value). With several, the
    // last in row-major order; with none, row 0, column 0.
    Position findKing(int color) const;

    // ---- Side to move, rights and records ----

    void changeTurns() {
        currentTurn = currentTurn == WHITE ? BLACK : WHITE;
        settleState();
    }
    int getCurrentTurn() const { return currentTurn; }
    int getOpponentColor() const { return currentTurn == WHITE ? BLACK : WHITE; }
    // The verdict isCheckMate recorded last (only some of its exits record one).
    bool isFinished() const { return finished; }
    // True exactly when undoLastMove will take a move back (see there).
    bool undoIsPossible() const;
    // The colour's queen-side right for QUEEN_SIDE, its king-side right for any other value.
    bool castlingAllowed(Side side, int color) const {
        return side == QUEEN_SIDE ? castlingQueenSideAllowed[color]
                                  : castlingKingSideAllowed[color];
    }

    const char (&getBoard() const)[8][8] { return board; }
    // The log as it stands when called: a move played since is in the log that a later call
    // returns (moves that playLegalMove and playMove made have their rows written when the log
    // is next read). Concurrent calls on a game that no thread changes are safe.
    const MoveLog& getMoves() const;
    const std::vector<char>& getWhiteCaptured() const { return whiteCaptured; }
    const std::vector<char>& getBlackCaptured() const { return blackCaptured; }
    // The record of the last move. Valid until the game next changes.
    const Undo& getUndo() const;

    // ---- Checking ----

    // The pieces whose colour differs from `color` that attack the square, in the view of
    // `move` (null: the board as it is). At most one attacker per ray (right, left, up, down,
    // up-right, up-left, down-right, down-left, in that order), then at most one knight. The
    // square itself is never read. A square off the board has no attackers.
    UnderAttack isUnderAttack(int row, int column, int color, const IntendedMove* move) const;
    // Appends one attacker to `result`. The caller keeps within the nine entries.
    void addAtacker(UnderAttack* result, int row, int column, Direction dir, char piece) const;

    // Whether the colour's king is attacked in the view of `move`. A move whose piece is a
    // king (of either colour) puts the tested king on its `to`; otherwise findKing decides.
    bool isKingInCheck(int color, const IntendedMove* move) const;
    // isKingInCheck for the side to move.
    bool playerKingInCheck(const IntendedMove* move) const;
    // Whether the side to move's king would be attacked once `piece` stood on `to` and `from`
    // were empty. `enPassant` is never read (may be null): a pawn taken en passant stays seen.
    bool wouldKingBeInCheck(char piece, Position from, Position to,
                            const EnPassant* enPassant) const;

    // Whether a piece of `color` defends the square (could capture on it), on the board as it
    // is. The piece on the square itself is not considered.
    bool isPieceProtected(int row, int column, int color) const;
    // Whether a piece whose colour differs from `color` can move onto the (empty) square in one
    // move: kings never count, pawns only by their one-square straight step. Pins are ignored.
    bool isReachable(int row, int column, int color) const;

    // ---- Path walks ----
    //
    // Both walk the squares strictly between `from` and `to` along `direction` (HORIZONTAL,
    // VERTICAL or DIAGONAL; any other value: false, silently). HORIZONTAL walks the row of
    // `from`, VERTICAL its column; DIAGONAL takes its number of squares from the row distance.
    // No square outside the board is read: the walk ends at the first square off the board (a
    // DIAGONAL pair whose column distance is smaller than its row distance stops at the edge),
    // and a walk whose `from` lies off the board visits nothing.
    //
    // Errors, printed to standard output as one line each:
    //  - HORIZONTAL with equal columns prints "Error. Movement is horizontal but column is the
    //    same" and returns false;
    //  - VERTICAL with equal rows prints "Error. Movement is vertical but row is the same" and
    //    throws that text (a const char*);
    //  - DIAGONAL on a shared row or column throws "Error. Diagonal move not allowed"
    //    (canBeBlocked prints it first, isPathFree does not).

    // True when every square between is empty (also when there is none). Prints one line for
    // each occupied square, such as "Vertical path up is not clear!".
    bool isPathFree(Position from, Position to, int direction) const;
    // True when a piece of the side to move can step onto a square between (isReachable);
    // false when there is none.
    bool canBeBlocked(Position from, Position to, int direction) const;

    // ---- Checkmate ----

    // The checkmate verdict for the side to move, decided in a fixed order: not in check, a
    // king step, a double check, a capture of the single checker, an interposition. Pins,
    // two-square pawn blocks and en passant are not considered. Writes `finished` only on a
    // double check, an uncapturable knight or pawn, and the interposition exit. Throws
    // "!!!!Should not reach here. Invalid piece" when a single uncapturable checker is neither
    // B, N, P, Q nor R (a position without the side to move's king can lead there).
    bool isCheckMate();

    // ---- Doing and undoing moves ----

    // Carries the move out as described, without judging it, and passes the turn. All three
    // records are required (pass `applied` false for a part that does not apply); the squares,
    // and those inside an applied record, lie on the board. A piece on the destination is
    // captured into the list of its own colour; otherwise an applied en-passant record takes
    // the piece on `pawnCaptured`. Castling rights of the side to move: a king move clears both,
    // a rook leaving its own back-rank corner clears that side's. A capture on A1, H1, A8 or H8
    // clears the right of the rook that started there. Leaves `finished` unchanged.
    void movePiece(Position from, Position to, const EnPassant* enPassant, const Castling* castling,
                   const Promotion* promotion);

    // Takes back the last move movePiece made, from the undo record: board, captured list, all
    // four castling rights, side to move, en-passant target and counters come back as they
    // were, and `finished` is cleared. One move only: a second undo in a row does nothing.
    //  - A move logged with logMove before movePiece is taken back from its log text, and what
    //    that logMove did leaves the log: the row it opened, or the black text it set (a text
    //    it took the place of comes back). That text must still be the log's last (no logMove
    //    or deleteLastMove since) and name two squares on the board.
    //  - A move made without logMove is taken back all the same, and the log is left alone.
    // Nothing changes when undoIsPossible() is false: before any move, after an undo, after
    // setBoard or setFen, or when a logged move's text is not as said above.
    void undoLastMove();

    // ---- Move text and log ----
    //
    // A move text is the origin's file (A-H) and rank (1-8), one separator that is never read,
    // the destination's file and rank, and "=X" for a promotion to X: E2-E4, E7-E8=Q.

    // Decodes the squares as written (column = file - 'A', row = rank - '1'), without folding
    // or testing them: off-board letters give off-board values. `promotion` (may be null) gets
    // the letter after "=", else the space (also for a text that ends with the "="). A text of
    // fewer than five characters gives row -1, column -1 for both squares and the space as the
    // promotion letter. Reads no game state.
    static void parseMove(std::string text, Position* from, Position* to, char* promotion);

    // Records `text` for the side to move; a five-character text first gets two spaces
    // appended, in the caller's string too. A white move opens a row, a black move completes
    // the last one, replacing a black text already there (on an empty log it opens a row with
    // an empty white move).
    void logMove(std::string& text);
    // The text of the last move: that of the side not to move. Empty on an empty log.
    std::string getLastMove() const;
    // Removes what the last logMove of the side to move added. Does nothing on an empty log.
    void deleteLastMove();

    // ---- Positions as FEN ----
    //
    // FEN is the usual one-line form of a position: six fields separated by single spaces,
    // such as "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1":
    //  - board: rank 8 first, ranks separated by "/", piece letters and counts of empty squares;
    //  - side to move: "w" or "b";
    //  - castling: "-" or the rights that remain, of "KQkq" in that order; or a Chess960 field
    //    (chess960.h): one that names a rook by its file, or "KQkq" that only Chess960's
    //    kings and rooks fit;
    //  - en passant: "-" or the square behind a pawn that has just made a two-square step;
    //  - halfmove clock: plies since the last capture or pawn move (0 to 999999);
    //  - fullmove number: starts at 1, grows after each black move (1 to 999999).

    // Starts a new game from the position: board, side to move, castling rights, en-passant
    // target and both counters come from the text; the move log, the captured lists, the undo
    // record, the repetition history and `finished` are cleared. The position must make sense:
    // one king of each colour, no pawn on rank 1 or 8, the side not to move not in check, each
    // castling right with its king and rook on their starting squares, and an en-passant target
    // with the pawn that stepped past it. Anything else throws std::invalid_argument, whose
    // message names the field and quotes the text at fault (short and escaped, as
    // chess_text::quote does), and leaves the game untouched. Every text it accepts comes back
    // unchanged from getFen(EnPassantField::AFTER_DOUBLE_STEP), and from getFen() but for an
    // en-passant target that no pawn can take on, and for a Chess960 castling field, which
    // comes back in X-FEN (and reads again to the same position). Accepting a text allocates
    // nothing.
    void setFen(const std::string& fen);

    // When FEN writes the en-passant target: only when a pawn of the side to move can take on
    // it (as Stockfish, lichess, chess.js and python-chess write it, so that the FENs of one
    // position compare equal), or after every two-square pawn step (as the FEN standard reads).
    enum class EnPassantField { WHEN_CAPTURABLE, AFTER_DOUBLE_STEP };

    // The position as FEN. A castling right is written only while its king and rook stand on
    // their starting squares, and the en-passant target only while it could be set up as in
    // setFen (setBoard can leave either out of step with the board) and, by default, a legal
    // capture there exists. Characters other than piece letters and the space count as empty
    // squares, here and in legal play.
    std::string getFen(EnPassantField enPassant = EnPassantField::WHEN_CAPTURABLE) const;
    // The same text written into `fen`, whose capacity is reused: a caller that keeps one
    // string reads positions without allocating.
    void getFen(std::string& fen, EnPassantField enPassant = EnPassantField::WHEN_CAPTURABLE) const;

    // Plies since the last capture or pawn move, and the number of the move being played. Both
    // stop growing at MAX_COUNTER, the largest a FEN may carry, so getFen's text always reads back.
    static constexpr int MAX_COUNTER = 999999;
    int getHalfmoveClock() const { return halfmoveClock; }
    int getFullmoveNumber() const { return fullmoveNumber; }

    // ---- Legal play ----
    //
    // Exact rules for a front end: legal moves with pins, checks, en passant and castling
    // taken into account, moves played by their text, and the state of the game. Unlike
    // isCheckMate, which gives a quick verdict and leaves out pins, two-square pawn blocks and
    // en passant, status() is exact. A position set up with setBoard is read as it stands,
    // with the side to move, rights, en-passant target and counters as they are; with several
    // kings of the side to move, the one on the highest square (as findKing) is the one that
    // must not be left in check, and the only one that moves.

    // One legal move, with all that logMove and movePiece need to play it.
    struct Move {
        Position from;
        Position to;
        char text[8];         // "E2-E4", "E1-G1", "E7-E8=Q" (the letter of the new piece)
        EnPassant enPassant;  // applied for an en-passant capture
        Castling castling;    // applied for a castling: the rook's squares
        Promotion promotion;  // applied for a promotion
    };

    // A move of a list in 16 bits, for a caller that reads every move (to mark the squares a
    // piece can reach, say) and wants the whole record of one or two: squares numbered
    // row * 8 + column (A1 0, H8 63), the destination as Move's (a castling king's own
    // square), and what kind of move it is. MoveList::record gives its Move.
    struct MoveCode {
        enum Kind { PLAIN = 0, PROMOTION = 1, EN_PASSANT = 2, CASTLING = 3 };
        std::uint16_t bits;  // origin, destination (6 bits each), kind, promotion's piece

        int fromSquare() const { return bits & 63; }
        int toSquare() const { return (bits >> 6) & 63; }
        Position from() const { return Position{(bits >> 3) & 7, bits & 7}; }
        Position to() const { return Position{(bits >> 9) & 7, (bits >> 6) & 7}; }
        Kind kind() const { return static_cast<Kind>((bits >> 12) & 3); }
        // The new piece of a promotion, 'Q', 'R', 'B' or 'N'; 0 for another move.
        char promotion() const { return kind() == PROMOTION ? "QRBN"[bits >> 14] : 0; }
        friend bool operator==(MoveCode a, MoveCode b) { return a.bits == b.bits; }
        friend bool operator!=(MoveCode a, MoveCode b) { return a.bits != b.bits; }
    };

    // The legal moves of a position, ordered by origin square (A1, B1, ..., H8), then by
    // destination, promotions as queen, rook, bishop, knight. The list keeps, for each piece of
    // the side to move, the set of its destinations, and writes a Move record when a move is
    // read: listing a position's moves costs little more than finding them, and a caller that
    // reads one move pays for one record. Fixed size, so it allocates nothing. Moves are read
    // by value: operator[] and at() return a Move, and iteration yields each in turn.
    class MoveList {
      public:
        // Enough for the moves of any board, however its letters were set.
        static constexpr int CAPACITY = 1024;

        // Walks the list in order. The record it points at is its own and is replaced as it
        // advances: keep a copy of a move to hold it longer.
        class Iterator {
          public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Move;
            using difference_type = std::ptrdiff_t;
            using pointer = const Move*;
            using reference = const Move&;

            Iterator() = default;
            const Move& operator*() const { return current; }
            const Move* operator->() const { return &current; }
            Iterator& operator++() {
                if (++index >= list->count) return *this;
                // Another move of a piece that is neither a pawn nor a king, the most common
                // step: only the destination changes.
                const std::uint64_t others = remaining & (remaining - 1);
                if (others != 0 && !((list->pawns | list->kings) &
                                     chess_movegen::bit(chess_movegen::lsb(origins)))) {
                    remaining = others;
                    const int to = chess_movegen::lsb(remaining);
                    current.to = Position{to / 8, to % 8};
                    current.text[3] = static_cast<char>('A' + to % 8);
                    current.text[4] = static_cast<char>('1' + to / 8);
                    return *this;
                }
                advance();
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const Iterator& a, const Iterator& b) {
                return a.index == b.index;
            }
            friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

          private:
            friend class MoveList;
            Iterator(const MoveList* list, int index);
            // operator++ past its common step; `index` is already the next move's.
            void advance();
            void nextOrigin();

            const MoveList* list = nullptr;
            int index = 0;
            std::uint64_t origins = 0;    // the pieces not yet passed, the one moving first
            std::uint64_t remaining = 0;  // its destinations not yet passed
            int promotion = 0;            // 0 to 3: queen, rook, bishop, knight
            Move current{};
        };

        int size() const { return count; }
        bool empty() const { return count == 0; }
        // The move at `index`. Precondition: 0 <= index < size(); like a standard container's
        // operator[], it does not check. at() checks.
        Move operator[](int index) const;
        // The move at `index`; throws std::out_of_range unless 0 <= index < size().
        Move at(int index) const;
        Iterator begin() const { return Iterator(this, 0); }
        Iterator end() const { return Iterator(this, count); }

        // The moves as codes, in the list's order, written all at once into an array of the
        // list's capacity (on the caller's stack, no allocation): a few instructions a move,
        // where a Move record costs tens. `for (Game::MoveCode code : list.codes())`.
        class Codes {
          public:
            const MoveCode* begin() const { return moves; }
            const MoveCode* end() const { return moves + count; }
            int size() const { return count; }
            MoveCode operator[](int index) const { return moves[index]; }

          private:
            friend class MoveList;
            Codes() = default;
            int count = 0;
            MoveCode moves[CAPACITY];
        };
        Codes codes() const;
        // The code of the move at `index`. Precondition: 0 <= index < size().
        MoveCode code(int index) const;
        // The whole record of a move this list gave as a code. Precondition: `move` came from
        // this list (or one of the same position).
        Move record(MoveCode move) const;

      private:
        friend class Game;
        // The record of the move from `from` to `to` (squares 0..63, A1 = 0); `promotion` picks
        // the new piece of a pawn that reaches the last rank.
        Move record(int from, int to, int promotion) const;
        // The code of the move from `from` to `to` as the list keeps it (a castling as the king
        // onto its rook), the first of four for a promotion.
        MoveCode codeOf(int from, int to) const {
            const std::uint64_t origin = chess_movegen::bit(from);
            if (!((pawns | kings) & origin))
                return MoveCode{static_cast<std::uint16_t>(from | to << 6)};
            return specialCodeOf(from, to);
        }
        MoveCode specialCodeOf(int from, int to) const;
        void locate(int index, int* from, int* to, int* promotion) const;

        // By square, read only on the squares of `pieces`: each piece's destinations.
        std::uint64_t targets[64];
        // The pieces in the order of their squares, and the index of each one's first move.
        std::uint8_t order[64];
        std::int16_t first[64];
        // Set by legalMoves, as everything here but the count: a list made otherwise is empty.
        int pieceCount;
        std::uint64_t pieces;  // the squares of the side to move's pieces
        std::uint64_t pawns;   // those of its pawns, and of its kings
        std::uint64_t kings;
        int count = 0;
        int side;
        int enPassant;                              // the square a pawn takes en passant on, or -1
        const chess_movegen::CastlingRules* rules;  // where castling's kings and rooks start
    };

    // Thrown by playMove for a text that is not a move in the engine's notation.
    class MalformedMove : public std::invalid_argument {
      public:
        using std::invalid_argument::invalid_argument;
    };
    // Thrown by playMove for a well-formed move that the rules do not allow here.
    class IllegalMove : public std::invalid_argument {
      public:
        using std::invalid_argument::invalid_argument;
    };

    // The state of a game, as status() decides it. FIFTY_MOVE_RULE and THREEFOLD_REPETITION
    // are the draws a player may claim; every other value but IN_PLAY ends the game by itself.
    // New values are appended, so that the existing ones keep their numbers.
    enum class Status {
        IN_PLAY,
        CHECKMATE,               // the side to move is in check and has no legal move
        STALEMATE,               // the side to move is not in check and has no legal move
        INSUFFICIENT_MATERIAL,   // no pawn, rook or queen, and at most one knight or bishop,
                                 // or bishops only, all on squares of one colour
        FIFTY_MOVE_RULE,         // 100 plies without a capture or a pawn move
        THREEFOLD_REPETITION,    // the position stands for the third time
        FIVEFOLD_REPETITION,     // the position stands for the fifth time
        SEVENTY_FIVE_MOVE_RULE,  // 150 plies without a capture or a pawn move
    };

    // Every legal move of the side to move.
    MoveList legalMoves() const;

    // The Polyglot key of the position (the hash by which opening books find a position):
    // pieces, castling rights as getFen writes them, side to move, and the en-passant file when
    // a pawn of the side to move stands beside the pawn that has just stepped. Kept up to date
    // by every call that changes the position, so reading it costs nothing.
    std::uint64_t getKey() const { return state.key(); }

    // Plays a move given as text, through logMove and then movePiece with the right records:
    // origin, one separator (any character), destination, and "=" with Q, R, B or N for a
    // promotion, files in either case ("E2-E4", "e7-e8=q"); the log's own form, with two
    // spaces after a plain move, is accepted too. The log gets the move's text as legalMoves
    // gives it. Throws MalformedMove for a text of another form and IllegalMove for a move the
    // rules forbid; each message quotes the text (short and escaped) and says why, and the
    // game stays as it was. SAN and UCI are played too, told apart by form as readMove says
    // (Standard notations), and a SAN that fits several moves throws AmbiguousMove. A move in
    // the engine's text is tested on its own; the list is built only to explain a refusal.
    void playMove(std::string_view text);
    // Plays a move that legalMoves() or readMove() gave for the position as it stands, without
    // testing it again: logs its text, then carries it out with its records. The unchecked
    // counterpart of playMove, for a caller that already holds the legal move; a move of another
    // position is not detected and breaks the game's rules. If movePiece fails for want of
    // memory, the log entry is taken back and the game stays as it was.
    void playLegalMove(const Move& move);

    // ---- The game's history ----
    //
    // Every move movePiece made since construction, setFen, setBoard or loadPgn, oldest first,
    // with what takes it back, at any depth: where undoLastMove takes back one move only,
    // takeBack goes on to the start. undoLastMove takes its move out of the history too. The
    // history costs 24 bytes a move (a few more for a castling, an en-passant capture or a
    // promotion), grown as the game goes on (nothing is reserved).

  private:
    // One move of the history: what history() shows of it and what takeBack restores. Most
    // moves need nothing more; a castling, an en-passant capture or a promotion keeps the rest
    // in a Special of its own, so that the history of a game costs 24 bytes a move.
    struct Played {
        // Filled by movePiece field by field, so made without zeroing (Unfilled); trivial
        // otherwise, so that a growing history moves as bytes.
        struct Unfilled {};
        Played() = default;
        explicit Played(Unfilled) {}
        std::uint64_t repetitionKey;  // what the move left in the repetition history
        std::int32_t halfmoveClockBefore;
        std::uint32_t special;  // 1 + the index in `specials` of the move's Special, or 0
        std::uint8_t from;
        std::uint8_t to;
        // The letters the origin and destination held before the move.
        char moving;
        char target;
        std::uint8_t flags;           // kMovedBlack, kTook, kFullmoveKept
        std::uint8_t rightsBefore;    // the castling rights before, as rights() gives them
        std::int8_t enPassantBefore;  // the en-passant target before, or -1
        std::uint8_t logged;          // kLogged... bits: how the move's logMove text went in
        int mover() const { return flags & kMovedBlack; }   // the colour that moved
        bool took() const { return (flags & kTook) != 0; }  // a piece (any letter) was taken
    };
    static_assert(sizeof(Played) == 24, "a move of the history in 24 bytes");
    static constexpr std::uint8_t kMovedBlack = 1;
    static constexpr std::uint8_t kTook = 2;
    // The fullmove number stood at MAX_COUNTER when black moved, and stayed there.
    static constexpr std::uint8_t kFullmoveKept = 4;
    // The rest of a move made with an applied record.
    struct Special {
        std::uint8_t enPassantTaken;  // the square of the pawn taken en passant, or kNoSquare
        std::uint8_t rookBefore;      // the rook's squares of a castling, or kNoSquare
        std::uint8_t rookAfter;
        // The letters the move's squares held before it, in the order movePiece writes them:
        // the pawn taken en passant (`captured`), then the rook's origin and destination.
        char captured;  // the letter taken, when the move took one
        char rook;
        char underRook;
        char promotionBefore;  // the letters of a promotion, when `promoted`
        char promotionAfter;
        // A Chess960 castling: both origins were emptied before the king and the rook were
        // placed (their squares may be each other's), and the letters are as found then.
        bool rookFirst;
        bool promoted;  // it came with an applied promotion record
    };

  public:
    // The moves of the history, oldest first, as records: squares, text and the three records
    // as movePiece was given them (for a move playMove made, the legalMoves record), so that
    // toUci follows from each. A view of the game's own history: it allocates nothing, and is
    // valid until the game next changes. Moves are read by value.
    class History {
      public:
        class Iterator {
          public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Move;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Move;

            Iterator() = default;
            Move operator*() const { return (*history)[index]; }
            Iterator& operator++() {
                ++index;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++index;
                return before;
            }
            friend bool operator==(const Iterator& a, const Iterator& b) {
                return a.index == b.index;
            }
            friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

          private:
            friend class History;
            Iterator(const History* of, int at) : history(of), index(at) {}
            const History* history = nullptr;
            int index = 0;
        };

        int size() const { return static_cast<int>(count); }
        bool empty() const { return count == 0; }
        // The move at `index`, 0 the oldest. Precondition: 0 <= index < size(); at() checks.
        Move operator[](int index) const;
        // The move at `index`; throws std::out_of_range unless 0 <= index < size().
        Move at(int index) const;
        Iterator begin() const { return Iterator(this, 0); }
        Iterator end() const { return Iterator(this, size()); }

      private:
        friend class Game;
        History(const Played* first, std::size_t size, const Special* special)
            : played(first), count(size), specials(special) {}
        const Played* played;
        std::size_t count;
        const Special* specials;
    };

    History history() const { return History(played.data(), played.size(), specials.data()); }

    // Takes back the last move of the history, however deep: board, side to move, castling
    // rights, en-passant target, counters, captured lists and repetition history come back as
    // they were before it, and `finished` is cleared. Its text leaves the log as undoLastMove
    // takes it, when the log's last text is still that move's; otherwise the log is left alone.
    // A text logged with logMove for a move not yet made goes first. False, and nothing
    // changes, when the history is empty. Afterwards undoIsPossible() is false until the next
    // move: the single-level record described the move taken back.
    bool takeBack();

    // The state of the game: the first that holds of, in this order, checkmate or stalemate
    // (the side to move has no legal move), insufficient material, the seventy-five-move rule,
    // fivefold repetition, the fifty-move rule, threefold repetition; else IN_PLAY. So a mate
    // given on the 150th ply is a mate, and a position standing for the fifth time after 100
    // quiet plies ends the game rather than only allowing a claim.
    // Repetition compares board, side to move, castling rights and whether an en-passant
    // capture is possible, over the positions the game has passed through since setFen or
    // construction; undoLastMove takes its position back out.
    Status status() const;
    // Whether the side to move is in check, by legal play's reading of the board (as status,
    // legalMoves and SAN's check mark see it: characters that are not piece letters are empty
    // squares, and a side with more than one king is in check when the last in row-major
    // order is attacked). From the kept bitboards, unlike playerKingInCheck, which reads the
    // letters.
    bool inCheck() const;

    // The deepest perft accepts. The search takes a few kilobytes of stack per ply: at this
    // depth it fits in 128 KB, sanitizers included, well within a thread's usual stack. Real
    // use stays far below it: the count of the starting position outgrows 64 bits at depth 14.
    static constexpr int MAX_PERFT_DEPTH = 20;

    // The number of leaf nodes of the tree of legal moves `depth` plies deep (1 at depth 0),
    // the usual measure and check of a move generator. Throws std::invalid_argument for a
    // depth below 0 or above MAX_PERFT_DEPTH.
    std::uint64_t perft(int depth) const;

    // ---- Explaining the checkmate verdict ----

    // Why isCheckMate answers as it does for the side to move, step by step, as data.
    struct CheckMateExplanation {
        // The step that settled the verdict.
        enum class Reason {
            NOT_IN_CHECK,             // false
            KING_ESCAPES,             // false: some neighbour is an escape
            DOUBLE_CHECK,             // true
            KING_TAKES_CHECKER,       // false: only the king can take it, and it is undefended
            CHECKER_DEFENDED,         // true: only the king can take it, and it is defended
            CHECKER_CAN_BE_TAKEN,     // false: a piece other than the king, or several, can
            CHECK_BY_JUMP_OR_PAWN,    // true: an uncapturable knight or pawn
            CHECK_CANNOT_BE_BLOCKED,  // true
            CHECK_CAN_BE_BLOCKED,     // false
        };
        // One on-board neighbour of the king, in the order the verdict tries them.
        struct Neighbour {
            enum class Kind {
                ESCAPE,          // the king could step there unattacked
                COVERED,         // enemy pieces would attack the king there: coveredBy
                OWN_PIECE,       // a piece of the king's side stands there
                DEFENDED_PIECE,  // an enemy piece stands there and its side defends it
            };
            Position square;
            Kind kind;
            char piece;             // the letter standing there, or the space
            UnderAttack coveredBy;  // with the king's step as the hypothetical move
        };
        // A piece of the side to move that can step onto a square between checker and king.
        struct Blocker {
            Position square;
            char piece;
        };
        struct Block {
            Position square;
            std::vector<Blocker> blockers;  // empty when no piece can step there
        };

        bool verdict;  // always what isCheckMate answers
        Reason reason;
        int color;             // the side to move
        Position king;         // as findKing gives it
        char kingLetter;       // the letter on that square
        UnderAttack checkers;  // the attackers of the king on the board, in scan order
        int numNeighbours;
        Neighbour neighbours[8];
        UnderAttack capturers;      // for a single checker: the pieces that attack its square
        bool checkerDefended;       // for a single checker: whether its own side defends it
        std::vector<Block> blocks;  // for an uncapturable line checker: the squares between

        // Short English sentences: "The queen on B4 gives check. A5 is covered by ...". Only
        // the entries that exist are read, also in a record filled by hand: a count beyond its
        // array (numNeighbours, numAttackers) reads as the array's size, a negative one as 0.
        std::string toText() const;
    };

    // Explains the checkmate verdict for the side to move. Changes nothing, not even
    // `finished`, and prints nothing; throws what isCheckMate throws, where it throws it.
    CheckMateExplanation explainCheckMate() const;

    // ---- Explaining a check by the full rules ----

    // The side to move's answers to a check, each with why it works or fails, by the same rules
    // as legalMoves and status: pins, two-square pawn steps and en passant included. A board can
    // draw it (checkers, covered squares with their coverers, pinned defenders with their
    // pinners), and `checkmate` equals status() == CHECKMATE on every position.
    struct MateExplanation {
        struct Piece {
            Position square;
            char letter;
        };
        // One on-board neighbour of the king, by square: lower rank first, file A first.
        struct KingSquare {
            enum class Kind {
                FREE,       // the king can step there (taking what stands there, if anything)
                COVERED,    // enemy pieces would attack the king there: coveredBy
                OWN_PIECE,  // a piece of the king's side stands there
            };
            Position square;
            Kind kind;
            char occupant;                 // the letter standing there, or the space
            std::vector<Piece> coveredBy;  // seen with the king gone from its square
        };
        // A piece of the side to move, other than the king, that could take the checker or step
        // between it and the king. It answers the check when pinnedBy is empty; otherwise those
        // enemy pieces would attack the king once it moved (its pinner; for an en-passant
        // capture, also a piece behind either pawn).
        struct Defender {
            Piece piece;
            bool enPassant;  // takes the checking pawn en passant
            std::vector<Piece> pinnedBy;
        };
        // A square between a line checker and the king, and the pieces that could go there
        // (none: nothing reaches it).
        struct Block {
            Position square;
            std::vector<Defender> defenders;
        };

        bool inCheck = false;
        bool checkmate = false;
        int color = WHITE;  // the side to move
        Piece king{};       // as findKing gives it
        // The rest is filled only when inCheck is true.
        std::vector<Piece> checkers;
        std::vector<KingSquare> kingSquares;
        // With a single checker: what could take it (the king's own captures are among
        // kingSquares), and for a line checker the squares between, from the checker towards
        // the king. Both stay empty on a double check, which only a king move answers.
        std::vector<Defender> capturers;
        std::vector<Block> blocks;

        // Short English sentences, ending in "Checkmate." or "Not checkmate.".
        std::string toText() const;
    };

    // Explains the side to move's situation by the full rules. Changes nothing and prints
    // nothing. Without a king of the side to move, it is not in check.
    MateExplanation explainMate() const;

    // ---- Standard notations ----
    //
    // Moves as players and other programs write them, beside the engine's own text:
    //  - SAN, as in game records: the piece letter (none for a pawn), the least disambiguation
    //    that makes the move unique (the origin's file, else its rank, else both), "x" for a
    //    capture, "=Q" for a promotion, "O-O" and "O-O-O", then "+" for check or "#" for mate:
    //    "Nf3", "Nbd2", "R1e2", "exd5", "exd8=Q+", "O-O-O#".
    //  - UCI, as engines speak it: origin, destination and a promotion letter, lower case;
    //    castling as the king's two-square step: "e2e4", "e7e8q", "e1g1".
    //
    // readMove and playMove tell the three apart by form alone:
    //  1. the engine's text: five characters, a square (file in either case, rank), any one
    //     separator and a square ("E2-E4", "e2xd3"), then "=" and Q, R, B or N for a
    //     promotion, or two spaces as the log keeps it;
    //  2. UCI: four characters, two squares with their files in lower case ("e2e4"), and one
    //     of q, r, b, n for a promotion (either case);
    //  3. anything else is SAN.
    // A text that none of them reads is refused with the engine's reason when it is empty or
    // starts with a letter and a digit and has four characters or more ("E2E4", "I2-I4"),
    // with SAN's otherwise.
    // One SAN shares the engine's form: a bishop move told apart by its origin's rank that
    // captures ("B1xc3"). Such a text is read as whichever of the two readings names a legal
    // move; when both do, and name different moves, it is ambiguous (AmbiguousMove). toSan
    // never writes such a text: where it would read as another move, it names the bishop's
    // whole origin ("Bd3xc4").
    //
    // SAN is read as real files write it: castling with zeros ("0-0"), a check mark missing or
    // needless, an annotation after the move ("!", "?", "!!", "??", "!?", "?!"), a promotion
    // without "=" ("e8Q"), a disambiguation that is not needed ("Ngf3"), "e.p." after an
    // en-passant capture (with or without a space before it), and the capture mark missing
    // or needless on a piece move.

    // Thrown for a SAN that fits several legal moves ("Nd2" when both knights can go there);
    // the message lists them.
    class AmbiguousMove : public std::invalid_argument {
      public:
        using std::invalid_argument::invalid_argument;
    };

    // The SAN of `move`, with "+" or "#", as readMove reads it back (see above for the one
    // bishop move written with its whole origin). `move` must be one of legalMoves(); any other,
    // a promotion to a king among them, throws IllegalMove.
    std::string toSan(const Move& move) const;
    // The UCI text of `move` ("e2e4", "e7e8q", "e1g1"). Reads no game state.
    std::string toUci(const Move& move) const;

    // The legal move that `text` names in any of the three notations, told apart as above.
    // Throws MalformedMove for a text that is none of them, IllegalMove for a move the rules
    // forbid here and AmbiguousMove for a SAN that fits several; each message quotes the text
    // and says why. Changes nothing.
    Move readMove(const std::string& text) const;

    // SAN of every move played since construction or setFen, replayed from getStartFen()
    // through the log. Should the log hold a move that is not legal where the replay reaches
    // it (movePiece and setBoard do not judge what they are given), that move and the ones
    // after it are given in the log's own text. When the log holds exactly the history's moves
    // (as playMove keeps them), the SAN is read from the history, walking back from the
    // position as it stands, without a replay.
    std::vector<std::string> sanMoves() const;
    // The SAN of the history's last move, in the position it was made from (its engine text
    // when it was not a legal move there); empty when the history is empty. Costs the same
    // however long the game: the front ends' line for the last move.
    std::string lastSan() const;
    // The same as numbered movetext: "1. e4 e5 2. Nf3", "1... e5 2. Nf3" when black moved
    // first; the numbers count on from the start position's fullmove number.
    std::string sanHistory() const;

    // The FEN of the position the game started from: the standard start after construction,
    // else the text of the last setFen. setBoard does not change it.
    std::string getStartFen() const { return std::string(startText()); }

    // FEN as people write it, then as setFen: fields separated by any run of spaces or tabs
    // (spaces before and after are ignored), the two counters missing (read as 0 and 1) or only the
    // fullmove number missing (1), and a fullmove number of 0 read as 1. Throws what setFen
    // throws, leaving the game untouched. getStartFen() gives the text as setFen read it.
    void setFenLenient(const std::string& fen);

    // The game since construction or setFen as PGN in the export format (writePgn in
    // engine/pgn.h): the seven tags, `tags` overriding their defaults and adding others after
    // them; SetUp and FEN when the game did not start from the standard position; the moves as
    // sanMoves gives them. The result, unless `tags` sets Result, is the game's own when the
    // rules have ended it (checkmate, stalemate, insufficient material, fivefold repetition,
    // the 75-move rule), else "*": the claimable draws are the players' to claim. Throws
    // std::invalid_argument for a tag name other than letters, digits and "_".
    std::string getPgn(const std::vector<std::pair<std::string, std::string>>& tags = {}) const;

    // Starts the game again from `game`'s start position (its FEN tag, read as setFenLenient
    // reads it, or the standard start) and plays `ply` of its main-line moves, all of them when
    // `ply` is -1 or more than there are, as playMove would: the log, the captured lists and
    // the undo record follow. Throws std::invalid_argument for a game read with a fault, a bad
    // FEN tag, a move that is not legal (the message gives its place, quotes it and says why)
    // or a `ply` below -1, and the game stays as it was.
    void loadPgn(const PgnGame& game, int ply = -1);

  private:
    // Whether playMove reads `text` as the engine's own (else through readMove).
    static bool readsAsEngineText(const std::string& text);
    // The Game::Move of a legal move of the internal board, for the side to move `side`.
    static Move gameMove(const chess_movegen::Board& before, const chess_movegen::Move& move);
    // Throws the reason a move of the engine's text from `from` to `to` (with the letter after
    // "=", or 0) is refused here, in IllegalMove's words; `text` is quoted. Precondition: the
    // move is not legal.
    [[noreturn]] void refuseMove(const std::string& text, Position from, Position to,
                                 char promotion) const;
    // Reads `engineText` as the engine's text and throws why it is refused: MalformedMove for
    // its form, else as refuseMove. `quoted` is the text as given (UCI, say), which the message
    // quotes.
    [[noreturn]] void refuseEngineText(const std::string& quoted,
                                       const std::string& engineText) const;

    static constexpr const char* kStandardStartFen =
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // Set by construction and setFen only, like the repetition history; empty for the
    // standard start, so that a new game and its copies hold no text.
    std::string startFen;
    std::string_view startText() const {
        return startFen.empty() ? std::string_view(kStandardStartFen) : std::string_view(startFen);
    }

  public:
    // ---- Self-check ----

    // Whether the bitboards and keys kept beside the letter board agree with what the letters
    // and fields give when counted afresh. Always true; debug builds check it after every
    // change, and the fuzz targets call it.
    bool stateInStep() const;

  private:
    std::vector<CheckMateExplanation::Blocker> blockersOf(Position square) const;
    // A copy of the kept bitboards, for code that makes moves on a board of its own.
    void loadBoard(chess_movegen::Board* out) const { *out = state.board(); }
    // The castling rights as movegen bits (1, 2, 4, 8: white's king and queen side, then
    // black's), gathered from the four flags at once.
    unsigned rights() const {
        std::uint16_t kingSide;
        std::uint16_t queenSide;
        std::memcpy(&kingSide, castlingKingSideAllowed, 2);
        std::memcpy(&queenSide, castlingQueenSideAllowed, 2);
        return rightsOf(kingSide | static_cast<std::uint32_t>(queenSide) << 16);
    }
    // The bits of the four flags' bytes (white's king side lowest, then black's, white's and
    // black's queen side), each 0 or 1: the product puts each byte's bit in its place in the top
    // byte, and nothing else reaches it.
    static constexpr unsigned rightsOf(std::uint32_t flags) {
        return ((flags * 0x01040208u) >> 24) & 0xFu;
    }
    // The other way: each bit of `bits` (rights()'s) to its flag's byte, the shifts of the
    // product apart enough that no two bits meet.
    static constexpr std::uint32_t flagsOf(unsigned bits) {
        return (bits * 0x00208041u) & 0x01010101u;
    }
    // The castling rights from rights()'s bits.
    void setRights(unsigned bits);
    // Writes `letter` on the square, in the letters and on the bitboards: the one place where a
    // square changes. settleState must follow before the position is read.
    void place(Position square, char letter) {
        char& on = board[square.row][square.column];
        state.replace(square.row * 8 + square.column, on, letter);
        on = letter;
    }
    // After any change of letters, side to move, rights or en-passant target: the derived
    // state and the keys follow.
    void settleState();
    // How this game's FEN texts read: as Chess960's when its castling rows are (chess960.h).
    chess_movegen::FenRules fenRules() const {
        return state.board().rules == &chess_movegen::kStandardCastling
                   ? chess_movegen::FenRules::STANDARD
                   : chess_movegen::FenRules::CHESS960;
    }
    friend void chess960::setUp(Game& game, const std::string& fen);
    friend bool chess960::isChess960(const Game& game);
    friend std::string chess960::shredderFen(const Game& game);
    // Takes a position that readFen accepted, with its letters: the fields, an empty log and
    // history, the state settled.
    void setPosition(const chess_movegen::PositionValue& position, const char (&letters)[8][8]);
    // Takes the move of the history's record `p`, its last, back off the board and fields
    // (not the log, nor the history itself).
    void unmake(const Played& p);
    // Clears the undo record's flags after the move it describes has been taken back.
    void endUndo();
    void clearUndo() const;
    // logMove for a text already in the log's form, `length` characters from `text`.
    void logText(const char* text, std::size_t length);
    // A move's text in the log's form, as logMove pads it: two spaces after a plain move.
    static void toLogForm(const char (&text)[8], char (&out)[7]) {
        for (int i = 0; i < 7; ++i)
            out[i] = text[i];
        if (out[5] == '\0') out[5] = out[6] = ' ';
    }
    // Exchanges every member with `other`'s, the log's memory pool included; allocates nothing.
    void swapState(Game& other) noexcept;
    // The position before the history's move `index`, walking back from `letters` (the board
    // after the move, which it turns into the board before it).
    static void unmakeLetters(const Played& p, const Special& special, char (&letters)[8][8]);
    // The squares the record's move wrote, in movePiece's order (the pawn taken en passant,
    // origin, destination, the rook's two), with the letters they held before; their number.
    // Taking back is this in reverse.
    static int writesOf(const Played& p, const Special& special, Undo::Written (&out)[5]);
    // The Special of a history record, or one that applies nothing.
    const Special& specialOf(const Played& p) const {
        return p.special != 0 ? specials[p.special - 1] : kNoSpecial;
    }
    static const Special kNoSpecial;
    // The letter a history record's move took, or '\0'.
    static char capturedBy(const Played& p, const Special& special) {
        return p.special != 0 ? special.captured : p.took() ? p.target : '\0';
    }
    // The fullmove number before the history's last move `p`.
    int fullmoveBefore(const Played& p) const {
        return p.mover() == BLACK && (p.flags & kFullmoveKept) == 0 ? fullmoveNumber - 1
                                                                    : fullmoveNumber;
    }
    // movePiece's Chess960 castling and rights, apart from the standard path.
    void castle960(Played* record, Special* special, Position from, Position to,
                   const Castling& castling);
    void keepRights960(Position from, Position to);
    // The SANs of the history's moves into `sans` when the log holds exactly those moves and
    // every one was a legal move as made; false (and `sans` unspecified) otherwise.
    bool sansFromHistory(std::vector<std::string>* sans) const;
    // Whether setBoard has changed the board since construction or setFen: the history then
    // no longer starts from getStartFen().
    bool boardReplaced = false;
    // Keeps the black text the last move's log text replaced, for the history's record.
    void keepReplaced(Played& record);
    static constexpr std::uint8_t kNoSquare = 0xFF;
    static constexpr std::uint8_t kLogged = 1;        // the move took a logMove text along
    static constexpr std::uint8_t kLoggedOpened = 2;  // that text opened a row
    static constexpr std::uint8_t kLoggedReplaced =
        4;  // it replaced a black text, kept in replacedTexts

    // swapState names every data member, these and startFen above.
    //
    // The log's rows, written up to the last `unlogged` moves of the history: moves that
    // playLegalMove made with their own text, as logMove would have written it, and whose rows
    // are written from their records when the log is next read or changed (writeLog). Until
    // then, nothing was logged for the side to move (pendingLog is empty), each such record's
    // `logged` bits already say how its row went in (no black text replaced), and the last
    // of them is the last move: it is taken back without touching the log.
    // A game that has written no row holds no log (a new game and its copies allocate none).
    mutable std::optional<MoveLog> moves;
    // Read without the lock by const readers (writeLog), written with release.
    class SharedCount {
      public:
        SharedCount() = default;
        SharedCount(const SharedCount& other) : value_(other.get()) {}
        SharedCount& operator=(const SharedCount& other) {
            set(other.get());
            return *this;
        }
        std::size_t get() const { return value_.load(std::memory_order_acquire); }
        void set(std::size_t value) { value_.store(value, std::memory_order_release); }

      private:
        std::atomic<std::size_t> value_{0};
    };
    mutable SharedCount unlogged;
    // The rows written, or an empty log; the log itself, made when first needed.
    const MoveLog& logRows() const;
    MoveLog& rows() const {
        if (!moves) moves.emplace();
        return *moves;
    }
    std::size_t rowCount() const { return moves ? moves->size() : 0; }
    // Held while a const reader writes the rows (getMoves on a game shared by threads).
    struct LogLock {
        std::mutex mutex;
        LogLock() = default;
        LogLock(const LogLock&) {}
        LogLock& operator=(const LogLock&) { return *this; }
    };
    mutable LogLock logLock;
    // Writes the rows of the unlogged moves: writeLog from const readers, under the lock;
    // logUnlogged where the game is being changed.
    void writeLog() const;
    void logUnlogged() const;
    // The log bits of the next move if its row may be left unwritten (nothing logged for the
    // side to move, and its row would replace no black text), else 0. Its text must be the
    // one legalMoves writes, which is what logUnlogged writes back.
    std::uint8_t deferredLog() const;
    // playLegalMove of the legal move `found` of the position as it stands.
    void playFound(const chess_movegen::Move& found);
    void carryOut(Position from, Position to, const EnPassant* enPassant, const Castling* castling,
                  const Promotion* promotion, std::uint8_t deferred);
    // What one logMove did to the log, so that the undo of its move takes back exactly that.
    struct LogEntry {
        std::size_t rows = 0;    // the log's rows right after it; 0 for no entry
        bool openedRow = false;  // it opened a row, else it set the last row's black text
        std::string replaced;    // the black text it replaced
    };
    // The text logged for the side to move, until movePiece or deleteLastMove takes it. A move
    // takes it only while the log still has its rows (setFen empties the log under it).
    LogEntry pendingLog;
    // The last move's own text, when it was logged: what undoLastMove takes out of the log.
    mutable LogEntry movedLog;
    // The history, the Specials of its moves that have one, and the black texts its logged moves
    // replaced (nearly always none), each in order.
    std::vector<Played> played;
    std::vector<Special> specials;
    std::vector<std::string> replacedTexts;
    std::vector<char> whiteCaptured;
    std::vector<char> blackCaptured;
    char board[8][8];
    // The undo record, made from a history record when it is read (see getUndo): movePiece
    // keeps the one record, and an undo keeps a copy of the record it took back, so that
    // neither makes a record nobody may read. `canUndo` is its flag of that name.
    enum class UndoFrom : std::uint8_t {
        RECORD,      // `undo` holds it
        LAST_MOVE,   // made from played.back()
        TAKEN_BACK,  // made from `takenBack`, then cleared as an undo clears it
    };
    mutable Undo undo;
    mutable UndoFrom undoFrom;
    Played takenBack;
    Special takenBackSpecial;  // its Special, when it has one
    int takenBackFullmove;     // the fullmove number before it
    bool canUndo;
    bool castlingKingSideAllowed[2];
    bool castlingQueenSideAllowed[2];
    int currentTurn;
    bool finished;
    int enPassantSquare;  // row * 8 + column of the en-passant target, or -1
    int halfmoveClock;
    int fullmoveNumber;
    // The letters' bitboards, the keys, and the repetition keys of the positions before each
    // move since setFen or construction, as far back as repetition can read.
    chess_movegen::PositionState state;
};

inline void Game::logText(const char* text, std::size_t length) {
    // The text is made first, so that running out of memory leaves the log as it was; the
    // moves that follow cannot fail.
    std::string logged(text, length);
    MoveLog& log = rows();
    if (getCurrentTurn() == WHITE || log.empty()) {
        log.emplace_back();
        (getCurrentTurn() == WHITE ? log.back().whiteMove : log.back().blackMove) =
            std::move(logged);
        pendingLog.openedRow = true;
    } else {
        std::string& black = log.back().blackMove;
        pendingLog.replaced = std::move(black);
        black = std::move(logged);
        pendingLog.openedRow = false;
    }
    pendingLog.rows = log.size();
}

inline bool operator==(const Game::Round& a, const Game::Round& b) {
    return a.whiteMove == b.whiteMove && a.blackMove == b.blackMove;
}
