// The JavaScript API: legal moves and SAN on the repository's position sets, moves in the three
// notations, typed errors that leave the game as it was, undo, status, the checkmate explanation
// and memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Game, ChessError, MalformedMoveError, IllegalMoveError, AmbiguousMoveError, InvalidFenError,
  PgnError, OptionError, liveEngineObjects, engineHeapBytes, STARTING_FEN,
} from '../../src/index.js';
import { selfPlayGames } from './selfplay.mjs';

const data = join(dirname(dirname(dirname(dirname(fileURLToPath(import.meta.url))))), 'tests', 'data');
const lines = (name) => readFileSync(join(data, name), 'utf8').split('\n').filter(Boolean);

// Everything a caller can read back from a game, to see that a failed call changed nothing.
function snapshot(game) {
  return { fen: game.fen(), history: game.history(), moves: game.moves(), status: game.status(), startFen: game.startFen() };
}

function play(game, sans) {
  for (const san of sans.split(' ').filter(Boolean)) game.move(san);
  return game;
}

test('perft and move counts of the reference positions', () => {
  for (const line of lines('perft.epd')) {
    const [fen, ...depths] = line.split(' ;');
    const game = new Game(fen);
    const counts = Object.fromEntries(depths.map((d) => [Number(d.slice(1, d.indexOf(' '))), Number(d.slice(d.indexOf(' ') + 1))]));
    assert.equal(game.moves().length, counts[1], fen);
    assert.equal(game.perft(3), counts[3], fen);
    assert.equal(game.perft(0), 1);
    game.dispose();
  }
});

test('the legal moves of the 10,000 check positions, in SAN, match an independent library', () => {
  // 24,467 moves, and the digest of each position's sorted SAN list, one line a position, as
  // chess.js gives them for the same file.
  const game = new Game();
  const digest = createHash('sha256');
  let moves = 0;
  for (const fen of lines('check-positions.fen')) {
    game.load(fen);
    const sans = game.moves();
    moves += sans.length;
    digest.update(`${[...sans].sort().join(' ')}\n`);
  }
  assert.equal(moves, 24467);
  assert.equal(digest.digest('hex'), 'df1f57806926a5c4f9d3573bf77860b4fe92b70b612637344e075e4603b17e5c');
});

test('verbose moves carry squares, pieces, captures, flags, SAN and UCI', () => {
  const cases = [
    // [fen, square, the verbose move expected among that square's moves]
    [STARTING_FEN, 'e2', { color: 'w', from: 'e2', to: 'e4', piece: 'p', flags: 'b', san: 'e4', uci: 'e2e4' }],
    [STARTING_FEN, 'g1', { color: 'w', from: 'g1', to: 'f3', piece: 'n', flags: 'n', san: 'Nf3', uci: 'g1f3' }],
    ['rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3', 'e5', { color: 'w', from: 'e5', to: 'f6', piece: 'p', captured: 'p', flags: 'e', san: 'exf6', uci: 'e5f6' }],
    ['r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1', 'e8', { color: 'b', from: 'e8', to: 'c8', piece: 'k', flags: 'q', san: 'O-O-O', uci: 'e8c8' }],
    ['r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1', 'e1', { color: 'w', from: 'e1', to: 'g1', piece: 'k', flags: 'k', san: 'O-O', uci: 'e1g1' }],
    ['1r5k/P7/8/8/8/8/8/K7 w - - 0 1', 'a7', { color: 'w', from: 'a7', to: 'b8', piece: 'p', captured: 'r', promotion: 'q', flags: 'cp', san: 'axb8=Q+', uci: 'a7b8q' }],
    ['6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1', 'a1', { color: 'w', from: 'a1', to: 'a8', piece: 'r', flags: 'n', san: 'Ra8#', uci: 'a1a8' }],
  ];
  for (const [fen, square, expected] of cases) {
    const game = new Game(fen);
    const before = game.fen();
    const found = game.moves({ square, verbose: true }).find((m) => m.to === expected.to && (m.promotion ?? 'q') === (expected.promotion ?? 'q'));
    // The move played answers with the same description; both carry the positions around it.
    const played = game.move(expected.san);
    const full = { ...expected, lan: expected.uci, before, after: game.fen() };
    assert.deepEqual({ ...found }, full, `${fen} ${square}`);
    assert.deepEqual({ ...played }, full);
    assert.deepEqual({ ...game.history({ verbose: true }).at(-1) }, full);
    assert.deepEqual({ ...game.undo() }, full);
    const kinds = {
      isCapture: /[ce]/, isPromotion: /p/, isEnPassant: /e/, isKingsideCastle: /k/, isQueensideCastle: /q/, isBigPawn: /b/,
    };
    for (const [name, flags] of Object.entries(kinds)) assert.equal(found[name](), flags.test(expected.flags), `${expected.san} ${name}`);
  }
});

