// The chess rules engine for JavaScript: a Game in the words of the popular chess libraries,
// backed by the C++ engine compiled to WebAssembly.
//
// The engine starts once, so that a Game is built synchronously: in Node on first use (read,
// compiled and instantiated synchronously, which Node allows, so the import costs none of it),
// elsewhere on import (top-level await), as browsers refuse a synchronous compile of a module this
// size on their main thread. Each Game owns an engine object on the WebAssembly heap; it is freed when the
// Game is garbage-collected, or at once by dispose() (also `using game = new Game()` where the
// runtime has explicit resource management). The collector does not see that heap, and gives
// back nothing while a loop runs: when the heap is full, the engine objects of the other games
// are put aside as records in JavaScript memory, and made again from them when next used.
//
// Every call that can fail throws one of the error classes below and leaves the game as it was.

import createEngine from '../dist/engine.mjs';

const ENGINE_URL = new URL('../dist/engine.wasm', import.meta.url);
// Node, with the synchronous way to its file system that a first use needs (Node 20.16 on).
const NODE_FS = ENGINE_URL.protocol === 'file:' && typeof process === 'object' && process.versions?.node
  ? process.getBuiltinModule?.('node:fs') ?? null
  : null;

// The engine's exports once it has started, and where the reply record the bindings fill after
// each call stands (see bindings.cpp), as an index of 32-bit words: the last call's text, packed
// moves and failure message, each as its address and size.
let wasm = null;
let TEXT_AT = 0;
let TEXT_SIZE = 0;
let MOVES_AT = 0;
let MOVES_SIZE = 0;
let ERROR_AT = 0;
let ERROR_SIZE = 0;
// Where the bindings describe the move the last play call made (see Played in bindings.cpp), as
// a byte address, and the offsets of its fields: two 32-bit words (the FEN's two counters), then
// the packed move, whether its SAN is the text given, the sizes of the SAN, of the fields (0 when
// they are as the wrapper knows them, FIELDS_UNKNOWN when it must read the FEN) and of the texts
// of the ranks of the move's origin and destination, and their bytes.
let PLAYED_AT = 0;
const PLAYED_MOVE = 8;
const PLAYED_SAN_IS_INPUT = 14;
const PLAYED_SAN_SIZE = 15;
const PLAYED_FIELDS_SIZE = 16;
const PLAYED_FROM_RANK_SIZE = 17;
const PLAYED_TO_RANK_SIZE = 18;
const PLAYED_SAN = 19;
const PLAYED_FIELDS = 35;
const PLAYED_FROM_RANK = 51;
const PLAYED_TO_RANK = 60;
const PLAYED_FROM_RANK_SLOT = 70;
const PLAYED_TO_RANK_SLOT = 72;
// The rank texts that moves have given, by the slot the bindings name with each rank they
// describe (see describeRank in bindings.cpp): a size of 0 there is the text kept here.
const RANK_TEXTS = new Array(4096).fill('');
const FIELDS_UNKNOWN = 255;

// Starts the engine from its compiled module through the loader's instantiateWasm hook:
// synchronously when `sync` (it has started when this returns), else once the promise it returns
// settles.
function startEngine(module, sync) {
  let made = null;
  let failure = null;
  let failed = null;
  const failing = new Promise((resolve, reject) => {
    failed = reject;
  });
  const loaded = createEngine({
    instantiateWasm(imports, receive) {
      if (!sync) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), failed);
        return {};
      }
      try {
        made = new WebAssembly.Instance(module, imports);
      } catch (error) {
        failure = error;
        return {};
      }
      receive(made, module);
      return made.exports;
    },
  });
  if (!sync) return Promise.race([loaded, failing]).then((engine) => started(engine.asm));
  // The loader has run all it runs by now; its promise says nothing more.
  loaded.catch(() => {});
  if (made === null) throw failure ?? new Error('the engine did not start');
  return started(made.exports);
}

// In Node, the engine started at once: read, compiled and instantiated synchronously.
function startInNode() {
  startEngine(new WebAssembly.Module(NODE_FS.readFileSync(ENGINE_URL)), true);
}

// Elsewhere, the engine fetched and compiled as it streams in when served as application/wasm (a
// bundler that knows new URL(..., import.meta.url) ships it as an asset).
async function startElsewhere() {
  const response = await fetch(ENGINE_URL);
  if (!response.ok) throw new Error(`cannot load the engine's WebAssembly from ${ENGINE_URL}: ${response.status}`);
  const module = WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm'
    ? await WebAssembly.compileStreaming(response)
    : await WebAssembly.compile(await response.arrayBuffer());
  await startEngine(module, false);
}

// The engine's exports, the engine started first if it has not.
function engine() {
  if (wasm === null) startInNode();
  return wasm;
}

// Takes the exports of the engine that has just started.
function started(exports) {
  const reply = exports.chess_reply() >>> 2;
  TEXT_AT = reply;
  TEXT_SIZE = reply + 1;
  MOVES_AT = reply + 2;
  MOVES_SIZE = reply + 3;
  ERROR_AT = reply + 4;
  ERROR_SIZE = reply + 5;
  PLAYED_AT = exports.chess_played();
  heap = new Uint8Array(exports.memory.buffer);
  words = new Uint32Array(exports.memory.buffer);
  STACK_TOP = exports.stackSave();
  if (exports.chess_max_perft_depth() !== MAX_PERFT_DEPTH) {
    throw new Error(`the engine's deepest perft is ${exports.chess_max_perft_depth()}, not ${MAX_PERFT_DEPTH}: dist/ and src/ are of different builds`);
  }
  wasm = exports;
}

// Views of the engine's heap. Growing the heap detaches them, which leaves them empty: they are
// made again then, before any read.
let heap = new Uint8Array(0);
let words = new Uint32Array(0);
function views() {
  if (heap.length === 0) {
    heap = new Uint8Array(wasm.memory.buffer);
    words = new Uint32Array(wasm.memory.buffer);
  }
}

