// Types of the chess rules engine for JavaScript (src/index.js).

/** A square such as "e4": file a-h, rank 1-8. */
export type Square = `${'a' | 'b' | 'c' | 'd' | 'e' | 'f' | 'g' | 'h'}${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8}`;
/** The side: white or black. */
export type Color = 'w' | 'b';
/** A piece kind: pawn, knight, bishop, rook, queen, king. */
export type PieceSymbol = 'p' | 'n' | 'b' | 'r' | 'q' | 'k';
/** A piece letter as the engine writes it: capitals for white, small letters for black. */
export type PieceLetter = 'P' | 'N' | 'B' | 'R' | 'Q' | 'K' | PieceSymbol;

export type Status =
  | 'in-play'
  | 'checkmate'
  | 'stalemate'
  | 'insufficient-material'
  | 'fifty-move-rule'
  | 'threefold-repetition'
  | 'fivefold-repetition'
  | 'seventy-five-move-rule';

export interface Piece {
  type: PieceSymbol;
  color: Color;
}

/** A legal move, as moves({ verbose: true }), move(), undo() and history({ verbose: true }) give it. */
export class Move {
  color: Color;
  from: Square;
  to: Square;
  piece: PieceSymbol;
  /** The piece taken, if any (a pawn for an en-passant capture). */
  captured?: PieceSymbol;
  /** The new piece of a promotion. */
  promotion?: Exclude<PieceSymbol, 'p' | 'k'>;
  /** n plain, b two-square pawn step, c capture, e en passant, p promotion, k and q castling. */
  flags: string;
  /** Standard algebraic notation, with + or #: "Nf3", "exd5", "O-O", "e8=Q+". */
  san: string;
  /** UCI: "e2e4", "e7e8q", "e1g1". */
  uci: string;
  /** The same as uci: from, to and the promotion letter. */
  lan: string;
  /** The FEN of the position before the move. */
  before: string;
  /** The FEN of the position after the move. */
  after: string;
  /** A capture, en passant included. */
  isCapture(): boolean;
  isPromotion(): boolean;
  isEnPassant(): boolean;
  isKingsideCastle(): boolean;
  isQueensideCastle(): boolean;
  /** A pawn's two-square step. */
  isBigPawn(): boolean;
}

/** A piece on a square, in an explanation. */
export interface PlacedPiece {
  square: Square;
  piece: PieceLetter;
}

/** A piece that could take the checker or step between it and the king, and what pins it. */
export interface Defender extends PlacedPiece {
  /** It takes the checking pawn en passant. */
  enPassant: boolean;
  /** Empty when the piece answers the check; else the enemy pieces its move would uncover. */
  pinnedBy: PlacedPiece[];
}

/** Why the side to move is or is not checkmated, by the full rules. */
export interface MateExplanation {
  inCheck: boolean;
  checkmate: boolean;
  color: Color;
  king: PlacedPiece;
  checkers: PlacedPiece[];
  /** Each square next to the king, lower rank first, file a first. */
  kingSquares: {
    square: Square;
    kind: 'free' | 'covered' | 'own-piece';
    occupant?: PieceLetter;
    /** For a covered square: the enemy pieces that would attack the king there. */
    coveredBy: PlacedPiece[];
  }[];
  /** With a single checker: what could take it (the king's own captures are among kingSquares). */
  capturers: Defender[];
  /** For a line checker: the squares between, from the checker towards the king. */
  blocks: { square: Square; defenders: Defender[] }[];
  /** The same in short English sentences, ending in "Checkmate." or "Not checkmate.". */
  text: string;
}

/** Base class of every error thrown on bad input; `input` is what was given. */
export class ChessError extends Error {
  readonly input: unknown;
}
/** A move text in none of the notations. */
export class MalformedMoveError extends ChessError {}
/** A well-formed move that the rules do not allow in this position. */
export class IllegalMoveError extends ChessError {}
/** A SAN move that names more than one legal move. */
export class AmbiguousMoveError extends ChessError {}
/** A FEN that is not a position, or one that makes no sense. */
export class InvalidFenError extends ChessError {}
/** A PGN text that does not read as a game, or a move in it that cannot be played. */
export class PgnError extends ChessError {}
/** An option a call does not take, or a value it cannot take; `input` is the option's name. */
export class OptionError extends ChessError {}

/**
 * The engine's WebAssembly heap has no room for what a call needs, even with the engine objects
 * of the other games put aside. Any call may throw it; the game is as it was.
 */
export class OutOfMemoryError extends Error {}
/**
 * The engine failed inside its WebAssembly code (a fault of the engine, not of the input);
 * `cause` is the error the runtime gave. The game is made again from its moves on its next
 * call, or, should that fail too, throws EngineError from then on.
 */
export class EngineError extends Error {}

/** Whether a FEN is a position the engine takes, and if not why. */
export function validateFen(fen: string): { ok: true } | { ok: false; error: string };

/** The games of a PGN text, each as its own text for loadPgn(); throws PgnError when it holds none. */
export function splitPgn(pgn: string): string[];

export const STARTING_FEN: string;
/** The deepest depth perft() takes (20). */
export const MAX_PERFT_DEPTH: number;

/**
 * How many engine objects are alive (each Game holds one until disposed or collected, but while
 * it is put aside to make room).
 */
export function liveEngineObjects(): number;
/** Bytes in use on the engine's WebAssembly heap: for tests and leak hunting. */
export function engineHeapBytes(): number;

/**
 * One game. Its engine object lives on the WebAssembly heap; it is freed when the Game is
 * garbage-collected, or at once by dispose() or a `using` declaration. When the heap is full, the
 * engine objects of the games not in use are put aside as their moves, in JavaScript memory, and
 * made again when next used.
 */
