// Reading and editing the position: square colours, attackers, the move number, the Polyglot
// key, FEN validation, castling rights, and pieces put on or taken off the board.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Game, InvalidFenError, OptionError, validateFen } from '../../src/index.js';

test('hash() is the Polyglot key of the position', () => {
  // The keys the Polyglot book format gives for these positions.
  const cases = [
    ['', '463b96181691fc9c'],
    ['e4', '823c9b50fd114196'],
    ['e4 d5', '0756b94461c50fb0'],
    ['e4 d5 e5 f5', '22a48b5a8e47ff78'],
    ['e4 d5 e5 f5 Ke2', '652a607ca3f242c1'],
    ['a4 b5 h4 b4 c4', '3c8123ea7b067637'],
  ];
  for (const [sans, key] of cases) {
    const game = new Game();
    for (const san of sans.split(' ').filter(Boolean)) game.move(san);
    assert.equal(game.hash(), key, sans);
    assert.equal(BigInt(`0x${game.hash()}`).toString(16).padStart(16, '0'), key);
  }
});

test('squareColor, attackers, isAttacked and moveNumber', () => {
  const game = new Game('4k3/8/8/3q4/8/1N3n2/8/R3K2R w KQ - 3 20');
  assert.deepEqual(['a1', 'h1', 'e4', 'd5', 'z9'].map((square) => game.squareColor(square)), ['dark', 'light', 'light', 'light', null]);
  const cases = [
    // [square, colour, the attackers' squares]
    ['d4', 'w', ['b3']],
    ['d4', 'b', ['d5', 'f3']],
    ['e1', 'b', ['f3']],
    ['d1', 'b', ['d5']],
    ['h2', 'b', ['f3']],
    ['a5', 'w', ['a1', 'b3']],
    ['e8', 'w', []],
    ['x1', 'w', []],
  ];
  for (const [square, color, expected] of cases) {
    assert.deepEqual(game.attackers(square, color).sort(), expected, `${square} ${color}`);
    assert.equal(game.isAttacked(square, color), expected.length > 0);
  }
  // The side to move unless said.
  assert.deepEqual(game.attackers('d4'), ['b3']);
  assert.throws(() => game.attackers('d4', 'white'), OptionError);
  assert.equal(game.moveNumber(), 20);
  game.move('Kf2');
  assert.equal(game.moveNumber(), 20);
  game.move('Qd4+');
  assert.equal(game.moveNumber(), 21);
});

test('validateFen says whether a FEN is a position, and why not', () => {
  assert.deepEqual(validateFen('4k3/8/8/8/8/8/8/4K3 w - - 0 1'), { ok: true });
  for (const [fen, why] of [['x', /fields/], ['8/8/8/8/8/8/8/8 w - - 0 1', /white kings/], ['4k3/8/8/8/8/8/8/4K3 w KQ - 0 1', /castling/]]) {
    const { ok, error } = validateFen(fen);
    assert.equal(ok, false);
    assert.match(error, why, fen);
  }
});