// A game's engine object: the address of its GameCore, and the bindings' calls on it.
class Core {
  constructor(at) {
    this.at = at;
  }
  setFen(bytes) { return wasm.chess_set_fen(this.at, bytes); }
  setChess960(number, bytes) { return wasm.chess_set_chess960(this.at, number, bytes); }
  isChess960() { return wasm.chess_is_chess960(this.at) !== 0; }
  fen() { return wasm.chess_fen(this.at); }
  startFen() { return wasm.chess_start_fen(this.at); }
  turn() { return wasm.chess_turn(this.at); }
  inCheck() { return wasm.chess_in_check(this.at) !== 0; }
  board() { return wasm.chess_board(this.at); }
  listMoves() { return wasm.chess_list_moves(this.at); }
  listHistory() { return wasm.chess_list_history(this.at); }
  play(bytes) { return wasm.chess_play(this.at, bytes); }
  undo() { return wasm.chess_undo(this.at); }
  sanMoves() { return wasm.chess_san_moves(this.at); }
  record() { return wasm.chess_record(this.at); }
  restore(bytes) { return wasm.chess_restore(this.at, bytes); }
  writePgn(bytes) { return wasm.chess_write_pgn(this.at, bytes); }
  loadPgn(bytes) { return wasm.chess_load_pgn(this.at, bytes); }
  positions() { return wasm.chess_positions(this.at); }
  listedAfter() { return wasm.chess_listed_after(this.at); }
  attackers(square, color) { return wasm.chess_attackers(this.at, square, color); }
  key() { return wasm.chess_key(this.at); }
  status() { return STATUS_NAMES[wasm.chess_status(this.at)]; }
  perft(depth) { return wasm.chess_perft(this.at, depth); }
  explainMate() { return wasm.chess_explain_mate(this.at); }
  delete() { wasm.chess_delete(this.at); }
}
const STATUS_NAMES = ['in-play', 'checkmate', 'stalemate', 'insufficient-material', 'fifty-move-rule',
  'threefold-repetition', 'fivefold-repetition', 'seventy-five-move-rule'];

// A new engine object at the start position, or null when the heap has no room for one.
function createCore() {
  const at = engine().chess_create();
  return at === 0 ? null : new Core(at);
}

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
/** An option a call does not take, or a value it cannot take; `input` is the option's name. */
export class OptionError extends ChessError {}

// The options of `call`: {} for null or undefined, else an object whose names are all `known`.
function optionsOf(options, call, known) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new OptionError(`${call} takes an object of options, not ${JSON.stringify(options)}`, options);
  for (const name of Object.keys(options)) {
    if (!known.includes(name)) throw new OptionError(`${call} has no option ${JSON.stringify(name)}: it takes ${known.join(', ')}`, name);
  }
  return options;
}

/**
 * The engine's WebAssembly heap has no room for what a call needs, even with the other games'
 * engine objects put aside. The game is as it was.
 */
export class OutOfMemoryError extends Error {
  constructor(message) {
    super(message);
    this.name = new.target.name;
  }
}
/**
 * The engine failed inside its WebAssembly code: a fault of the engine, not of the input, which
 * `cause` holds as the runtime gave it. The game is made again from its moves on its next call.
 */
export class EngineError extends Error {
  constructor(message, options) {
    super(message, options);
    this.name = new.target.name;
  }
}

// The bindings' failures by kind (their results are the kinds negated): the move errors, and
// out of memory. The others are the error class of the call.
const MOVE_ERRORS = [null, MalformedMoveError, IllegalMoveError, AmbiguousMoveError];
const OUT_OF_MEMORY = 6;

// The result of an engine call, or the error its negative result stands for: `Kind` (called as
// ChessError is, with the input) unless a move error or out of memory.
function check(result, Kind, input) {
  if (result >= 0) return result;
  views();
  const message = decoder.decode(heap.subarray(words[ERROR_AT], words[ERROR_AT] + words[ERROR_SIZE]));
  if (result === -OUT_OF_MEMORY) throw new OutOfMemoryError(message);
  throw new (MOVE_ERRORS[-result] ?? Kind)(message, input);
}

// ---- Texts in and out of the engine ----

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The packed moves the last engine call gave, copied at once: a view of the engine's heap is
// detached when the heap grows, so none is kept past the call that made it.
function readMoves() {
  views();
  return heap.slice(words[MOVES_AT], words[MOVES_AT] + words[MOVES_SIZE]);
}

// The bytes of the text the last engine call gave, as a view to read at once.
function textBytes() {
  views();
  return heap.subarray(words[TEXT_AT], words[TEXT_AT] + words[TEXT_SIZE]);
}

// The text the last engine call gave. A short ASCII one (a SAN, most often) is read faster by
// hand than by the decoder.
function readText() {
  views();
  const at = words[TEXT_AT];
  const end = at + words[TEXT_SIZE];
  if (end - at > 16) return decoder.decode(heap.subarray(at, end));
  let text = '';
  for (let i = at; i < end; ++i) {
    if (heap[i] >= 0x80) return decoder.decode(heap.subarray(at, end));
    text += String.fromCharCode(heap[i]);
  }
  return text;
}

// The `size` bytes of ASCII at `at` on the engine's heap, as a string.
function asciiText(at, size) {
  let text = '';
  for (let i = at; i < at + size; ++i) text += String.fromCharCode(heap[i]);
  return text;
}

// The FEN of the position of `core`.
function currentFen(core) {
  check(core.fen(), EngineError);
  return readText();
}

// The input buffer on the engine's heap: the bindings take no JavaScript string, the wrapper
// writes each text there itself. Room for short texts is kept; a long one's room is given back
// when the next short one comes.
const KEPT_INPUT = 64 * 1024;
let inputAt = 0;
let inputRoom = 0;
// A view of the buffer, made again when the buffer moves or the heap grows (which empties it).
let inputView = new Uint8Array(0);

// Writes `text` as UTF-8 into the input buffer and returns its length in bytes.
function put(text) {
  // A short ASCII text (a move, most often) is written by hand, faster than by the encoder.
  if (text.length <= 32 && inputRoom > 0 && inputRoom <= KEPT_INPUT && inputView.length !== 0) {
    let i = 0;
    for (; i < text.length; ++i) {
      const code = text.charCodeAt(i);
      if (code >= 0x80) break;
      inputView[i] = code;
    }
    if (i === text.length) return i;
  }
  // One byte a character for ASCII; else up to three.
  return encodeInput(text, text.length) ?? encodeInput(text, text.length * 3);
}
function encodeInput(text, bytes) {
  const room = Math.max(bytes, 256);
  if (room > inputRoom || (inputRoom > KEPT_INPUT && room <= KEPT_INPUT)) {
    inputRoom = 0;
    inputAt = engine().chess_input(room);
    if (inputAt === 0) throw new OutOfMemoryError(`out of memory for an input of ${room} bytes`);
    inputRoom = room;
    inputView = new Uint8Array(0);
  }
  if (inputView.length === 0) inputView = new Uint8Array(wasm.memory.buffer, inputAt, inputRoom);
  const { read, written } = encoder.encodeInto(text, inputView);
  return read === text.length ? written : null;
}

