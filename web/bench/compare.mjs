// Side-by-side speed and memory of this module, chess.js and chessops, in one run:
//   the import, each in fresh Node processes; perft from three reference positions, the legal
//   moves of the check positions, replaying the self-play games from their SAN (the time of a
//   move played from its SAN), and taking back every move of a long game (this module and
//   chess.js: chessops keeps no moves to take back); the memory a live game of 40 plies holds.
//
//   node --expose-gc bench/compare.mjs --peers DIR [--runs N] [--games N] [--imports N]
//                                     [--only import,perft,moves,replay,memory,undo]
//
// DIR is a folder where chess.js and chessops are installed (npm install --prefix DIR chess.js
// chessops); CHESS_BENCH_PEERS names it too. They are not dependencies of this package. Each
// measurement is the median of N runs (3 unless said); the libraries' answers are compared, so
// a ratio is only printed for the same work done. An import is timed over N fresh processes a
// library (21 unless said), interleaved, less a process that imports nothing. Memory needs
// --expose-gc (the collector runs before each reading).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { Game, engineHeapBytes } from '../src/index.js';

const repository = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const data = join(repository, 'tests', 'data');

const { values: options } = parseArgs({
  options: {
    peers: { type: 'string', default: process.env.CHESS_BENCH_PEERS },
    runs: { type: 'string', default: '3' },
    games: { type: 'string' },
    imports: { type: 'string', default: '21' },
    only: { type: 'string' },
  },
});
// Whether the measurement `name` is asked for (all of them unless --only names some).
const wanted = (name) => options.only === undefined || options.only.split(',').includes(name);
if (!options.peers) {
  console.error('usage: node bench/compare.mjs --peers DIR [--runs N] [--games N]\n' +
    '  DIR holds chess.js and chessops: npm install --prefix DIR chess.js chessops');
  process.exit(2);
}
const runs = Math.max(1, Number(options.runs));

// The URL of the ES module entry of an installed package (its "exports" import, else "module").
function entryOf(name, subpath = '.') {
  const folder = join(options.peers, 'node_modules', name);
  const manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  let entry = manifest.exports?.[subpath]?.import;
  if (typeof entry === 'object') entry = entry.default;
  if (!entry && manifest.exports?.['./*'] && subpath !== '.') entry = manifest.exports['./*'].import.replace('*', subpath.slice(2));
  entry ??= manifest.module ?? manifest.main;
  return pathToFileURL(join(folder, entry)).href;
}
const load = (name, subpath) => import(entryOf(name, subpath));

const { Chess: ChessJs } = await load('chess.js');
const chessops = await load('chessops');
const chessopsFen = await load('chessops', './fen');
const chessopsSan = await load('chessops', './san');
const chessopsDebug = await load('chessops', './debug');

function chessopsPosition(fen) {
  return chessops.Chess.fromSetup(chessopsFen.parseFen(fen).unwrap()).unwrap();
}

// ---- Timing ----

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Times `work` in `runs` runs; its answer must be the same each time. A run repeats the work until
// a tenth of a second has passed, so that short work is timed over many calls; `setup`, untimed,
// makes what each call works on. Returns the median seconds of one call.
function measure(work, setup = () => undefined) {
  const times = [];
  let answer;
  for (let i = 0; i < runs; ++i) {
    let calls = 0;
    let elapsed = 0;
    do {
      const input = setup();
      const start = process.hrtime.bigint();
      answer = work(input);
      elapsed += Number(process.hrtime.bigint() - start) / 1e9;
      ++calls;
    } while (elapsed < 0.1);
    times.push(elapsed / calls);
  }
  return { seconds: median(times), answer };
}

const rows = [];
const figures = [];
function report(task, unit, results) {
  const answers = new Set(Object.values(results).map((r) => JSON.stringify(r.answer)));
  if (answers.size !== 1) {
    console.error(`${task}: the libraries disagree: ${JSON.stringify(Object.fromEntries(Object.entries(results).map(([k, r]) => [k, r.answer])))}`);
    process.exitCode = 1;
  }
  const ours = results.engine.seconds;
  for (const [library, { seconds, count }] of Object.entries(results))
    rows.push({ task, library, rate: `${Math.round(count / seconds).toLocaleString('en')} ${unit}/s`, 'median ms': (seconds * 1000).toFixed(3), 'engine is': library === 'engine' ? '' : `${(seconds / ours).toFixed(1)}x as fast` });
}

// ---- Import ----