// The FEN after each of `sans` played from `start` (a Chess960 start when `chess960`).
function fensAfter(start, sans, chess960 = false) {
  const game = new Game();
  if (chess960) game.loadChess960(start);
  else game.load(start);
  const fens = [game.fen()];
  for (const san of sans) {
    game.move(san);
    fens.push(game.fen());
  }
  game.dispose();
  return fens;
}

test('the positions around a played move are right whenever they are read, whatever the game did since', () => {
  const sans = ['e4', 'e5', 'Nf3', 'Nc6', 'Bb5', 'a6'];
  const fens = fensAfter(STARTING_FEN, sans);
  const cases = [
    // [what the game does after its moves, the moves whose positions are read then]
    ['nothing', () => {}],
    ['more moves', (game) => ['Ba4', 'Nf6'].forEach((san) => game.move(san))],
    ['an undo', (game) => game.undo()],
    ['three undos and other moves', (game) => { game.undo(); game.undo(); game.undo(); game.move('d6'); game.move('d4'); }],
    ['a reset', (game) => game.reset()],
    ['a new position', (game) => game.load('4k3/8/8/8/8/8/4P3/4K3 w - - 0 1')],
    ['a PGN', (game) => game.loadPgn('1. d4 d5 *')],
    ['a piece put on the board', (game) => game.put({ type: 'q', color: 'w' }, 'd3')],
    ['dispose', (game) => game.dispose()],
  ];
  for (const [what, after] of cases) {
    // Read in both orders: the last move first, and the first move first.
    for (const order of ['last first', 'first first']) {
      const game = new Game();
      const played = sans.map((san) => game.move(san));
      after(game);
      const indexes = order === 'last first' ? [...played.keys()].reverse() : [...played.keys()];
      for (const i of indexes) {
        assert.equal(played[i].before, fens[i], `${what}, ${order}: before ${sans[i]}`);
        assert.equal(played[i].after, fens[i + 1], `${what}, ${order}: after ${sans[i]}`);
      }
      game.dispose();
    }
  }
});

test('a played move taken back and played otherwise, after a PGN or in Chess960, keeps its own positions', () => {
  // Played otherwise at the same ply: each move keeps the positions it was played between.
  const game = new Game();
  game.move('e4');
  const first = game.move('e5');
  game.undo();
  const second = game.move('c5');
  game.reset();
  assert.deepEqual([first.before, first.after], fensAfter(STARTING_FEN, ['e4', 'e5']).slice(1));
  assert.deepEqual([second.before, second.after], fensAfter(STARTING_FEN, ['e4', 'c5']).slice(1));

  // Moves on a game that a PGN loaded, taken back past its start.
  game.loadPgn('1. d4 d5 2. c4 *');
  game.undo();
  game.undo();
  const played = ['Nf6', 'c4'].map((san) => game.move(san));
  game.reset();
  const fens = fensAfter(STARTING_FEN, ['d4', 'Nf6', 'c4']);
  assert.deepEqual(played.map((move) => [move.before, move.after]), [[fens[1], fens[2]], [fens[2], fens[3]]]);

  // A Chess960 game's castling, read after the game has started again.
  const start = 'rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1';
  game.loadChess960(start);
  const castled = [game.move('O-O-O'), game.move('O-O-O')];
  game.reset();
  const chess960 = fensAfter(start, ['O-O-O', 'O-O-O'], true);
  assert.deepEqual(castled.map((move) => [move.before, move.after]), [[chess960[0], chess960[1]], [chess960[1], chess960[2]]]);
  game.dispose();
});