// A list as the bindings pass one: each part as its length in bytes, ":" and itself.
function partsText(parts) {
  return parts.map((part) => `${encoder.encode(part).length}:${part}`).join('');
}

// The parts of the list the last engine call gave.
function readParts() {
  const bytes = textBytes();
  const parts = [];
  for (let at = 0; at < bytes.length;) {
    const colon = bytes.indexOf(58, at);
    const length = Number(decoder.decode(bytes.subarray(at, colon)));
    parts.push(decoder.decode(bytes.subarray(colon + 1, colon + 1 + length)));
    at = colon + 1 + length;
  }
  return parts;
}

// ---- Squares, pieces and moves ----

const FILES = 'abcdefgh';
const SQUARE_NAMES = Array.from({ length: 64 }, (_, index) => FILES[index & 7] + ((index >> 3) + 1));
const squareName = (index) => SQUARE_NAMES[index];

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

/** A legal move, with the positions before and after it. */
export class Move {
  // `new Move()` is an empty move; the module fills one from a move as the bindings pack it
  // (from, to, kind, promotion letter, piece, captured piece, the board being the one before
  // the move), its SAN and the FENs around it. Every field is set here, always in this order, so
  // that the moves share a few shapes with their fields inside the object.
  constructor(bytes, at, san, before, after) {
    if (bytes === undefined) return;
    const from = bytes[at];
    const to = bytes[at + 1];
    const kind = bytes[at + 2];
    const piece = bytes[at + 4];
    const captured = bytes[at + 5];
    this.color = colourOf(piece);
    this.from = SQUARE_NAMES[from];
    this.to = SQUARE_NAMES[to];
    this.piece = LETTERS[piece];
    this.flags = flagsOf(kind, from, to, piece, captured);
    this.san = san;
    let uci = UCI_NAMES[from * 64 + to] ??= this.from + this.to;
    if (captured !== SPACE) this.captured = LETTERS[captured];
    if (kind === KIND_PROMOTION) {
      this.promotion = LETTERS[bytes[at + 3]];
      uci += this.promotion;
    }
    this.uci = uci;
    this.lan = uci;
    this.before = before;
    this.after = after;
  }

  /** n plain, b two-square pawn step, c capture, e en passant, p promotion, k and q castling. */
  isCapture() {
    return this.flags.includes('c') || this.flags.includes('e');
  }
  isPromotion() {
    return this.flags.includes('p');
  }
  isEnPassant() {
    return this.flags.includes('e');
  }
  isKingsideCastle() {
    return this.flags.includes('k');
  }
  isQueensideCastle() {
    return this.flags.includes('q');
  }
  isBigPawn() {
    return this.flags.includes('b');
  }
}

// A move's origin and destination named together, as UCI writes them: each made once.
const UCI_NAMES = new Array(64 * 64);
// The lower-case letter of each piece letter's code.
const LETTERS = Array.from({ length: 128 }, (_, code) => String.fromCharCode(code | 0x20));

// The usual one-letter flags: n plain, b two-square pawn step, c capture, e en passant,
// p promotion, k and q castling on the king's and the queen's side.
function flagsOf(kind, from, to, piece, captured) {
  if (kind === KIND_CASTLING) return (to & 7) > (from & 7) ? 'k' : 'q';
  if (kind === KIND_EN_PASSANT) return 'e';
  if (kind === KIND_PROMOTION) return captured !== SPACE ? 'cp' : 'p';
  if (captured !== SPACE) return 'c';
  return (piece | 0x20) === 112 && Math.abs(to - from) === 16 ? 'b' : 'n';
}

// The colour `color` names: 'w' or 'b', else OptionError.
function colourOption(color) {
  if (color !== 'w' && color !== 'b') throw new OptionError(`a colour is "w" or "b", not ${JSON.stringify(color)}`, color);
  return color;
}

// The board field of a FEN from the 64 letters of the board, a1 first (a space for an empty
// square).
function boardField(letters) {
  const rows = [];
  for (let rank = 7; rank >= 0; --rank) {
    rows.push(letters.slice(rank * 8, rank * 8 + 8).join('').replace(/ +/g, (run) => String(run.length)));
  }
  return rows.join('/');
}

// ---- Engine objects ----

// A game's hold on the engine: its engine object, or while that is put aside the record that
// makes it again (start FEN and moves, one a line). `suspect` after a trap cut a call on the
// object short; `lost` when its record could not be read then. `fen` is the FEN of the game's
// position while it is known (each move played gives the next), else null, and `parts` its parts
// as playOn keeps them, once a move needs them.
class Hold {
  core = null;
  record = null;
  suspect = false;
  lost = false;
  fen = null;
  parts = null;
}

// Takes `fen` as the FEN of the position of `hold`, or null for one not known; returns it.
function knowPosition(hold, fen) {
  hold.fen = fen;
  hold.parts = null;
  return fen;
}

// The holds that have an engine object: what an allocation failure can put aside.
const resident = new Set();

// Where the stack pointer stands between calls: the module never calls into the engine from a
// call out of it, so every call starts there. A trap leaves the pointer where the call was cut
// short; it is put back here before the engine is called again.
let STACK_TOP = 0;
const WasmException = WebAssembly.Exception ?? class {};

// Whether `error` cut a call into the engine short: a trap of its code, a C++ exception that got
// out, or the stack running out under its recursion (RangeError in V8, InternalError in Firefox).
function isTrap(error) {
  return error instanceof WebAssembly.RuntimeError || error instanceof WasmException ||
    ((error instanceof RangeError || error?.name === 'InternalError') && /stack|recursion/i.test(error?.message));
}

// The engine object of `hold`: made again from its record when it was put aside, or after a trap
// in case the trap left it broken.
function coreOf(hold) {
  if (hold.suspect) {
    // Should this trap too, the game stays suspect for the next call; with no room for the
    // record, this call fails for want of memory and the next one tries again.
    const result = hold.core.record();
    if (result === -OUT_OF_MEMORY) check(result, EngineError);
    hold.suspect = false;
    stow(hold, result < 0 ? null : readText());
    hold.lost = hold.record === null;
    // The call cut short may have changed the position.
    knowPosition(hold, null);
  }
  if (hold.core !== null) return hold.core;
  if (hold.lost) throw new EngineError('this game was lost to an earlier failure of the engine');
  const core = createCore();
  if (core === null) throw new OutOfMemoryError('out of memory for a new game');
  try {
    if (hold.record !== null) check(core.restore(put(hold.record)), EngineError);
  } catch (error) {
    wasm.stackRestore(STACK_TOP);
    deleteCore(core);
    throw error;
  }
  hold.core = core;
  hold.record = null;
  resident.add(hold);
  return core;
}

