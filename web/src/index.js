// The chess rules engine for JavaScript: a Game in the words of the popular chess libraries,
// backed by the C++ engine compiled to WebAssembly.
//
// The module loads the engine once, on import (top-level await), so a Game is built
// synchronously. Each Game owns an engine object on the WebAssembly heap; it is freed when the
// Game is garbage-collected, or at once by dispose() (also `using game = new Game()` where the
// runtime has explicit resource management).
//
// Every call that can fail throws one of the error classes below and leaves the game as it was.

import createEngine from '../dist/engine.mjs';

const engine = await createEngine();

// ---- Errors ----

/** Base class of every error this module throws on bad input; `input` is the text at fault. */
export class ChessError extends Error {
  constructor(message, input) {
    super(message);
    this.name = new.target.name;
    this.input = input;
  }
}
/** A move text in none of the notations (SAN, UCI, the engine's "E2-E4"). */
export class MalformedMoveError extends ChessError {}
/** A well-formed move that the rules do not allow in this position. */
export class IllegalMoveError extends ChessError {}
/** A SAN move that names more than one legal move. */
export class AmbiguousMoveError extends ChessError {}
/** A FEN that is not a position, or one that makes no sense. */
export class InvalidFenError extends ChessError {}
/** A PGN text that does not read as a game, or a move in it that cannot be played. */
export class PgnError extends ChessError {}

// The error classes of the bindings' codes for a move, in their order; any other code is a
// ChessError.
const MOVE_ERRORS = [null, MalformedMoveError, IllegalMoveError, AmbiguousMoveError];

function failMove(core, code, input) {
  const Kind = MOVE_ERRORS[code] ?? ChessError;
  throw new Kind(core.error(), input);
}

// ---- Squares, pieces and moves ----

const FILES = 'abcdefgh';
const squareName = (index) => FILES[index & 7] + ((index >> 3) + 1);

function squareIndex(name) {
  if (typeof name !== 'string' || !/^[a-hA-H][1-8]$/.test(name)) return -1;
  return (name.toLowerCase().charCodeAt(0) - 97) + (name.charCodeAt(1) - 49) * 8;
}

const SPACE = 32;
const lowerLetter = (code) => String.fromCharCode(code | 0x20);
const colourOf = (code) => (code < 97 ? 'w' : 'b');

const KIND_EN_PASSANT = 1;
const KIND_CASTLING = 2;
const KIND_PROMOTION = 3;

// A move as the bindings pack it (from, to, kind, promotion letter, piece, captured piece), the
// board being the one before the move.
function moveOf(bytes, at, san) {
  const from = bytes[at];
  const to = bytes[at + 1];
  const kind = bytes[at + 2];
  const piece = bytes[at + 4];
  const captured = bytes[at + 5];
  const move = {
    color: colourOf(piece),
    from: squareName(from),
    to: squareName(to),
    piece: lowerLetter(piece),
    flags: '',
    san,
    uci: squareName(from) + squareName(to),
  };
  if (captured !== SPACE) move.captured = lowerLetter(captured);
  if (kind === KIND_PROMOTION) {
    move.promotion = lowerLetter(bytes[at + 3]);
    move.uci += move.promotion;
  }
  move.flags = flagsOf(move, kind, from, to);
  return move;
}

// The usual one-letter flags: n plain, b two-square pawn step, c capture, e en passant,
// p promotion, k and q castling on the king's and the queen's side.
function flagsOf(move, kind, from, to) {
  let flags = '';
  if (kind === KIND_CASTLING) return (to & 7) > (from & 7) ? 'k' : 'q';
  if (kind === KIND_EN_PASSANT) return 'e';
  if (move.captured !== undefined) flags += 'c';
  if (kind === KIND_PROMOTION) flags += 'p';
  if (move.piece === 'p' && Math.abs(to - from) === 16) flags += 'b';
  return flags || 'n';
}

// ---- Memory ----

// Frees the engine object of a Game that was collected without dispose().
const registry = new FinalizationRegistry((core) => core.delete());
const disposeSymbol = Symbol.dispose ?? Symbol.for('Symbol.dispose');

/** How many engine objects are alive: for tests and leak hunting. */
export function liveEngineObjects() {
  return engine.GameCore.live();
}

export const STARTING_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

/** The deepest depth perft() takes. */
export const MAX_PERFT_DEPTH = engine.GameCore.maxPerftDepth();

/**
 * One game: the position, the moves played since it started, and the rule answers.
 */
export class Game {
  #core;