test('a played move shows its positions as data: spread, JSON, keys, the console and a clone', async () => {
  const { inspect } = await import('node:util');
  const game = new Game();
  const move = game.move('e4');
  const after = game.fen();
  game.move('e5');
  assert.ok(inspect(move).includes(after), inspect(move));
  assert.equal(JSON.parse(JSON.stringify(game.move('Nf3'))).before, fensAfter(STARTING_FEN, ['e4', 'e5'])[2]);
  assert.ok(Object.keys(move).includes('before') && Object.keys(move).includes('after'));
  assert.ok(move instanceof Object.getPrototypeOf(game.moves({ verbose: true })[0]).constructor);
  assert.equal({ ...move }.after, after);
  // A move can be posted to a worker: the structured clone keeps every field.
  assert.deepEqual(structuredClone(move), JSON.parse(JSON.stringify(move)));
  game.dispose();
});

test('a played move clones as the eager description of the same move, read whenever, frozen or not', () => {
  // The self-play game's first 60 plies, each move left unread until the game has gone on, been
  // taken back and started again; a clone, a spread and JSON all give the fields history()
  // describes the move with when it is made.
  const sans = readFileSync(join(data, 'selfplay.pgn'), 'utf8').split('\n\n')[1].replace(/\{[^}]*\}/g, ' ')
    .split(/\s+/).filter((token) => token && !/^\d+\.+$/.test(token)).slice(0, 60);
  const game = new Game();
  const played = [];
  const described = [];
  for (const san of sans) {
    played.push(game.move(san));
    described.push({ ...game.history({ verbose: true }).at(-1) });
  }
  Object.freeze(played[10]);
  for (let i = 0; i < 20; ++i) game.undo();
  game.move(game.moves()[0]);
  game.load('4k3/8/8/8/8/8/4P3/4K3 w - - 0 1');
  for (const i of [59, 0, 30, 10, 45, 44, 1]) {
    assert.deepEqual(structuredClone(played[i]), described[i], `clone of ply ${i}`);
    assert.deepEqual({ ...played[i] }, described[i], `spread of ply ${i}`);
    assert.deepEqual(JSON.parse(JSON.stringify(played[i])), described[i], `JSON of ply ${i}`);
  }
  // The positions are data like the other fields, on the frozen move too.
  assert.equal(Object.getOwnPropertyDescriptor(played[30], 'after').value, described[30].after);
  assert.equal(Object.getOwnPropertyDescriptor(played[10], 'before').value, described[10].before);
  played[30].after = 'changed';
  assert.equal(played[30].after, 'changed');
  assert.deepEqual(Object.keys(played[2]), Object.keys(described[2]));
  game.dispose();
});

test('the positions around every move played are the engine\'s, whatever the notation, in standard chess and Chess960', () => {
  // Each game's moves against the positions the engine gives for its history: the self-play
  // games as they are written, then games of random legal moves (castling, en passant and
  // promotions among them) given as SAN, UCI or an object, with moves taken back now and then.
  const game = new Game();
  const check = (played, what) => {
    const described = game.history({ verbose: true });
    const from = described.length - played.length;
    played.forEach((move, i) => {
      assert.equal(move.before, described[from + i].before, `${what}, before ${move.san}`);
      assert.equal(move.after, described[from + i].after, `${what}, after ${move.san}`);
    });
    if (described.length > 0) assert.equal(game.fen(), described.at(-1).after, `${what}, fen()`);
  };
  for (const [i, { fen, sans }] of selfPlayGames().slice(0, 60).entries()) {
    if (fen) game.load(fen);
    else game.reset();
    check(sans.map((san) => game.move(san)), `self-play game ${i}`);
  }
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let i = 0; i < 120; ++i) {
    if (i % 2 === 1) game.loadChess960(random(960));
    else game.reset();
    const played = [];
    for (let ply = 0; ply < 120 && !game.isGameOver(); ++ply) {
      const moves = game.moves({ verbose: true });
      const pick = moves[random(moves.length)];
      // A Chess960 castling is not written as the king's step by the object form.
      const how = pick.flags === 'k' || pick.flags === 'q' ? random(2) : random(3);
      played.push(game.move([pick.san, pick.uci, { from: pick.from, to: pick.to, promotion: pick.promotion }][how]));
      assert.equal(played.at(-1).after, pick.after, `random game ${i}: ${pick.san}`);
      if (random(12) === 0) {
        game.undo();
        played.pop();
      }
    }
    check(played, `random game ${i}`);
  }
  game.dispose();
});