test('put, remove and the castling rights edit the position, and refuse one the rules cannot hold', () => {
  const game = new Game('r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1');
  assert.deepEqual(game.getCastlingRights('w'), { k: true, q: true });
  // A rook that leaves home takes its right with it.
  assert.deepEqual(game.remove('h1'), { type: 'r', color: 'w' });
  assert.deepEqual(game.getCastlingRights('w'), { k: false, q: true });
  assert.equal(game.fen(), 'r3k2r/8/8/8/8/8/8/R3K3 w Qkq - 0 1');
  assert.equal(game.put({ type: 'r', color: 'w' }, 'h1'), true);
  assert.equal(game.setCastlingRights('w', { k: true }), true);
  assert.equal(game.setCastlingRights('b', { q: false }), true);
  assert.equal(game.fen(), 'r3k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1');
  assert.ok(game.moves().includes('O-O'));
  const before = game.fen();
  const refused = [
    () => game.put({ type: 'k', color: 'w' }, 'd4'),
    () => game.put({ type: 'p', color: 'b' }, 'd1'),
    () => game.put({ type: 'x', color: 'w' }, 'd4'),
    () => game.put({ type: 'q', color: 'w' }, 'd9'),
    () => game.put({ type: 'q', color: 'white' }, 'd4'),
    // Black not to move, but in check.
    () => game.put({ type: 'q', color: 'w' }, 'e5'),
  ];
  for (const call of refused) assert.equal(call(), false, String(call));
  assert.equal(game.remove('e1'), undefined);
  assert.equal(game.remove('d4'), undefined);
  assert.equal(game.setCastlingRights('b', { q: true, k: true }), true);
  game.remove('a8');
  assert.equal(game.setCastlingRights('b', { q: true }), false);
  assert.equal(game.fen(), '4k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1');
  assert.throws(() => game.setCastlingRights('w', { king: true }), OptionError);
  // The edited position is the game's start: a FEN header read before gives way to it.
  const loaded = new Game();
  loaded.loadPgn('[White "Ann"]\n[SetUp "1"]\n[FEN "4k3/8/8/8/8/8/8/4K2R w K - 0 1"]\n\n1. Rh2 *');
  assert.equal(loaded.put({ type: 'n', color: 'b' }, 'a8'), true);
  const pgn = loaded.pgn();
  assert.match(pgn, /\[White "Ann"\]/);
  assert.match(pgn, /\[FEN "n3k3\/8\/8\/8\/8\/8\/7R\/4K3 b - - 1 1"\]/);
  assert.equal(pgn.match(/\[FEN /g).length, 1);
  // The en-passant square goes with the pawn that stepped.
  const passant = new Game();
  passant.move('e4');
  assert.deepEqual(passant.remove('e4'), { type: 'p', color: 'w' });
  assert.equal(passant.fen(), 'rnbqkbnr/pppppppp/8/8/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1');
});

test('clear() leaves the kings alone on the board, and the headers only when asked', () => {
  const game = new Game();
  game.loadPgn('[White "Ann"]\n[SetUp "1"]\n[FEN "r3k3/8/8/8/8/8/4P3/R3K2R w KQq - 0 1"]\n\n{Start} 1. e4 $1 {open} 1... Kf7 *');
  game.clear();
  // chess.js's empty board, with the two kings where they stood.
  assert.equal(game.fen(), '8/5k2/8/8/8/8/8/4K3 w - - 0 1');
  assert.deepEqual(game.history(), []);
  assert.equal(game.startFen(), game.fen());
  assert.deepEqual(game.getHeaders(), {});
  assert.deepEqual(game.getComments(), []);
  assert.equal(game.undo(), null);
  assert.equal(game.status(), 'insufficient-material');
  // The board takes pieces again.
  assert.equal(game.put({ type: 'q', color: 'w' }, 'd1'), true);
  assert.equal(game.pgn(), '[Event "?"]\n[Site "?"]\n[Date "????.??.??"]\n[Round "?"]\n[White "?"]\n[Black "?"]\n[Result "*"]\n[SetUp "1"]\n[FEN "8/5k2/8/8/8/8/8/3QK3 w - - 0 1"]\n\n*\n\n');

  // Black to move and a comment on the position: both go; the headers stay but FEN and SetUp.
  const kept = new Game();
  kept.loadPgn('[White "Ann"]\n[SetUp "1"]\n[FEN "4k3/8/8/8/8/8/8/4K2R b K - 5 30"]\n\n30... Kd7 {a comment} *');
  kept.clear({ preserveHeaders: true });
  assert.equal(kept.fen(), '8/3k4/8/8/8/8/8/4K3 w - - 0 1');
  assert.deepEqual(kept.getHeaders(), { White: 'Ann' });
  assert.equal(kept.getComment(), undefined);
  kept.clear(null);
  assert.deepEqual(kept.getHeaders(), {});

  const before = kept.fen();
  for (const options of [{ preserve: true }, { preserveHeaders: 'yes' }, 'all']) {
    assert.throws(() => kept.clear(options), OptionError, JSON.stringify(options));
  }
  kept.move('Kd2');
  assert.throws(() => kept.clear({ preserveHeaders: 1 }), OptionError);
  assert.deepEqual(kept.history(), ['Kd2']);
  assert.notEqual(kept.fen(), before);
});

test('a colour other than "w" or "b" is an OptionError, not white', () => {
  const game = new Game('r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1');
  const before = game.fen();
  for (const call of [() => game.getCastlingRights('black'), () => game.setCastlingRights('black', { k: false }), () => game.isAttacked('e4', 'white'), () => game.attackers('e4', 'B')]) {
    assert.throws(call, (error) => error instanceof OptionError && error.input !== undefined, String(call));
  }
  assert.equal(game.fen(), before);
});

test('Chess960: games by starting number and from FEN, castling in every form', () => {
  const game = new Game();
  game.loadChess960(518);
  assert.ok(game.isChess960());
  assert.equal(game.fen(), 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1');
  game.loadChess960(0);
  assert.equal(game.fen(), 'bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1');
  assert.throws(() => game.loadChess960(960), RangeError);
  assert.throws(() => game.loadChess960('rk5r/8/8/8/8/8/8/RK5R w KQkq'), InvalidFenError);
  assert.equal(game.fen(), 'bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1');

  // The king and rook swap: castling as SAN, as the king onto its rook, by the king's square.
  for (const typed of ['O-O', { from: 'f1', to: 'g1' }, 'f1g1']) {
    const swap = new Game('4k3/8/8/8/8/8/8/5KR1 w G - 0 1');  // a file letter: Chess960
    assert.ok(swap.isChess960());
    const move = swap.move(typed);
    assert.equal(move.san, 'O-O');
    assert.equal(swap.fen(), '4k3/8/8/8/8/8/8/5RK1 b - - 1 1');
    swap.undo();
    assert.equal(swap.fen(), '4k3/8/8/8/8/8/8/5KR1 w K - 0 1');
  }
  const moves = new Game('4k3/8/8/8/8/8/8/4KR2 w F - 0 1').moves({ verbose: true });
  const castling = moves.find((m) => m.san === 'O-O');
  assert.equal(castling.from, 'e1');
  assert.equal(castling.to, 'g1');

  // From PGN: the Variant header says how the FEN reads, and pgn() writes it back.
  const pgn = '[Variant "Chess960"]\n[SetUp "1"]\n[FEN "rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1"]\n\n1. O-O-O O-O-O *\n';
  const read = new Game();
  read.loadPgn(pgn);
  assert.ok(read.isChess960());
  assert.equal(read.fen(), '2kr3r/8/8/8/8/8/8/2KR3R w - - 2 2');
  assert.match(read.pgn(), /\[Variant "Chess960"\]/);
});
