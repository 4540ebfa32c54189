// The chess engine in a Web Worker, spoken to in UCI, and the computer player built on it. The
// engine is an optional file the page's server may not have: probeEngine() says whether it is
// there, and nothing here starts a worker before the page asks for one.

// The server maps this one address to the engine's script; the script fetches its WebAssembly
// from the same address with .wasm for .js.
export const ENGINE_URL = new URL('../engine/stockfish.js', import.meta.url);

// Whether the server has the engine's script.
export async function probeEngine() {
  try {
    const answer = await fetch(ENGINE_URL, { method: 'HEAD', cache: 'no-store' });
    return answer.ok;
  } catch {
    return false;
  }
}

// What the computer does at each level: Stockfish's Skill Level (0 to 20) and the limit of each
// search. The low levels are held to a depth, so that they answer at once and blunder; the high
// ones think for a time.
export const LEVELS = [
  { skill: 0, go: 'depth 1' },
  { skill: 3, go: 'depth 2' },
  { skill: 6, go: 'depth 4' },
  { skill: 10, go: 'depth 8' },
  { skill: 15, go: 'movetime 500' },
  { skill: 20, go: 'movetime 1500' },
];

// The position as the engine is told it: from the start of the game through its moves, so that
// it sees repetitions. A Chess960 game is given as its FEN only: the module writes castling as
// the king's move to its square, and the engine, playing Chess960, reads castling only as the
// king taking its own rook.
export function positionOf(game) {
  if (game.isChess960()) return `fen ${game.fen()}`;
  const moves = game.history({ verbose: true }).map((move) => move.uci);
  return `fen ${game.startFen()}${moves.length > 0 ? ` moves ${moves.join(' ')}` : ''}`;
}

// One line of the engine's search report: its depth, its score for the side to move
// ({ cp } or { mate }) and its principal variation; null for a line that carries no exact score.
export function parseInfo(line) {
  const words = line.split(' ');
  if (words[0] !== 'info') return null;
  const info = { depth: 0, score: null, pv: [] };
  for (let i = 1; i < words.length; ++i) {
    const word = words[i];
    if (word === 'depth') info.depth = Number(words[++i]);
    else if (word === 'score') {
      const kind = words[++i];
      const value = Number(words[++i]);
      if ((kind === 'cp' || kind === 'mate') && Number.isFinite(value)) info.score = { [kind]: value };
    } else if (word === 'lowerbound' || word === 'upperbound') return null;
    else if (word === 'pv') {
      info.pv = words.slice(i + 1).filter(Boolean);
      break;
    } else if (word === 'string') return null;
  }
  return info.score === null ? null : info;
}

// One engine in one worker. Searches go one at a time: a new one stops the one running, whose
// promise then gives null, as does any search when the worker fails. UCI leaves the options
// alone while a search runs, so each search carries the options it wants, set just before it.
export class UciEngine {
  // onFailure(message) once, when the worker cannot load or run the engine.
  constructor({ onFailure = () => {} } = {}) {
    this.onFailure = onFailure;
    this.failed = false;
    this.loaded = false;
    this.running = null; // { resolve, onInfo, stopped }
    this.waiting = null; // { options, position, go, resolve, onInfo }
    this.worker = new Worker(ENGINE_URL);
    this.worker.addEventListener('message', (event) => this.#line(String(event.data)));
    this.worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.#fail(`the chess engine failed to start${event.message ? `: ${event.message}` : ''}`);
    });
    this.worker.postMessage('uci');
  }

  // The best move (UCI) for `position` (as positionOf gives it) under `go` (the limits of a UCI
  // go command), or null when the search is stopped for another or the engine fails. onInfo
  // gets each exact report as the search deepens.
  search({ options = [], position, go, onInfo = () => {} }) {
    return new Promise((resolve) => {
      if (this.failed) {
        resolve(null);
        return;
      }
      this.waiting?.resolve(null);
      this.waiting = { options, position, go, resolve, onInfo };
      if (this.running) this.#stop();
      else if (this.loaded) this.#start();
    });
  }

  // Stops the search running or waiting, if any; its promise gives null.
  cancel() {
    this.waiting?.resolve(null);
    this.waiting = null;
    if (this.running) this.#stop();
  }

  terminate() {
    this.cancel();
    this.worker.terminate();
    this.running?.resolve(null);
    this.running = null;
    this.failed = true;
  }

  #stop() {
    if (this.running.stopped) return;
    this.running.stopped = true;
    this.worker.postMessage('stop');
  }

  #start() {
    const { options, position, go, resolve, onInfo } = this.waiting;
    this.waiting = null;
    this.running = { resolve, onInfo, stopped: false };
    for (const [name, value] of options) this.worker.postMessage(`setoption name ${name} value ${value}`);
    this.worker.postMessage(`position ${position}`);
    this.worker.postMessage(`go ${go}`);
  }

  #line(line) {
    if (line === 'uciok') {
      this.loaded = true;
      if (this.waiting) this.#start();
    } else if (line.startsWith('bestmove')) {
      const search = this.running;
      this.running = null;
      const move = line.split(' ')[1];
      // "(none)" when the side to move has no move.
      search?.resolve(search.stopped || !/^[a-h][1-8][a-h][1-8][qrbn]?$/.test(move ?? '') ? null : move);
      if (this.waiting) this.#start();
    } else if (this.running && !this.running.stopped) {
      const info = parseInfo(line);
      if (info) this.running.onInfo(info);
    }
  }

  #fail(message) {
    if (this.failed) return;
    this.terminate();
    this.onFailure(message);
  }
}

// The computer as one side of the game: its colour and level, and its engine, started the first
// time it thinks.
export class ComputerPlayer {
  constructor({ onFailure }) {
    this.onFailure = onFailure;
    this.engine = null;
    this.side = null; // 'w' or 'b' while it plays, else null
    this.level = 1;
    this.current = null; // { key } of the position it is thinking on
  }

  get playing() {
    return this.side !== null;
  }

  // The key of the position it is thinking on, or null.
  get thinkingFor() {
    return this.current?.key ?? null;
  }

  // Its move (UCI) for the position of `game`, known by `key`, or null when it is stopped first.
  think(game, key) {
    this.engine ??= new UciEngine({ onFailure: this.onFailure });
    const { skill, go } = LEVELS[this.level - 1];
    const search = { key };
    this.current = search;
    const options = [['UCI_Chess960', game.isChess960()], ['Skill Level', skill]];
    return this.engine.search({ options, position: positionOf(game), go }).then((move) => {
      if (this.current === search) this.current = null;
      return move;
    });
  }

  cancel() {
    this.current = null;
    this.engine?.cancel();
  }
}