test('moves() keeps a piece kind, a square or both; an option it does not know is an OptionError', () => {
  const game = new Game();
  const cases = [
    // [options, the SANs expected]
    [{ piece: 'n' }, ['Na3', 'Nc3', 'Nf3', 'Nh3']],
    [{ piece: 'N', square: 'g1' }, ['Nf3', 'Nh3']],
    [{ piece: 'b', square: 'g1' }, []],
    [{ piece: 'k' }, []],
  ];
  for (const [options, expected] of cases) {
    assert.deepEqual(game.moves(options).sort(), expected, JSON.stringify(options));
    assert.deepEqual(game.moves({ ...options, verbose: true }).map((m) => m.san).sort(), expected, JSON.stringify(options));
  }
  for (const call of [() => game.moves({ peice: 'n' }), () => game.history({ verbose: true, pretty: 1 }), () => game.moves('n')]) {
    assert.throws(call, (error) => error instanceof OptionError && error instanceof ChessError);
  }
});

test('moves of one square: a pinned piece and an empty or unknown square have none', () => {
  // The knight on d2 is pinned by the bishop on b4.
  const game = new Game('4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1');
  assert.deepEqual(game.moves({ square: 'd2' }), []);
  assert.deepEqual(game.moves({ square: 'd4' }), []);
  assert.deepEqual(game.moves({ square: 'z9' }), []);
  assert.deepEqual(game.moves({ square: 'e1' }).sort(), ['Kd1', 'Ke2', 'Kf1', 'Kf2']);
});

test('a move is read as SAN, UCI, the engine\'s text or { from, to, promotion }', () => {
  const cases = [
    ['Nf3', 'Nf3'], ['g1f3', 'Nf3'], ['G1-F3', 'Nf3'], ['g1-f3', 'Nf3'], [{ from: 'g1', to: 'f3' }, 'Nf3'],
    ['e4', 'e4'], ['e2e4', 'e4'],
  ];
  for (const [text, san] of cases) {
    const game = new Game();
    assert.equal(game.move(text).san, san, JSON.stringify(text));
  }
  const promoting = new Game('8/4P1k1/8/8/8/8/8/4K3 w - - 0 1');
  assert.equal(promoting.move({ from: 'e7', to: 'e8', promotion: 'n' }).san, 'e8=N+');
  assert.equal(promoting.undo().san, 'e8=N+');
  assert.equal(promoting.move('e7e8r').san, 'e8=R');
});

test('a refused move throws its own error class with the reason, and the game stays as it was', () => {
  const cases = [
    // [fen, text, error class, message pattern]
    [STARTING_FEN, 'e5', IllegalMoveError, /"e5"/],
    [STARTING_FEN, 'e2e5', IllegalMoveError, /"e2e5"/],
    [STARTING_FEN, 'E1-E2', IllegalMoveError, /"E1-E2"/],
    [STARTING_FEN, 'Qh9', MalformedMoveError, /"Qh9"/],
    [STARTING_FEN, '', MalformedMoveError, /""/],
    [STARTING_FEN, 'O-O', IllegalMoveError, /"O-O"/],
    [STARTING_FEN, 'e4\u0000; rm -rf', MalformedMoveError, /"e4\\x00; rm -rf"/],
    [STARTING_FEN, 'Qh\u0007', MalformedMoveError, /"Qh\\x07"/],
    [STARTING_FEN, 'x'.repeat(10000), MalformedMoveError, /\.\.\./],
    // Both knights can go to d2.
    ['4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1', 'Nd2', AmbiguousMoveError, /"Nd2"/],
    // The king may not walk into check; the pinned knight may not move.
    ['4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1', 'Nf3', IllegalMoveError, /"Nf3"/],
    ['4k3/8/8/8/8/8/3q4/4K3 w - - 0 1', 'Ke2', IllegalMoveError, /"Ke2"/],
  ];
  for (const [fen, text, Kind, pattern] of cases) {
    const game = new Game(fen);
    const before = snapshot(game);
    assert.throws(() => game.move(text), (error) => {
      assert.ok(error instanceof Kind, `${JSON.stringify(text)}: ${error.name}`);
      assert.ok(error instanceof ChessError);
      assert.equal(error.name, Kind.name);
      assert.equal(error.input, text);
      assert.match(error.message, pattern);
      assert.ok(error.message.length < 400, 'the message quotes a long input cut short');
      assert.doesNotMatch(error.message, /[\u0000-\u001f]/, 'no control byte of the input reaches the message');
      return true;
    });
    assert.deepEqual(snapshot(game), before, JSON.stringify(text).slice(0, 40));
  }
});