function deleteCore(core) {
  try {
    core.delete();
  } catch (error) {
    // A destructor cut short leaks what it did not free; the module goes on.
    if (!isTrap(error)) throw error;
    wasm.stackRestore(STACK_TOP);
  }
}

function release(hold) {
  const { core } = hold;
  hold.core = null;
  resident.delete(hold);
  deleteCore(core);
}

// Frees the engine object of `hold`, keeping `record` to make it again.
function stow(hold, record) {
  release(hold);
  hold.record = record;
}

// Puts aside the engine object of every game but `except`, each kept as its record. Returns how
// many were.
function putAside(except) {
  let count = 0;
  for (const hold of resident) {
    if (hold === except || hold.suspect) continue;
    try {
      if (hold.core.record() < 0) continue;
    } catch (error) {
      if (!isTrap(error)) throw error;
      wasm.stackRestore(STACK_TOP);
      hold.suspect = true;
      continue;
    }
    stow(hold, readText());
    ++count;
  }
  return count;
}

// Runs `work` on the engine object of `hold`. When the heap is full, the other games' engine
// objects are put aside and `work` runs once more; then OutOfMemoryError stands.
// The arguments after `work` go to it after the engine object.
function run(hold, work, a, b, c) {
  try {
    return attempt(hold, work, a, b, c);
  } catch (error) {
    if (!(error instanceof OutOfMemoryError) || putAside(hold) === 0) throw error;
    return attempt(hold, work, a, b, c);
  }
}

// One run of `work`. A trap becomes an EngineError; the engine object it hit may be broken, so
// the next call makes the game again from its record. That waits for the next call, which has
// the stack that this one may have run out of.
function attempt(hold, work, a, b, c) {
  try {
    return work(coreOf(hold), a, b, c);
  } catch (error) {
    if (!isTrap(error)) throw error;
    wasm.stackRestore(STACK_TOP);
    // The call may have stopped between the bindings' table of ranks and the texts here.
    wasm.chess_forget_ranks();
    if (hold.core !== null) hold.suspect = true;
    throw new EngineError(`the engine failed: ${error.message}`, { cause: error });
  }
}

// Frees the engine object of a Game that was collected without dispose().
const registry = new FinalizationRegistry((hold) => {
  if (hold.core !== null) release(hold);
});
const disposeSymbol = Symbol.dispose ?? Symbol.for('Symbol.dispose');

/**
 * How many engine objects are alive (a game put aside holds none): for tests and leak hunting.
 */
export function liveEngineObjects() {
  return engine().chess_live();
}

/** Bytes in use on the engine's WebAssembly heap: for tests and leak hunting. */
export function engineHeapBytes() {
  return engine().chess_heap_bytes();
}

export const STARTING_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

/**
 * Whether a FEN is a position the engine takes: { ok: true }, or { ok: false, error } with the
 * reason.
 */
export function validateFen(fen) {
  let game;
  try {
    game = new Game(fen);
    return { ok: true };
  } catch (error) {
    if (error instanceof InvalidFenError) return { ok: false, error: error.message };
    throw error;
  } finally {
    game?.dispose();
  }
}

/**
 * The games of a PGN text, each as its own text (from its first tag or move to the next game's),
 * for loadPgn() to read one of them. Throws PgnError for a text that holds none.
 */
export function splitPgn(pgn) {
  const text = String(pgn);
  const read = () => {
    const count = check(engine().chess_pgn_game_starts(put(text)), PgnError, pgn);
    return count === 0 ? [] : readText().split(' ').map((place) => place.split(':').map(Number));
  };
  let starts;
  try {
    starts = read();
  } catch (error) {
    // No game's engine object is in use here: all may be put aside.
    if (!(error instanceof OutOfMemoryError) || putAside(null) === 0) throw error;
    starts = read();
  }
  if (starts.length === 0) throw new PgnError('the PGN text holds no game', pgn);
  const bytes = encoder.encode(text);
  const lineStarts = [0];
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) lineStarts.push(i + 1);
  const offsets = starts.map(([line, column]) => lineStarts[line - 1] + column - 1);
  return offsets.map((at, i) => decoder.decode(bytes.subarray(at, offsets[i + 1] ?? bytes.length)));
}

/** The deepest depth perft() takes: the engine's, which says so when it starts. */
export const MAX_PERFT_DEPTH = 20;

/**
 * One game: the position, the moves played since it started, and the rule answers.
 */
export class Game {
  #hold;
  // The PGN tags, and the comments and NAGs of positions by their FEN (the NAGs of the move that
  // led there), kept here: the engine plays the moves only.
  #headers = new Map();
  #comments = new Map();
  #nags = new Map();

  /** The starting position, or the position a FEN gives (InvalidFenError otherwise). */
  constructor(fen) {
    const hold = new Hold();
    try {
      run(hold, (core) => {
        if (fen === undefined) {
          knowPosition(hold, STARTING_FEN);
          return;
        }
        check(core.setFen(put(String(fen))), InvalidFenError, fen);
      });
    } catch (error) {
      if (hold.core !== null) release(hold);
      throw error;
    }
    this.#hold = hold;
    registry.register(this, hold, this);
  }