  /** The starting position, or the position a FEN gives (InvalidFenError otherwise). */
  constructor(fen) {
    const core = new engine.GameCore();
    if (fen !== undefined) {
      const code = core.setFen(String(fen));
      if (code !== 0) {
        const message = core.error();
        core.delete();
        throw new InvalidFenError(message, fen);
      }
    }
    this.#core = core;
    registry.register(this, core, this);
  }

  // The engine object, or an error once disposed.
  get #live() {
    if (this.#core === null) throw new Error('this Game has been disposed');
    return this.#core;
  }

  /** Frees the engine object now; the Game cannot be used afterwards. Calling it again does nothing. */
  dispose() {
    if (this.#core === null) return;
    registry.unregister(this);
    this.#core.delete();
    this.#core = null;
  }
  [disposeSymbol]() {
    this.dispose();
  }

  // ---- Position ----

  /** The position as FEN. */
  fen() {
    return this.#live.fen();
  }

  /** Starts a new game from a FEN; on an InvalidFenError the game stays as it was. */
  load(fen) {
    const core = this.#live;
    const code = core.setFen(String(fen));
    if (code !== 0) throw new InvalidFenError(core.error(), fen);
  }

  /** Starts a new game from the standard starting position. */
  reset() {
    this.load(STARTING_FEN);
  }

  /** The FEN the game started from (construction, load, reset or loadPgn). */
  startFen() {
    return this.#live.startFen();
  }

  /** 'w' or 'b': the side to move. */
  turn() {
    return this.#live.turn() === 0 ? 'w' : 'b';
  }

  /** The piece on a square as { type, color }, or null for an empty (or unknown) square. */
  get(square) {
    const index = squareIndex(square);
    if (index < 0) return null;
    const code = this.#live.board().charCodeAt(index);
    return code === SPACE ? null : { type: lowerLetter(code), color: colourOf(code) };
  }

  /** The board as 8 rows, rank 8 first, each of 8 squares: { square, type, color } or null. */
  board() {
    const letters = this.#live.board();
    const rows = [];
    for (let rank = 7; rank >= 0; --rank) {
      const row = [];
      for (let file = 0; file < 8; ++file) {
        const index = rank * 8 + file;
        const code = letters.charCodeAt(index);
        row.push(code === SPACE ? null : { square: squareName(index), type: lowerLetter(code), color: colourOf(code) });
      }
      rows.push(row);
    }
    return rows;
  }

  /** The board as text, rank 8 at the top, white pieces in capitals, '.' for empty squares. */
  ascii() {
    const letters = this.#live.board();
    let text = '';
    for (let rank = 7; rank >= 0; --rank) {
      text += `${rank + 1} `;
      for (let file = 0; file < 8; ++file) {
        const letter = letters[rank * 8 + file];
        text += (letter === ' ' ? '.' : letter) + (file < 7 ? ' ' : '\n');
      }
    }
    return `${text}  a b c d e f g h\n`;
  }

  // ---- Moves ----

  /**
   * The legal moves: SAN strings, or with verbose move objects; `square` keeps the moves of the
   * piece on that square (none for a square that is empty or not a square).
   */
  moves(options) {
    const { square, verbose = false } = options ?? {};
    const core = this.#live;
    const only = square === undefined ? -1 : squareIndex(square);
    if (square !== undefined && only < 0) return [];
    const count = core.listMoves();
    if (count === 0) return [];
    const sans = core.listedSans().split(' ');
    if (only < 0 && !verbose) return sans;
    const bytes = core.listedMoves();
    const result = [];
    for (let i = 0; i < count; ++i) {
      if (only >= 0 && bytes[i * 6] !== only) continue;
      result.push(verbose ? moveOf(bytes, i * 6, sans[i]) : sans[i]);
    }
    return result;
  }

  /**
   * Plays a move given as SAN ("Nf3", "exd5", "O-O", "e8=Q+"), UCI ("g1f3", "e7e8q"), the
   * engine's text ("G1-F3", "E7-E8=Q"), or an object { from, to, promotion }. Returns the move
   * played as a verbose move object; throws MalformedMoveError, IllegalMoveError or
   * AmbiguousMoveError, whose message says why, and then the game is as it was.
   */
  move(text) {
    const core = this.#live;
    const wanted = typeof text === 'object' && text !== null ? textOf(text) : String(text);
    const code = core.play(wanted);
    if (code !== 0) failMove(core, code, text);
    return moveOf(core.playedMove(), 0, core.playedSan());
  }

  /** Takes back the last move and returns it (a verbose move object), or null when there is none. */
  undo() {
    const core = this.#live;
    if (!core.undo()) return null;
    return moveOf(core.playedMove(), 0, core.playedSan());
  }

  /** The moves played since the game started: SAN strings, or verbose move objects. */
  history(options) {
    const { verbose = false } = options ?? {};
    const core = this.#live;
    const sans = core.sanMoves().split(' ').filter(Boolean);
    if (!verbose) return sans;
    // The packed form needs each move's position: replay the game on a scratch engine.
    const scratch = new engine.GameCore();
    try {
      scratch.setFen(core.startFen());
      return sans.map((san) => {
        scratch.play(san);
        return moveOf(scratch.playedMove(), 0, san);
      });
    } finally {
      scratch.delete();
    }
  }

  // ---- PGN ----

  /**
   * The game in PGN export format: the seven standard tags (`tags` overriding their values and
   * adding others after them), SetUp and FEN when the game did not start from the standard
   * position, the moves in SAN, and the result when the rules have ended the game, else "*".
   * Throws PgnError for a tag name other than letters, digits and "_".
   */
  pgn(tags = {}) {
    const core = this.#live;
    const named = Object.fromEntries(Object.entries(tags ?? {}).map(([name, value]) => [String(name), String(value)]));
    if (core.writePgn(named) !== 0) throw new PgnError(core.error(), tags);
    return core.text();
  }

  /**
   * Replaces the game with the first game of a PGN text: its start position (its FEN tag, or the
   * standard start) and all its main-line moves. Throws PgnError, saying where and why, for a
   * text that holds no game, a fault in it or a move that cannot be played; then the game is as
   * it was.
   */
  loadPgn(pgn) {
    const core = this.#live;
    if (core.loadPgn(String(pgn)) !== 0) throw new PgnError(core.error(), pgn);
  }

  // ---- State ----

  /** One of 'in-play', 'checkmate', 'stalemate', 'insufficient-material', 'fifty-move-rule',
   * 'threefold-repetition', 'fivefold-repetition', 'seventy-five-move-rule'. */
  status() {
    return this.#live.status();
  }

  /** Whether the side to move is in check. */
  isCheck() {
    return this.#live.inCheck();
  }
  inCheck() {
    return this.isCheck();
  }
  isCheckmate() {
    return this.status() === 'checkmate';
  }
  isStalemate() {
    return this.status() === 'stalemate';
  }
  isInsufficientMaterial() {
    return this.status() === 'insufficient-material';
  }
  /** Threefold or fivefold: the position has stood at least three times. */
  isThreefoldRepetition() {
    const status = this.status();
    return status === 'threefold-repetition' || status === 'fivefold-repetition';
  }
  /** Fifty or seventy-five moves without a capture or a pawn move. */
  isDrawByFiftyMoves() {
    const status = this.status();
    return status === 'fifty-move-rule' || status === 'seventy-five-move-rule';
  }
  /** Any draw: stalemate, insufficient material, repetition, the fifty- or seventy-five-move rule.
   * The fifty-move rule and threefold repetition are draws a player may claim; play can go on. */
  isDraw() {
    const status = this.status();
    return status !== 'in-play' && status !== 'checkmate';
  }
  /** Checkmate or any draw. */
  isGameOver() {
    return this.status() !== 'in-play';
  }

  /**
   * Why the side to move is or is not checkmated, by the full rules: the checkers, each square
   * next to the king (free, covered and by what, or held by its own piece), the pieces that could
   * take the checker or step between and what pins them, and the same in sentences (`text`).
   */
  explainMate() {
    return this.#live.explainMate();
  }

  /**
   * The number of leaves of the legal move tree `depth` plies deep (1 at depth 0). Throws
   * RangeError unless `depth` is a whole number from 0 to MAX_PERFT_DEPTH.
   */
  perft(depth) {
    if (!Number.isInteger(depth) || depth < 0 || depth > MAX_PERFT_DEPTH) {
      throw new RangeError(`perft depth must be a whole number from 0 to ${MAX_PERFT_DEPTH}, not ${depth}`);
    }
    return this.#live.perft(depth);
  }
}

// { from: 'e7', to: 'e8', promotion: 'q' } in the engine's notation ("E7-E8=Q"), which reads
// squares only in that form; the engine judges what comes out.
function textOf({ from, to, promotion }) {
  return `${from ?? ''}-${to ?? ''}${promotion ? `=${String(promotion).toUpperCase()}` : ''}`;
}