// Each library imported by a fresh `node` process, and imported with a first game made (this
// module starts its engine on first use in Node); the processes of the libraries and of an empty
// import taken in turn so that a slower moment of the machine falls on all of them.
if (wanted('import')) {
  const ours = new URL('../src/index.js', import.meta.url).href;
  const scripts = {
    nothing: '',
    engine: `await import(${JSON.stringify(ours)});`,
    'chess.js': `await import(${JSON.stringify(entryOf('chess.js'))});`,
    chessops: `await import(${JSON.stringify(entryOf('chessops'))});`,
    'engine, a first game': `const { Game } = await import(${JSON.stringify(ours)}); new Game().move('e4');`,
    'chess.js, a first game': `const { Chess } = await import(${JSON.stringify(entryOf('chess.js'))}); new Chess().move('e4');`,
    'chessops, a first game': `const { Chess } = await import(${JSON.stringify(entryOf('chessops'))}); Chess.default();`,
  };
  const times = Object.fromEntries(Object.keys(scripts).map((name) => [name, []]));
  const count = Math.max(1, Number(options.imports));
  for (let i = 0; i < count; ++i) {
    for (const [name, script] of Object.entries(scripts)) {
      const start = process.hrtime.bigint();
      const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { stdio: 'inherit' });
      const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
      if (child.status !== 0) throw new Error(`${name}: the process failed`);
      times[name].push(elapsed);
    }
  }
  const base = median(times.nothing);
  for (const [library, first] of [['engine', 'engine, a first game'], ['chess.js', 'chess.js, a first game'], ['chessops', 'chessops, a first game']]) {
    figures.push({ figure: 'import, ms (median less an empty process)', library, value: (median(times[library]) - base).toFixed(1) });
    figures.push({ figure: 'import and a first game, ms', library, value: (median(times[first]) - base).toFixed(1) });
  }
}

// ---- Perft ----

const PERFT = [
  { name: 'start', fen: 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', depth: 4 },
  { name: 'kiwipete', fen: 'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1', depth: 3 },
  { name: 'endgame', fen: '8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1', depth: 4 },
];
for (const { name, fen, depth } of wanted('perft') ? PERFT : []) {
  const results = {};
  const game = new Game(fen);
  results.engine = measure(() => game.perft(depth));
  game.dispose();
  const chessJs = new ChessJs(fen);
  results['chess.js'] = measure(() => chessJs.perft(depth));
  const position = chessopsPosition(fen);
  results.chessops = measure(() => chessopsDebug.perft(position, depth, false));
  for (const r of Object.values(results)) r.count = r.answer;
  report(`perft ${name} depth ${depth}`, 'nodes', results);
}

// ---- Legal moves of the check positions ----

const checkPositions = readFileSync(join(data, 'check-positions.fen'), 'utf8').split('\n').filter(Boolean);
if (wanted('moves')) {
  const results = {};
  const game = new Game();
  results.engine = measure(() => {
    let moves = 0;
    for (const fen of checkPositions) {
      game.load(fen);
      moves += game.moves().length;
    }
    return moves;
  });
  game.dispose();
  const chessJs = new ChessJs();
  results['chess.js'] = measure(() => {
    let moves = 0;
    for (const fen of checkPositions) {
      chessJs.load(fen);
      moves += chessJs.moves().length;
    }
    return moves;
  });
  results.chessops = measure(() => {
    let moves = 0;
    for (const fen of checkPositions) {
      const position = chessopsPosition(fen);
      // Its destinations count a promotion once; the others list the four pieces apart.
      for (const [from, targets] of position.allDests()) {
        const piece = position.board.get(from);
        const promotes = piece.role === 'pawn' && from >> 3 === (piece.color === 'white' ? 6 : 1);
        moves += promotes ? 4 * targets.size() : targets.size();
      }
    }
    return moves;
  });
  for (const r of Object.values(results)) r.count = checkPositions.length;
  report(`legal moves of ${checkPositions.length} check positions`, 'positions', results);
}

// ---- Replaying the self-play games ----

// Each game's start position and SAN moves: tags, comments, move numbers and results left out.
function readGames(text) {
  const games = [];
  for (const chunk of text.split(/\n(?=\[Event )/)) {
    const fen = /^\[FEN "([^"]*)"\]/m.exec(chunk)?.[1];
    const movetext = chunk.replace(/^\[.*\]$/gm, '').replace(/\{[^}]*\}/g, ' ');
    const sans = movetext.split(/\s+/).filter((token) => token && !/^\d+\.+$/.test(token) && !/^(1-0|0-1|1\/2-1\/2|\*)$/.test(token))
      .map((token) => token.replace(/^\d+\.+/, ''));
    if (sans.length) games.push({ fen, sans });
  }
  return games;
}
let games = readGames(readFileSync(join(data, 'selfplay.pgn'), 'utf8'));
if (options.games) games = games.slice(0, Number(options.games));
const plies = games.reduce((sum, g) => sum + g.sans.length, 0);
if (wanted('replay')) {
  const results = {};
  const game = new Game();
  results.engine = measure(() => {
    for (const { fen, sans } of games) {
      if (fen) game.load(fen);
      else game.reset();
      for (const san of sans) game.move(san);
    }
    return game.fen();
  });
  game.dispose();
  results['chess.js'] = measure(() => {
    const chessJs = new ChessJs();
    for (const { fen, sans } of games) {
      if (fen) chessJs.load(fen);
      else chessJs.reset();
      for (const san of sans) chessJs.move(san);
    }
    return chessJs.fen();
  });
  results.chessops = measure(() => {
    let position;
    for (const { fen, sans } of games) {
      position = fen ? chessopsPosition(fen) : chessops.Chess.default();
      for (const san of sans) position.play(chessopsSan.parseSan(position, san));
    }
    return position ? chessopsFen.makeFen(position.toSetup()) : new ChessJs().fen();
  });
  for (const r of Object.values(results)) r.count = plies;
  report(`replay ${games.length} games (${plies} plies) from SAN`, 'plies', results);
  for (const [library, { seconds }] of Object.entries(results))
    figures.push({ figure: 'a move played from its SAN, ns', library, value: (seconds * 1e9 / plies).toFixed(0) });
}