  // Runs `work` on the engine object, or throws once the game is disposed.
  #run(work) {
    if (this.#hold === null) throw new Error('this Game has been disposed');
    return run(this.#hold, work);
  }

  // The text an engine call gives, or the error of its failure.
  #text(call) {
    return this.#run((core) => {
      check(call(core), EngineError);
      return readText();
    });
  }

  // The engine object has a new position, whose FEN is read when next needed.
  #newPosition() {
    knowPosition(this.#hold, null);
  }

  /** Frees the engine object now; the Game cannot be used afterwards. Calling it again does nothing. */
  dispose() {
    const hold = this.#hold;
    if (hold === null) return;
    registry.unregister(this);
    this.#hold = null;
    if (hold.core !== null) release(hold);
  }
  [disposeSymbol]() {
    this.dispose();
  }

  // ---- Position ----

  /** The position as FEN. */
  fen() {
    // The FEN of the position the last move reached is known without asking (unless a failure
    // of the engine may have changed the position since).
    const hold = this.#hold;
    if (hold !== null && hold.fen !== null && !hold.suspect) return hold.fen;
    return this.#text((core) => core.fen());
  }

  /** Starts a new game from a FEN; on an InvalidFenError the game stays as it was. */
  load(fen) {
    this.#run((core) => {
      check(core.setFen(put(String(fen))), InvalidFenError, fen);
      this.#newPosition();
    });
    this.#forgetNotes();
  }

  /**
   * Starts a new Chess960 game: from starting position `position` (a whole number from 0 to 959,
   * 518 being the standard game's), or from a FEN read as Chess960's (X-FEN, whose KQkq names
   * each wing's outermost rook, or Shredder-FEN's file letters). Castling is then played as
   * "O-O" or "O-O-O", as the king onto its own rook ({ from: 'e1', to: 'h1' }), or as the
   * king's destination where no other king move goes there; fen() writes X-FEN. Throws
   * RangeError for another number and InvalidFenError for a FEN it cannot read; the game stays
   * as it was then. A FEN given to load() or the constructor whose castling field names a
   * rook's file is read as Chess960's too, and so is a PGN game with a Variant header of
   * Chess960.
   */
  loadChess960(position) {
    if (typeof position === 'number') {
      if (!Number.isInteger(position) || position < 0 || position > 959) {
        throw new RangeError(`a Chess960 starting position is a whole number from 0 to 959, not ${position}`);
      }
      this.#run((core) => {
        check(core.setChess960(position, 0), RangeError, position);
        this.#newPosition();
      });
    } else {
      const fen = String(position);
      this.#run((core) => {
        const bytes = put(fen);
        check(core.setChess960(-1, bytes), InvalidFenError, fen);
        this.#newPosition();
      });
    }
    this.#forgetNotes();
  }

  /** Whether the game is played by Chess960's castling rules. */
  isChess960() {
    return this.#run((core) => core.isChess960());
  }

  #forgetNotes() {
    this.#headers.clear();
    this.#comments.clear();
    this.#nags.clear();
  }

  // The FEN of the start position and of the position after each move played.
  #positions() {
    return this.#text((core) => core.positions()).split('\n');
  }

  /** Starts a new game from the standard starting position. */
  reset() {
    this.load(STARTING_FEN);
    // The engine writes the standard start as STARTING_FEN.
    knowPosition(this.#hold, STARTING_FEN);
  }

  /** The FEN the game started from (construction, load, reset or loadPgn). */
  startFen() {
    return this.#text((core) => core.startFen());
  }

  /** 'w' or 'b': the side to move. */
  turn() {
    return this.#run((core) => core.turn()) === 0 ? 'w' : 'b';
  }

  /** The piece on a square as { type, color }, or null for an empty (or unknown) square. */
  get(square) {
    const index = squareIndex(square);
    const letters = this.#text((core) => core.board());
    if (index < 0) return null;
    const code = letters.charCodeAt(index);
    return code === SPACE ? null : { type: lowerLetter(code), color: colourOf(code) };
  }

  /** The board as 8 rows, rank 8 first, each of 8 squares: { square, type, color } or null. */
  board() {
    const letters = this.#text((core) => core.board());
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
    const letters = this.#text((core) => core.board());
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

  /** 'light' or 'dark', or null for what is not a square. */
  squareColor(square) {
    const index = squareIndex(square);
    if (index < 0) return null;
    return ((index & 7) + (index >> 3)) % 2 === 0 ? 'dark' : 'light';
  }

  /**
   * The squares of the pieces of `color` (the side to move unless said) that attack `square`:
   * each the nearest piece on its line, then the knights. None for what is not a square.
   */
  attackers(square, color) {
    const index = squareIndex(square);
    const side = colourOption(color ?? this.turn());
    if (index < 0) return [];
    return this.#run((core) => {
      const count = check(core.attackers(index, side === 'w' ? 0 : 1), EngineError);
      return Array.from(readMoves().subarray(0, count), squareName);
    });
  }

  /** Whether a piece of `color` attacks `square`. */
  isAttacked(square, color) {
    return this.attackers(square, color).length > 0;
  }

  /** The number of the move being played: 1 at the start, one more after each black move. */
  moveNumber() {
    return Number(this.fen().split(' ')[5]);
  }

  /**
   * The position's Polyglot key (the hash by which opening books find a position) as 16
   * hexadecimal digits; BigInt(`0x${game.hash()}`) gives it as a number.
   */
  hash() {
    return this.#text((core) => core.key());
  }

  /**
   * The castling rights of `color` still standing: on the king's side (k) and the queen's (q).
   * OptionError for a colour other than 'w' and 'b'.
   */
  getCastlingRights(color) {
    const field = this.fen().split(' ')[2];
    const [king, queen] = colourOption(color) === 'b' ? ['k', 'q'] : ['K', 'Q'];
    return { k: field.includes(king), q: field.includes(queen) };
  }

  /**
   * Gives or takes the castling rights of `color` that `rights` names ({ k, q }); whether they
   * now stand as asked (a right needs its king and rook at home). The game starts again from the
   * position so changed, as after put() and remove(). OptionError for a colour other than 'w'
   * and 'b', or a right other than k and q.
   */
  setCastlingRights(color, rights) {
    const { k, q } = optionsOf(rights, 'setCastlingRights()', ['k', 'q']);
    const [king, queen] = colourOption(color) === 'b' ? ['k', 'q'] : ['K', 'Q'];
    const fields = this.fen().split(' ');
    let field = fields[2] === '-' ? '' : fields[2];
    for (const [wanted, letter] of [[k, king], [q, queen]]) {
      if (wanted === true && !field.includes(letter)) field += letter;
      if (wanted === false) field = field.replace(letter, '');
    }
    fields[2] = [...'KQkq'].filter((letter) => field.includes(letter)).join('') || '-';
    return this.#restartFrom(fields.join(' '));
  }

  /**
   * Puts a piece ({ type, color }) on a square; false, and nothing changes, for what is not a
   * piece or a square, or a position the rules cannot hold (two kings of a side, a pawn on the
   * first or last rank, the side not to move in check). The game starts again from the new
   * position (no move to take back), its castling rights those still possible; the headers stay.
   */
  put(piece, square) {
    const index = squareIndex(square);
    const type = String(piece?.type ?? '').toLowerCase();
    if (index < 0 || !'pnbrqk'.includes(type) || type.length !== 1 || (piece.color !== 'w' && piece.color !== 'b')) return false;
    return this.#restartFrom(this.#fenWith(index, piece.color === 'w' ? type.toUpperCase() : type));
  }

  /**
   * Takes the piece off a square and returns it, as put() changes the position; undefined, and
   * nothing changes, for an empty square or what is not one, or a position the rules cannot hold
   * (one without its king).
   */
  remove(square) {
    const piece = this.get(square);
    if (piece === null || !this.#restartFrom(this.#fenWith(squareIndex(square), ' '))) return undefined;
    return piece;
  }

  // The FEN of the position with `letter` (a space for none) on square `index`, the castling
  // rights whose king and rook are no longer at home dropped, and the en-passant square kept
  // only while the pawn that stepped is still there.
  #fenWith(index, letter) {
    const fields = this.fen().split(' ');
    const letters = [...this.#text((core) => core.board())];
    letters[index] = letter;
    const at = (name) => letters[squareIndex(name)];
    const homes = { K: ['e1', 'K', 'h1', 'R'], Q: ['e1', 'K', 'a1', 'R'], k: ['e8', 'k', 'h8', 'r'], q: ['e8', 'k', 'a8', 'r'] };
    const rights = [...fields[2]].filter((right) => {
      const home = homes[right];
      return home === undefined || (at(home[0]) === home[1] && at(home[2]) === home[3]);
    });
    fields[2] = rights.join('') || '-';
    if (fields[3] !== '-') {
      const target = squareIndex(fields[3]);
      const pawn = fields[1] === 'w' ? ['p', target - 8] : ['P', target + 8];
      if (letters[pawn[1]] !== pawn[0]) fields[3] = '-';
    }
    fields[0] = boardField(letters);
    return fields.join(' ');
  }

  /**
   * Empties the board but for the two kings, which every position the engine holds has: they
   * stay on their squares, white is to move, with no castling rights, no en-passant square and
   * the counters at 0 and 1. The moves, comments and NAGs go, and the headers unless
   * `preserveHeaders` (their FEN and SetUp go even then). Another option throws OptionError.
   */
  clear(options) {
    const { preserveHeaders = false } = optionsOf(options, 'clear()', ['preserveHeaders']);
    if (typeof preserveHeaders !== 'boolean') {
      throw new OptionError(`clear() preserveHeaders must be true or false, not ${JSON.stringify(preserveHeaders)}`, 'preserveHeaders');
    }
    const kings = [...this.#text((core) => core.board())].map((letter) => (letter === 'K' || letter === 'k' ? letter : ' '));
    const fen = `${boardField(kings)} w - - 0 1`;
    // Two kings alone make a position the rules hold wherever they stand apart.
    if (!this.#restartFrom(fen)) throw new EngineError(`the engine refused the cleared board ${fen}`);
    const headers = new Map(this.#headers);
    this.#forgetNotes();
    if (preserveHeaders) this.#headers = headers;
  }

  // Starts the game again from `fen`, keeping the headers (but a FEN and SetUp of the old start)
  // and comments; false, and nothing changes, when the engine refuses the position.
  #restartFrom(fen) {
    try {
      this.#run((core) => {
        check(core.setFen(put(fen)), InvalidFenError, fen);
        this.#newPosition();
      });
      this.#headers.delete('FEN');
      this.#headers.delete('SetUp');
      return true;
    } catch (error) {
      if (error instanceof InvalidFenError) return false;
      throw error;
    }
  }

  // ---- Moves ----

  /**
   * The legal moves: SAN strings, or with verbose move objects; `square` keeps the moves of the
   * piece on that square (none for a square that is empty or not a square), `piece` those of
   * that kind of piece ('p', 'n', 'b', 'r', 'q', 'k'). Null or undefined options are the
   * defaults; an option of another name throws OptionError.
   */
  moves(options) {
    const { square, piece, verbose = false } = optionsOf(options, 'moves()', ['square', 'piece', 'verbose']);
    const only = square === undefined ? -1 : squareIndex(square);
    const kind = piece === undefined ? null : String(piece).toLowerCase();
    return this.#run((core) => {
      if (square !== undefined && only < 0) return [];
      const count = check(core.listMoves(), EngineError);
      if (count === 0) return [];
      const sans = readText().split(' ');
      if (only < 0 && kind === null && !verbose) return sans;
      const bytes = readMoves();
      let before = '';
      let afters = [];
      if (verbose) {
        check(core.listedAfter(), EngineError);
        afters = readText().split('\n');
        check(core.fen(), EngineError);
        before = readText();
      }
      const result = [];
      for (let i = 0; i < count; ++i) {
        if (only >= 0 && bytes[i * 6] !== only) continue;
        if (kind !== null && lowerLetter(bytes[i * 6 + 4]) !== kind) continue;
        result.push(verbose ? new Move(bytes, i * 6, sans[i], before, afters[i]) : sans[i]);
      }
      return result;
    });
  }

  /**
   * Plays a move given as SAN ("Nf3", "exd5", "O-O", "e8=Q+"), UCI ("g1f3", "e7e8q"), the
   * engine's text ("G1-F3", "E7-E8=Q"), or an object { from, to, promotion }. Returns the move
   * played as a verbose move object; throws MalformedMoveError, IllegalMoveError or
   * AmbiguousMoveError, whose message says why, and then the game is as it was.
   */
  move(text) {
    const wanted = typeof text === 'object' && text !== null ? textOf(text) : String(text);
    if (this.#hold === null) throw new Error('this Game has been disposed');
    return run(this.#hold, playOn, this.#hold, wanted, text);
  }

  /** Takes back the last move and returns it (a verbose move object), or null when there is none. */
  undo() {
    const hold = this.#hold;
    return this.#run((core) => {
      const after = hold.fen ?? currentFen(core);
      if (check(core.undo(), EngineError) === 0) return null;
      const bytes = readMoves();
      const san = readText();
      knowPosition(hold, null);
      const before = knowPosition(hold, currentFen(core));
      return new Move(bytes, 0, san, before, after);
    });
  }

  /** The moves played since the game started: SAN strings, or verbose move objects. */
  history(options) {
    const { verbose = false } = optionsOf(options, 'history()', ['verbose']);
    return this.#run((core) => {
      if (!verbose) {
        check(core.sanMoves(), EngineError);
        return readText().split(' ').filter(Boolean);
      }
      const count = check(core.listHistory(), EngineError);
      if (count === 0) return [];
      const bytes = readMoves();
      const sans = readText().split(' ');
      check(core.positions(), EngineError);
      const fens = readText().split('\n');
      return sans.map((san, i) => new Move(bytes, i * 6, san, fens[i], fens[i + 1]));
    });
  }

  // ---- PGN ----

  /**
   * The game in PGN export format: the seven standard tags, then the other headers, SetUp and FEN
   * when the game did not start from the standard position, the moves in SAN with their comments
   * and NAGs, and the result: the Result header's, else the rules' when they have ended the game,
   * else "*". The movetext's lines hold at most `maxWidth` characters (80 unless said; 0 for no
   * limit) but for a word longer than that, and end in `newline` ("\n" unless said). Throws
   * PgnError for a header name other than letters, digits and "_", and OptionError for any
   * other option.
   */
  pgn(options) {
    const { maxWidth, newline = '\n' } = optionsOf(options, 'pgn()', ['maxWidth', 'newline']);
    if (maxWidth !== undefined && !(Number.isInteger(maxWidth) && maxWidth >= 0)) {
      throw new OptionError(`pgn() maxWidth must be a whole number from 0, not ${JSON.stringify(maxWidth)}`, 'maxWidth');
    }
    if (typeof newline !== 'string') throw new OptionError(`pgn() newline must be a string, not ${JSON.stringify(newline)}`, 'newline');
    const headers = new Map(this.#headers);
    // A game still open when it was read may have ended since.
    if (headers.get('Result') === '*') headers.delete('Result');
    const parts = [String(headers.size)];
    for (const [name, value] of headers) parts.push(name, value);
    if (this.#comments.size > 0 || this.#nags.size > 0) {
      for (const fen of this.#positions()) parts.push(this.#comments.get(fen) ?? '', (this.#nags.get(fen) ?? []).join(' '));
    }
    const encoded = partsText(parts);
    const text = this.#run((core) => {
      check(core.writePgn(put(encoded)), PgnError, Object.fromEntries(headers));
      return readText();
    });
    const wrapped = maxWidth === undefined ? text : rewrapped(text, maxWidth);
    return newline === '\n' ? wrapped : wrapped.replaceAll('\n', newline);
  }

  /**
   * Replaces the game with the first game of a PGN text: its start position (its FEN tag, or the
   * standard start), all its main-line moves, its tags as the headers (Result from the result
   * after the moves when no tag gives it), and the comments and NAGs of its main line (a move's
   * comments joined as one). Throws PgnError, saying where and why,
   * for a text that holds no game, a fault in it or a move that cannot be played; then the game
   * is as it was.
   */
  loadPgn(pgn) {
    const text = String(pgn);
    const parts = this.#run((core) => {
      check(core.loadPgn(put(text)), PgnError, pgn);
      const read = readParts();
      this.#newPosition();
      return read;
    });
    this.#forgetNotes();
    const tagCount = Number(parts[0]);
    for (let i = 0; i < tagCount; ++i) this.#headers.set(parts[1 + 2 * i], parts[2 + 2 * i]);
    // A result written only after the moves is the game's result all the same.
    const result = parts[1 + 2 * tagCount];
    if (!this.#headers.has('Result') && result !== '*') this.#headers.set('Result', result);
    const notes = parts.slice(2 + 2 * tagCount);
    for (const [ply, fen] of this.#positions().entries()) {
      const comment = notes[2 * ply];
      const nags = notes[2 * ply + 1];
      if (comment) this.#comments.set(fen, comment);
      if (nags) this.#nags.set(fen, nags.split(' ').map(Number));
    }
  }

  // ---- Headers and comments ----

  /** Sets a PGN header (a tag of pgn()) and returns all of them. */
  setHeader(key, value) {
    this.#headers.set(String(key), String(value));
    return this.getHeaders();
  }

  /** The PGN headers: those loadPgn read and those set since, by name. */
  getHeaders() {
    return Object.fromEntries(this.#headers);
  }

  /** Removes a PGN header; whether there was one. */
  removeHeader(key) {
    return this.#headers.delete(String(key));
  }

  /** The comment on the current position (after the move that led to it), or undefined. */
  getComment() {
    return this.#comments.get(this.fen());
  }

  /** Sets the comment on the current position. */
  setComment(comment) {
    this.#comments.set(this.fen(), String(comment));
  }

  /** Removes the comment on the current position and returns it, or undefined. */
  removeComment() {
    const fen = this.fen();
    const comment = this.#comments.get(fen);
    this.#comments.delete(fen);
    return comment;
  }

  /** The comments of the positions of the game, start first, as { fen, comment }. */
  getComments() {
    return this.#positions().filter((fen) => this.#comments.has(fen)).map((fen) => ({ fen, comment: this.#comments.get(fen) }));
  }

  // ---- State ----

  /** One of 'in-play', 'checkmate', 'stalemate', 'insufficient-material', 'fifty-move-rule',
   * 'threefold-repetition', 'fivefold-repetition', 'seventy-five-move-rule'. */
  status() {
    return this.#run((core) => core.status());
  }

  /** Whether the side to move is in check. */
  isCheck() {
    return this.#run((core) => core.inCheck());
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
    return this.#run((core) => {
      check(core.explainMate(), EngineError);
      return JSON.parse(readText());
    });
  }

  /**
   * The number of leaves of the legal move tree `depth` plies deep (1 at depth 0). Throws
   * RangeError unless `depth` is a whole number from 0 to MAX_PERFT_DEPTH.
   */
  perft(depth) {
    if (!Number.isInteger(depth) || depth < 0 || depth > MAX_PERFT_DEPTH) {
      throw new RangeError(`perft depth must be a whole number from 0 to ${MAX_PERFT_DEPTH}, not ${depth}`);
    }
    return this.#run((core) => check(core.perft(depth), RangeError));
  }
}