export class Game {
  /** The standard starting position, or the position of a FEN (throws InvalidFenError). */
  constructor(fen?: string);

  /** Frees the engine object now. Any later call but dispose() throws. */
  dispose(): void;
  [Symbol.dispose](): void;

  fen(): string;
  /** The FEN the game started from. */
  startFen(): string;
  /** A new game from a FEN; on InvalidFenError the game stays as it was. */
  load(fen: string): void;
  /**
   * A new Chess960 game from a starting number (0 to 959; RangeError otherwise) or a FEN read as
   * Chess960's (X-FEN or Shredder-FEN; InvalidFenError otherwise).
   */
  loadChess960(position: number | string): void;
  /** Whether the game is played by Chess960's castling rules. */
  isChess960(): boolean;
  /** A new game from the standard starting position. */
  reset(): void;
  turn(): Color;
  get(square: Square | string): Piece | null;
  /** Rank 8 first, file a first. */
  board(): ({ square: Square; type: PieceSymbol; color: Color } | null)[][];
  ascii(): string;
  /** Null for what is not a square. */
  squareColor(square: Square | string): 'light' | 'dark' | null;
  /** The squares of the pieces of `color` (the side to move unless said) that attack `square`. */
  attackers(square: Square | string, color?: Color): Square[];
  isAttacked(square: Square | string, color: Color): boolean;
  /** 1 at the start, one more after each black move. */
  moveNumber(): number;
  /** The Polyglot key of the position as 16 hexadecimal digits (BigInt(`0x${hash}`) for the number). */
  hash(): string;
  /** OptionError for a colour other than 'w' and 'b'. */
  getCastlingRights(color: Color): { k: boolean; q: boolean };
  /**
   * Gives or takes the rights named; whether they now stand as asked. The game starts again from
   * the changed position, as after put() and remove(). OptionError for a colour other than 'w'
   * and 'b', or a right other than k and q.
   */
  setCastlingRights(color: Color, rights: { k?: boolean; q?: boolean }): boolean;
  /**
   * Puts a piece on a square; false, and nothing changes, for a position the rules cannot hold.
   * The game starts again from the new position (no move to take back); the headers stay.
   */
  put(piece: Piece, square: Square | string): boolean;
  /** The piece taken off, or undefined (an empty square, or a king, which the position needs). */
  remove(square: Square | string): Piece | undefined;
  /**
   * Empties the board but for the two kings, which every position here has: they stay where
   * they stand; white to move, no castling rights or en-passant square, counters 0 and 1. The
   * moves, comments and NAGs go, and the headers unless `preserveHeaders` (FEN and SetUp go even
   * then). Another option throws OptionError.
   */
  clear(options?: { preserveHeaders?: boolean } | null): void;

  /** Null or undefined options are the defaults; another option throws OptionError. */
  moves(options?: { square?: Square | string; piece?: PieceSymbol; verbose?: false } | null): string[];
  moves(options: { square?: Square | string; piece?: PieceSymbol; verbose: true }): Move[];
  /**
   * Plays SAN, UCI, the engine's text ("E2-E4") or { from, to, promotion }. Throws
   * MalformedMoveError, IllegalMoveError or AmbiguousMoveError and then changes nothing.
   */
  move(move: string | { from: Square | string; to: Square | string; promotion?: string }): Move;
  /** Takes back the last move and returns it, or null when none was played. */
  undo(): Move | null;
  history(options?: { verbose?: false } | null): string[];
  history(options: { verbose: true }): Move[];

  /**
   * The game in PGN export format, with the headers, comments and NAGs. The result is the Result
   * header's, else the rules' when they have ended the game, else "*". Movetext lines hold at
   * most `maxWidth` characters (80 unless said, 0 for no limit) but for a longer word; lines
   * end in `newline` ("\n" unless said). Another option throws OptionError.
   */
  pgn(options?: { maxWidth?: number; newline?: string } | null): string;
  /**
   * Replaces the game with the first game of a PGN text, its tags becoming the headers (Result
   * from the result after the moves when no tag gives it) and its main line's comments and NAGs
   * kept; throws PgnError and then changes nothing.
   */
  loadPgn(pgn: string): void;

  /** Sets a PGN header and returns all of them. */
  setHeader(key: string, value: string): Record<string, string>;
  /** The headers loadPgn read and those set since (load and reset clear them). */
  getHeaders(): Record<string, string>;
  /** Whether there was such a header to remove. */
  removeHeader(key: string): boolean;
  /** The comment on the current position, after the move that led to it. */
  getComment(): string | undefined;
  setComment(comment: string): void;
  /** The comment removed, if there was one. */
  removeComment(): string | undefined;
  /** The comments of the game's positions, the start first. */
  getComments(): { fen: string; comment: string }[];

  status(): Status;
  isCheck(): boolean;
  inCheck(): boolean;
  isCheckmate(): boolean;
  isStalemate(): boolean;
  isInsufficientMaterial(): boolean;
  /** The position has stood three times or more. */
  isThreefoldRepetition(): boolean;
  /** Fifty or seventy-five moves without a capture or a pawn move. */
  isDrawByFiftyMoves(): boolean;
  /** Any draw; the fifty-move rule and threefold repetition are draws a player may claim. */
  isDraw(): boolean;
  isGameOver(): boolean;

  explainMate(): MateExplanation;
  /** Leaves of the legal move tree `depth` plies deep; RangeError unless a whole number from 0 to MAX_PERFT_DEPTH. */
  perft(depth: number): number;
}
