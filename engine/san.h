// SAN and UCI on the internal bitboard position: reading a SAN text into its parts, finding
// the legal moves it fits by generating only the moves of its piece kind onto its square, and
// writing the SAN of a move. Nothing here allocates on success, so a game record can be
// replayed move by move at the speed of the board itself; the messages of the error paths
// are built only when asked for. Internal: Game's notation calls and the PGN reader build on
// it; not part of the installed interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "movegen.h"

namespace chess_san {

// A SAN text read into its parts, not yet matched against a position.
struct SanText {
    int kind;       // chess_movegen::PAWN .. KING
    int fromFile;   // 0..7 when the text names the origin's file, else -1
    int fromRank;   // 0..7 when it names the origin's rank, else -1
    int to;         // the destination square; for castling, the king's
    int promotion;  // KNIGHT .. QUEEN for a promotion, else KINDS
    int castling;   // 0, or CASTLES_KING_SIDE, CASTLES_QUEEN_SIDE below
    bool capture;   // written with "x"
};
constexpr int CASTLES_KING_SIDE = 1;
constexpr int CASTLES_QUEEN_SIDE = 2;

// Reads `text` as SAN, with the lenient forms Game::readMove documents; the side to move is
// needed for castling's squares. Returns null on success, else a short reason (static text).
inline const char* parse(std::string_view text, int side, SanText* out);

// The legal moves of `board` that `san` fits: writes up to `room` of them to `found` and
// returns how many there are in all; `after` (unless null) gets the position after the first.
inline int match(const chess_movegen::Board& board, const SanText& san, chess_movegen::Move* found,
                 int room, chess_movegen::Board* after = nullptr);

// Why no legal move fits `san` ("no white knight can reach f3"), for an error message.
std::string whyNoMatch(const chess_movegen::Board& board, const SanText& san);

// What reading a SAN text against a position found.
enum class Outcome { NONE, MALFORMED, ILLEGAL, AMBIGUOUS };

// The one legal move of `board` that SAN `text` names, written to `out`: parse, then match.
// `after` (unless null) gets the position the move leaves; the replay of a game goes on from
// it without making the move again.
inline Outcome resolve(const chess_movegen::Board& board, std::string_view text,
                       chess_movegen::Move* out, chess_movegen::Board* after = nullptr);

// Why resolve refused `text`, as the tail of a message: the parse's reason, whyNoMatch, or
// "it fits Nbd2 and Nfd2" with the SAN of each move it fits.
std::string explain(const chess_movegen::Board& board, std::string_view text);

// Whether a move that the board's pieces can make, not a castling, leaves the mover's king safe.
inline bool isLegal(const chess_movegen::Board& board, chess_movegen::Move move);

// Room for any SAN and its terminating zero: "Qa1xb2+" and "exd8=Q#" are the longest.
constexpr std::size_t kSanRoom = 8;

// Writes the SAN of `move`, a legal move of `board`, with "+" or "#", and a terminating zero;
// returns its length.
std::size_t write(const chess_movegen::Board& board, chess_movegen::Move move, char* out);

// Room for any UCI text and its terminating zero ("e7e8q").
constexpr std::size_t kUciRoom = 6;

// Writes the UCI text of `move` and a terminating zero; returns its length.
// Castling is written as the king's own move (e1g1) from the rows of `kingStep`, as UCI writes
// it in standard chess, or with `kingStep` null as the king onto its rook (e1h1), as it writes
// it in Chess960.
std::size_t writeUci(
    chess_movegen::Move move, char* out,
    const chess_movegen::CastlingRules* kingStep = &chess_movegen::kStandardCastling);

}  // namespace chess_san

#include "san_resolve.h"