// Plays `wanted`, the text of `text`, on `core`, the engine object of `hold`: the move played,
// a plain object, so that it can be cloned and posted to a worker. The position before is the
// one the last move reached, and the FEN after is made from its parts: the ranks of the game's
// FEN that the move left alone, the new texts of the two it may have changed, and its fields.
function playOn(core, hold, wanted, text) {
  const before = hold.fen ?? knowPosition(hold, currentFen(core));
  const parts = hold.parts ??= partsOf(before);
  check(core.play(put(wanted)), ChessError, text);
  views();
  const at = PLAYED_AT;
  const word = at >>> 2;
  const san = heap[at + PLAYED_SAN_IS_INPUT] === 1 ? wanted : asciiText(at + PLAYED_SAN, heap[at + PLAYED_SAN_SIZE]);
  const { ranks, pairs } = parts;
  const fromRow = heap[at + PLAYED_MOVE] >> 3;
  const toRow = heap[at + PLAYED_MOVE + 1] >> 3;
  // The origin's rank first, as the bindings described them.
  ranks[fromRow] = rankText(at + PLAYED_FROM_RANK, heap[at + PLAYED_FROM_RANK_SIZE], at + PLAYED_FROM_RANK_SLOT);
  ranks[toRow] = rankText(at + PLAYED_TO_RANK, heap[at + PLAYED_TO_RANK_SIZE], at + PLAYED_TO_RANK_SLOT);
  const fromPair = fromRow >> 1;
  const toPair = toRow >> 1;
  pairs[fromPair] = ranks[2 * fromPair + 1] + ranks[2 * fromPair];
  if (toPair !== fromPair) pairs[toPair] = ranks[2 * toPair + 1] + ranks[2 * toPair];
  const fieldsSize = heap[at + PLAYED_FIELDS_SIZE];
  if (fieldsSize === FIELDS_UNKNOWN) {
    const move = new Move(heap, at + PLAYED_MOVE, san, before, null);
    move.after = knowPosition(hold, currentFen(core));
    return move;
  }
  if (fieldsSize !== 0) parts.fields = fieldsBySide(asciiText(at + PLAYED_FIELDS, fieldsSize));
  // The side to move now is the one that did not move.
  const fields = fieldsSize !== 0 ? parts.fields.read : parts.fields[heap[at + PLAYED_MOVE + 4] < 97 ? 1 : 0];
  const after = pairs[3] + pairs[2] + pairs[1] + pairs[0] + fields + numberText(words[word]) + ' ' + numberText(words[word + 1]);
  hold.fen = after;
  return new Move(heap, at + PLAYED_MOVE, san, before, after);
}