test('a bad FEN throws InvalidFenError quoting it; load() keeps the game it had', () => {
  for (const fen of ['', 'nonsense', '8/8/8/8/8/8/8/8 w - - 0 1', 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1']) {
    assert.throws(() => new Game(fen), InvalidFenError);
    const game = play(new Game(), 'e4 e5');
    const before = snapshot(game);
    assert.throws(() => game.load(fen), (error) => error instanceof InvalidFenError && error.message.includes('FEN') && error.input === fen);
    assert.deepEqual(snapshot(game), before);
  }
  // FEN as people write it: extra spaces and no counters.
  assert.equal(new Game('  8/8/8/8/8/8/8/K1k5   w  -  - ').fen(), '8/8/8/8/8/8/8/K1k5 w - - 0 1');
});

test('undo takes back any number of moves, and each position comes back', () => {
  const game = new Game();
  const fens = [game.fen()];
  const sans = 'e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6 Be3 e5 Nb3 Be6 f3 Be7 Qd2 O-O O-O-O Nbd7'.split(' ');
  for (const san of sans) {
    game.move(san);
    fens.push(game.fen());
  }
  for (let i = sans.length - 1; i >= 0; --i) {
    assert.equal(game.undo().san, sans[i]);
    assert.equal(game.fen(), fens[i]);
    assert.deepEqual(game.history(), sans.slice(0, i));
  }
  assert.equal(game.undo(), null);
  assert.equal(game.fen(), STARTING_FEN);
  // From a position set up by FEN, undo stops at that position.
  const fromFen = new Game('4k3/8/8/8/8/8/4P3/4K3 w - - 0 1');
  play(fromFen, 'e4 Kd7 e5');
  fromFen.undo();
  fromFen.undo();
  fromFen.undo();
  assert.equal(fromFen.undo(), null);
  assert.equal(fromFen.fen(), '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1');
});

test('status and the yes/no questions', () => {
  const knightDance = 'Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1 Ng8';
  const cases = [
    // [fen, moves, status, isCheckmate, isStalemate, isDraw, isGameOver, isCheck]
    [STARTING_FEN, '', 'in-play', false, false, false, false, false],
    [STARTING_FEN, 'f3 e5 g4 Qh4#', 'checkmate', true, false, false, true, true],
    ['7k/5Q2/6K1/8/8/8/8/8 b - - 0 1', '', 'stalemate', false, true, true, true, false],
    ['8/8/8/8/8/2k5/8/K1N5 w - - 0 1', '', 'insufficient-material', false, false, true, true, false],
    ['4k3/8/8/8/8/8/4P3/4K3 w - - 100 80', '', 'fifty-move-rule', false, false, true, true, false],
    ['4k3/8/8/8/8/8/4P3/4K3 w - - 150 80', '', 'seventy-five-move-rule', false, false, true, true, false],
    [STARTING_FEN, knightDance, 'threefold-repetition', false, false, true, true, false],
    [STARTING_FEN, `${knightDance} ${knightDance}`, 'fivefold-repetition', false, false, true, true, false],
    ['4k3/8/8/8/8/8/8/R3K3 w - - 0 1', 'Ra8+', 'in-play', false, false, false, false, true],
  ];
  for (const [fen, moves, status, checkmate, stalemate, draw, over, check] of cases) {
    const game = play(new Game(fen), moves);
    const label = `${fen} ${moves}`;
    assert.equal(game.status(), status, label);
    assert.deepEqual([game.isCheckmate(), game.isStalemate(), game.isDraw(), game.isGameOver(), game.isCheck()], [checkmate, stalemate, draw, over, check], label);
    assert.equal(game.isThreefoldRepetition(), status.endsWith('repetition'), label);
    assert.equal(game.isInsufficientMaterial(), status === 'insufficient-material', label);
    assert.equal(game.isDrawByFiftyMoves(), status.endsWith('move-rule'), label);
  }
  // Taking back the last repeating move ends the repetition.
  const game = play(new Game(), knightDance);
  game.undo();
  assert.equal(game.status(), 'in-play');
});

// The games of a PGN file as texts, each with the SAN tokens of its movetext.
function pgnGames(text) {
  return text.split(/\n(?=\[Event )/).map((pgn) => {
    const movetext = pgn.replace(/^\[.*\]$/gm, '').replace(/\{[^}]*\}/g, ' ');
    const sans = movetext.split(/\s+/).filter((t) => t && !/^\d+\.+$/.test(t) && !/^(1-0|0-1|1\/2-1\/2|\*)$/.test(t));
    return { pgn, sans };
  });
}

test('every self-play game reads from PGN, and its export reads back to the same game', () => {
  const games = pgnGames(readFileSync(join(data, 'selfplay.pgn'), 'utf8'));
  assert.equal(games.length, 1800);
  const game = new Game();
  const copy = new Game();
  for (const [i, { pgn, sans }] of games.entries()) {
    game.loadPgn(pgn);
    // The file's SAN was written by another library: ours must be the same, letter for letter.
    assert.deepEqual(game.history(), sans, `game ${i + 1}`);
    const exported = game.pgn();
    copy.loadPgn(exported);
    assert.equal(copy.fen(), game.fen(), `game ${i + 1}`);
    assert.equal(copy.startFen(), game.startFen(), `game ${i + 1}`);
    assert.deepEqual(copy.history(), sans, `game ${i + 1}`);
  }
});

test('PGN export: tags, a game set up from FEN, the result', () => {
  const game = new Game('4k3/8/8/8/8/8/4P3/4K3 b - - 0 12');
  play(game, 'Kd7 e4');
  game.setHeader('White', 'Ann "A." Smith');
  game.setHeader('Event', 'Club');
  const pgn = game.pgn();
  assert.match(pgn, /^\[Event "Club"\]\n/);
  assert.match(pgn, /\[White "Ann \\"A\.\\" Smith"\]/);
  assert.match(pgn, /\[SetUp "1"\]\n\[FEN "4k3\/8\/8\/8\/8\/8\/4P3\/4K3 b - - 0 12"\]/);
  assert.match(pgn, /12\.\.\. Kd7 13\. e4 \*/);
  game.setHeader('no spaces', 'x');
  assert.throws(() => game.pgn(), PgnError);
  assert.throws(() => game.pgn({ White: 'x' }), (error) => error instanceof OptionError && error.input === 'White');
  assert.match(play(new Game(), 'f3 e5 g4 Qh4#').pgn(), /\[Result "0-1"\][\s\S]*Qh4# 0-1/);
});

test('a PGN that cannot be loaded throws PgnError saying where, and the game stays as it was', () => {
  const cases = [
    // [pgn, message pattern]
    ['', /no game/],
    ['1. e4 e5 2. Ke3 *', /line 1 column 13.*"Ke3"/],
    ['[Event "x"]\n\n1. e4 {never closed', /line 3/],
    ['[FEN "8/8/8 w - - 0 1"]\n\n1. e4 *', /FEN/],
    // Black's own castling, late in the game, with its bishop and knight still at home.
    ['1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Bxc6 dxc6 5. O-O O-O *', /line 1 column 51: move "O-O"/],
  ];
  for (const [pgn, pattern] of cases) {
    const game = play(new Game(), 'e4 c5 Nf3');
    const before = snapshot(game);
    assert.throws(() => game.loadPgn(pgn), (error) => error instanceof PgnError && pattern.test(error.message), JSON.stringify(pgn));
    assert.deepEqual(snapshot(game), before, JSON.stringify(pgn));
  }
});

test('variations nested 100,000 deep: the main line loads, a fault leaves the game as it was, nothing leaks', () => {
  const depth = 100000;
  const nested = `${'(1. d4 '.repeat(depth)}${')'.repeat(depth)}`;
  const cases = [
    // [pgn, the history it loads, or the PgnError message pattern]
    [`1. e4 ${nested} e5 *`, ['e4', 'e5']],
    [`1. e4 ${'(1. d4 '.repeat(depth)}`, /the variation is not closed/],
    [`1. e4 ${'(1. d4 '.repeat(depth)} *`, /a result inside a variation/],
    [`1. e4 ${nested} e5 2. Ke3 *`, /move "Ke3"/],
  ];
  const game = play(new Game(), 'c4 c5');
  for (const [pgn, expected] of cases) {
    const before = snapshot(game);
    if (Array.isArray(expected)) {
      game.loadPgn(pgn);
      assert.deepEqual(game.history(), expected);
    } else {
      assert.throws(() => game.loadPgn(pgn), (error) => error instanceof PgnError && expected.test(error.message));
      assert.deepEqual(snapshot(game), before);
    }
    // Round after round the heap stays as the first round left it, with the buffers it sized (a
    // few bytes either way, as the allocator splits its blocks; the tree read is 10 MB).
    const round = () => {
      try {
        game.loadPgn(pgn);
      } catch {
        // As above.
      }
      snapshot(game);
      game.loadPgn('1. c4 c5 *');
    };
    round();
    const heap = engineHeapBytes();
    for (let i = 0; i < 3; ++i) round();
    assert.ok(Math.abs(engineHeapBytes() - heap) < 1024, `${pgn.slice(0, 20)}: ${engineHeapBytes() - heap} bytes more`);
  }
});

test('B2xc3 at the start is an illegal move, and the game and the module go on', () => {
  const game = play(new Game(), '');
  const before = snapshot(game);
  for (let i = 0; i < 3; ++i) assert.throws(() => game.move('B2xc3'), IllegalMoveError);
  assert.deepEqual(snapshot(game), before);
  assert.equal(game.move('e4').san, 'e4');
  assert.equal(new Game().perft(3), 8902);
});

test('the checkmate explanation names the checker, the covered squares and a pinned defender', () => {
  const fools = play(new Game(), 'f3 e5 g4 Qh4#').explainMate();
  assert.equal(fools.checkmate, true);
  assert.deepEqual(fools.king, { square: 'e1', piece: 'K' });
  assert.deepEqual(fools.checkers, [{ square: 'h4', piece: 'q' }]);
  assert.deepEqual(fools.kingSquares.filter((s) => s.kind === 'covered').map((s) => [s.square, s.coveredBy]), [['f2', [{ square: 'h4', piece: 'q' }]]]);
  assert.deepEqual(fools.blocks.map((b) => [b.square, b.defenders]), [['g3', []], ['f2', []]]);
  assert.match(fools.text, /Checkmate\.$/);

  // The rook on f7 could block on f8, but the bishop on c4 pins it.
  const pinned = new Game('4R1k1/5rpp/8/8/2B5/8/8/6K1 b - - 0 1').explainMate();
  assert.equal(pinned.checkmate, true);
  assert.deepEqual(pinned.blocks, [{ square: 'f8', defenders: [{ square: 'f7', piece: 'r', enPassant: false, pinnedBy: [{ square: 'c4', piece: 'B' }] }] }]);

  const quiet = new Game().explainMate();
  assert.deepEqual([quiet.inCheck, quiet.checkmate, quiet.checkers], [false, false, []]);
  assert.match(quiet.text, /Not checkmate\.$/);
});

test('the board as text and as rows', () => {
  const game = play(new Game(), 'e4');
  assert.equal(game.ascii(), [
    '8 r n b q k b n r',
    '7 p p p p p p p p',
    '6 . . . . . . . .',
    '5 . . . . . . . .',
    '4 . . . . P . . .',
    '3 . . . . . . . .',
    '2 P P P P . P P P',
    '1 R N B Q K B N R',
    '  a b c d e f g h',
    '',
  ].join('\n'));
  assert.deepEqual(game.get('e4'), { type: 'p', color: 'w' });
  assert.equal(game.get('e2'), null);
  assert.deepEqual(game.board()[0][4], { square: 'e8', type: 'k', color: 'b' });
  assert.equal(game.turn(), 'b');
});

test('perft takes a whole number from 0 to 20 and throws RangeError for any other depth', () => {
  const game = new Game();
  // 2 ** 32 + 1 once wrapped to depth 1; 21 and beyond answered -1.
  for (const depth of [-1, 1.5, NaN, Infinity, '3', null, 21, 1e10, 2 ** 31, 2 ** 32 + 1]) {
    assert.throws(() => game.perft(depth), (error) => error instanceof RangeError && error.message.includes(String(depth)), String(depth));
  }
  assert.equal(game.perft(0), 1);
  assert.equal(game.perft(2), 400);
  // The deepest depth is accepted: in a stalemate the tree ends at once.
  assert.equal(new Game('7k/5Q2/6K1/8/8/8/8/8 b - - 0 1').perft(20), 0);
});

test('null or undefined options read as the defaults', () => {
  const game = play(new Game(), 'e4');
  for (const options of [null, undefined]) {
    assert.deepEqual(game.moves(options), game.moves());
    assert.deepEqual(game.history(options), ['e4']);
  }
  assert.equal(game.pgn(null), game.pgn());
});

test('a live game of 40 plies holds at most 10 KB of the engine\'s heap, and gives it all back', () => {
  const openings = pgnGames(readFileSync(join(data, 'selfplay.pgn'), 'utf8'))
    .filter(({ pgn, sans }) => !pgn.includes('[FEN ') && sans.length >= 40).slice(0, 200);
  const start = engineHeapBytes();
  const games = openings.map(({ sans }) => play(new Game(), sans.slice(0, 40).join(' ')));
  const perGame = (engineHeapBytes() - start) / games.length;
  assert.ok(perGame <= 10 * 1024, `${perGame} bytes a game`);
  for (const game of games) game.dispose();
  assert.ok(engineHeapBytes() - start < 1024, `${engineHeapBytes() - start} bytes kept`);
});

test('dispose frees the engine object at once; a disposed game says so', () => {
  const before = liveEngineObjects();
  const game = new Game();
  assert.equal(liveEngineObjects(), before + 1);
  game.dispose();
  game.dispose();
  assert.equal(liveEngineObjects(), before);
  assert.throws(() => game.fen(), /disposed/);
  assert.throws(() => game.move('e4'), /disposed/);

  const scoped = new Game();
  scoped[Symbol.dispose]();
  assert.equal(liveEngineObjects(), before);
  // A game that fails to build leaves nothing behind.
  assert.throws(() => new Game('bad'), InvalidFenError);
  assert.equal(liveEngineObjects(), before);
});

test('games dropped without dispose are freed by the garbage collector', { skip: typeof globalThis.gc !== 'function' && 'needs node --expose-gc' }, async () => {
  const collect = async (rounds, done = () => false) => {
    for (let round = 0; round < rounds && !done(); ++round) {
      globalThis.gc();
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  // Games of the tests before may still wait for collection.
  await collect(5);
  const before = liveEngineObjects();
  (() => {
    const games = [];
    for (let i = 0; i < 500; ++i) games.push(play(new Game(), 'e4 e5'));
    assert.equal(liveEngineObjects(), before + 500);
  })();
  await collect(200, () => liveEngineObjects() <= before);
  assert.equal(liveEngineObjects(), before);
});

test('the README\'s example runs', async () => {
  const readme = readFileSync(join(data, '..', '..', 'README.md'), 'utf8');
  const block = /<!-- web-example -->\n```js\n([\s\S]*?)```/.exec(readme)?.[1];
  assert.ok(block, 'README.md has a web-example block');
  const index = new URL('../../src/index.js', import.meta.url).href;
  const source = block.replace("from 'chess-rules-engine'", `from '${index}'`);
  await import(`data:text/javascript,${encodeURIComponent(source)}`);
});