// ---- Memory of live games ----

// 1,000 games of 40 plies each, all kept: the heap they hold, a game. This module's engine
// objects live on its WebAssembly heap, the rest in JavaScript's.
if (!wanted('memory')) {
  // Not asked for.
} else if (typeof globalThis.gc === 'function') {
  const GAMES = 1000;
  const PLIES = 40;
  const openings = games.filter((g) => g.sans.length >= PLIES).slice(0, GAMES);
  const jsHeap = () => {
    globalThis.gc();
    return process.memoryUsage().heapUsed;
  };
  const held = (make) => {
    const startJs = jsHeap();
    const startWasm = engineHeapBytes();
    const kept = openings.map(make);
    const js = (jsHeap() - startJs) / kept.length;
    const wasm = (engineHeapBytes() - startWasm) / kept.length;
    return { js, wasm, kept };
  };
  const ours = held(({ fen, sans }) => {
    const game = new Game(fen);
    for (const san of sans.slice(0, PLIES)) game.move(san);
    return game;
  });
  const chessJs = held(({ fen, sans }) => {
    const game = new ChessJs(fen);
    for (const san of sans.slice(0, PLIES)) game.move(san);
    return game;
  });
  const ops = held(({ fen, sans }) => {
    const position = fen ? chessopsPosition(fen) : chessops.Chess.default();
    for (const san of sans.slice(0, PLIES)) position.play(chessopsSan.parseSan(position, san));
    return position;
  });
  const kb = (bytes) => (bytes / 1024).toFixed(1);
  figures.push({ figure: `a live game of ${PLIES} plies, KB of WebAssembly heap`, library: 'engine', value: kb(ours.wasm) });
  for (const [library, { js }] of [['engine', ours], ['chess.js', chessJs], ['chessops', ops]])
    figures.push({ figure: `a live game of ${PLIES} plies, KB of JavaScript heap`, library, value: kb(js) });
  for (const game of ours.kept) game.dispose();
} else {
  console.error('memory: run node with --expose-gc to measure it');
}

// ---- Taking back every move of a long game ----

// The knights out and home again, 2,000 times: 8,000 plies, all of them legal to the end.
const SHUFFLE = ['Nf3', 'Nf6', 'Ng1', 'Ng8'];
const UNDO_PLIES = 8000;
if (wanted('undo')) {
  const results = {};
  const undoAll = (game) => {
    let taken = 0;
    while (game.undo()) ++taken;
    return [taken, game.fen()];
  };
  const game = new Game();
  results.engine = measure(undoAll, () => {
    game.reset();
    for (let i = 0; i < UNDO_PLIES; ++i) game.move(SHUFFLE[i % 4]);
    return game;
  });
  game.dispose();
  const chessJs = new ChessJs();
  results['chess.js'] = measure(undoAll, () => {
    chessJs.reset();
    for (let i = 0; i < UNDO_PLIES; ++i) chessJs.move(SHUFFLE[i % 4]);
    return chessJs;
  });
  for (const r of Object.values(results)) r.count = UNDO_PLIES;
  report(`undo ${UNDO_PLIES} plies one by one`, 'plies', results);
}

console.table(rows);
console.table(figures);