// The parts of a FEN as playOn keeps them: the text of each rank by row (rank 1 first), each
// but rank 1's with the "/" that follows it; the ranks two by two (rows 1 and 0 first); and the
// fields after the placement with each side to move (see fieldsBySide).
function partsOf(fen) {
  const space = fen.indexOf(' ');
  const rows = fen.slice(0, space).split('/');
  const ranks = Array.from({ length: 8 }, (_, row) => (row === 0 ? rows[7] : `${rows[7 - row]}/`));
  const pairs = Array.from({ length: 4 }, (_, pair) => ranks[2 * pair + 1] + ranks[2 * pair]);
  const fields = fen.slice(space, fen.indexOf(' ', fen.indexOf(' ', space + 3) + 1) + 1);
  return { ranks, pairs, fields: fieldsBySide(fields) };
}

// The fields " w KQkq e3 " as read, and with its castling field and no en-passant target for
// white to move ([0]) and for black ([1]): the fields after any move that neither changes the
// castling rights nor is a pawn's two-square step.
function fieldsBySide(read) {
  const castling = read.slice(3, read.indexOf(' ', 3));
  return { read, 0: ` w ${castling} - `, 1: ` b ${castling} - ` };
}

// A rank's text as the bindings describe it: `size` bytes at `at`, kept in the slot whose
// 16-bit number is at `slotAt`, or the text kept there when `size` is 0.
function rankText(at, size, slotAt) {
  const slot = heap[slotAt] | (heap[slotAt + 1] << 8);
  return size === 0 ? RANK_TEXTS[slot] : (RANK_TEXTS[slot] = shortText(at, size));
}

