// Chess960 (Fischer random chess) for a Game: its 960 starting positions by their standard
// numbers, and games set up from a Chess960 FEN.
//
// A Game is in Chess960 when its position was read as Chess960's: from a FEN whose castling
// field names a rook by its file (Shredder-FEN "HAha", or X-FEN's file letters), which setFen
// reads so by itself, or through setUp or setUpStart here, which read X-FEN's "KQkq" as each
// wing's outermost rook. Castling then follows Chess960's rules: the king goes to the g or c
// file and the rook beside it, whatever squares they start on, with every square between each
// and its destination empty but for the two, and no square the king crosses or lands on
// attacked. Moves are read as SAN (O-O, O-O-O), as UCI with castling as the king onto its rook
// (g1h1, as engines write it with UCI_Chess960), or by the king's destination where no other
// king move goes there; toUci writes the king onto its rook; getFen writes X-FEN. The rules
// model's own castling queries (castlingAllowed and the movePiece records) keep their
// documented meaning.
#pragma once

#include <string>

#include "game.h"

namespace chess960 {

// The number of starting positions; 518 is the standard game's.
constexpr int kStarts = 960;
constexpr int kStandardStart = 518;

// The FEN of starting position `number`, its castling field in X-FEN ("KQkq", each wing having
// one rook). Throws std::out_of_range unless 0 <= number < kStarts.
std::string startFen(int number);

// Sets `game` up from `fen` read as Chess960's (X-FEN or Shredder-FEN), as setFen does
// otherwise: throws std::invalid_argument naming the field at fault, and leaves the game as it
// was then.
void setUp(Game& game, const std::string& fen);

// Sets `game` up at starting position `number`; throws std::out_of_range as startFen does.
void setUpStart(Game& game, int number);

// Whether `game` plays Chess960.
bool isChess960(const Game& game);

}  // namespace chess960
