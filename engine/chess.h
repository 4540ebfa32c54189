#pragma once

#include <string>

// Chess owns the piece alphabet and the standard starting position, and scopes the plain
// records through which every query and move operation of Game exchanges squares,
// hypothetical moves, special-move descriptions and attack-scan results.
//
// Board coordinates: a board is char[8][8] indexed [row][column]. Row 0 is rank 1 (white's
// back rank), column 0 is file A, so A4 is row 3, column 0. "Up" means towards higher rows,
// "right" towards higher columns.
//
// Piece letters: K Q R B N P for white, k q r b n p for black, and the space for an empty
// square (the only mark of one). Piece kinds are compared on the letter folded to upper case.
class Chess {
  public:
    // Colours, also the side to move and the index of every per-colour array.
    static constexpr int WHITE = 0;
    static constexpr int BLACK = 1;

    // The kind of line between two squares.
    enum Direction { HORIZONTAL = 0, VERTICAL = 1, DIAGONAL = 2, L_SHAPE = 3 };

    // A castling side: the queen side is that of the rook starting on file A. castlingAllowed
    // treats every value other than QUEEN_SIDE as the king side.
    enum Side { QUEEN_SIDE = 2, KING_SIDE = 3 };

    // One square. Always passed by value.
    struct Position {
        int row;
        int column;
    };

    // A move that has not been made: queries that take one look at the board as if `piece`
    // stood on `to` and `from` were empty. A null pointer means no move is considered.
    struct IntendedMove {
        char piece;
        Position from;
        Position to;
    };

    // The en-passant part of a move: `pawnCaptured` is the square of the pawn taken (not the
    // square the capturing pawn moves to). Meaningful only while `applied` is true.
    struct EnPassant {
        bool applied;
        Position pawnCaptured;
    };

    // The rook's part of a castling; the king's own step is the move itself.
    struct Castling {
        bool applied;
        Position rookBefore;
        Position rookAfter;
    };

    // A pawn promotion: `after` is placed on the destination, `before` (the pawn) goes back on
    // the origin when the move is taken back.
    struct Promotion {
        bool applied;
        char before;
        char after;
    };

    // One attacker found by an attack scan. `piece` is folded to upper case; its colour is the
    // opponent of the colour the square was scanned for.
    struct Attacker {
        Position pos;
        Direction dir;
        char piece;
    };

    // The result of an attack scan on one square. Entries 0 .. numAttackers - 1 are filled in
    // scan order (the eight rays, then at most one knight); the rest stay zero. Nine entries
    // always suffice. Value-initialise it (`UnderAttack result{}`) to start from all zero.
    struct UnderAttack {
        bool underAttack;
        int numAttackers;
        Attacker attackers[9];
    };

    // Fills initialBoard with the standard starting position.
    Chess();

    // ---- Pieces ----

    // WHITE exactly for 'A' to 'Z' (isupper in the C locale), BLACK for every other character:
    // the space, digits, punctuation and bytes above 127 included. Code that must tell an empty
    // square from a black piece tests for the space first.
    static int getPieceColor(char piece);
    static bool isWhitePiece(char piece);
    static bool isBlackPiece(char piece);  // true for the space as well

    // "White " or "Black " (by isWhitePiece) followed by the noun of the folded letter:
    // "king", "queen", "rook", "bishop", "knight", "pawn", or "unknow piece" for anything else.
    static std::string describePiece(char piece);

    // The standard starting position; nothing changes it after construction.
    char initialBoard[8][8];
};

inline bool operator==(Chess::Position a, Chess::Position b) {
    return a.row == b.row && a.column == b.column;
}
inline bool operator!=(Chess::Position a, Chess::Position b) {
    return !(a == b);
}