// The `size` (at most 9) bytes of ASCII at `at` on the engine's heap as a string, made at once
// from their codes.
function shortText(at, size) {
  const h = heap;
  switch (size) {
    case 1: return String.fromCharCode(h[at]);
    case 2: return String.fromCharCode(h[at], h[at + 1]);
    case 3: return String.fromCharCode(h[at], h[at + 1], h[at + 2]);
    case 4: return String.fromCharCode(h[at], h[at + 1], h[at + 2], h[at + 3]);
    case 5: return String.fromCharCode(h[at], h[at + 1], h[at + 2], h[at + 3], h[at + 4]);
    case 6: return String.fromCharCode(h[at], h[at + 1], h[at + 2], h[at + 3], h[at + 4], h[at + 5]);
    case 7: return String.fromCharCode(h[at], h[at + 1], h[at + 2], h[at + 3], h[at + 4], h[at + 5], h[at + 6]);
    case 8: return String.fromCharCode(h[at], h[at + 1], h[at + 2], h[at + 3], h[at + 4], h[at + 5], h[at + 6], h[at + 7]);
    default: return asciiText(at, size);
  }
}

// A FEN counter as text, the small ones made once.
const NUMBER_TEXTS = [];
function numberText(number) {
  return number < 1024 ? (NUMBER_TEXTS[number] ??= String(number)) : String(number);
}

// The PGN that writePgn gave with its movetext's lines laid out again, `width` characters at most
// (0 for one line) but for a longer word. A ";" comment still ends its line, and a line that
// would start with "%" (an escape) starts with a space.
function rewrapped(pgn, width) {
  const start = pgn.indexOf('\n\n') + 2;
  const movetext = pgn.slice(start).trimEnd();
  const lines = [];
  let line = '';
  const add = (word) => {
    if (line !== '' && width > 0 && line.length + 1 + word.length > width) {
      lines.push(line);
      line = '';
    }
    line = line === '' ? (word.startsWith('%') ? ` ${word}` : word) : `${line} ${word}`;
  };
  // Braces hold a ";", never a "}", and may go on over lines; a ";" outside them runs to the
  // end of its line.
  let inBraces = false;
  for (const written of movetext.split('\n')) {
    let rest = written;
    for (let at = 0; at < rest.length; ++at) {
      if (rest[at] === '{') inBraces = true;
      else if (rest[at] === '}') inBraces = false;
      else if (rest[at] === ';' && !inBraces) {
        rest.slice(0, at).split(' ').filter(Boolean).forEach(add);
        add(rest.slice(at));
        lines.push(line);
        line = '';
        rest = '';
        break;
      }
    }
    rest.split(' ').filter(Boolean).forEach(add);
  }
  if (line !== '') lines.push(line);
  return `${pgn.slice(0, start)}${lines.join('\n')}\n\n`;
}

// { from: 'e7', to: 'e8', promotion: 'q' } in the engine's notation ("E7-E8=Q"), which reads
// squares only in that form; the engine judges what comes out.
function textOf({ from, to, promotion }) {
  return `${from ?? ''}-${to ?? ''}${promotion ? `=${String(promotion).toUpperCase()}` : ''}`;
}

// Where the engine cannot start on first use, it starts on import.
if (NODE_FS === null) {
  if (ENGINE_URL.protocol === 'file:' && typeof process === 'object' && process.versions?.node) {
    const fs = await import('node:fs');
    startEngine(new WebAssembly.Module(fs.readFileSync(ENGINE_URL)), true);
  } else {
    await startElsewhere();
  }
}
