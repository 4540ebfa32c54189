// The boundary between JavaScript and the engine: every call, in every order of three, with the
// engine's heap growing between them (which detaches any view of it kept too long), gives what a
// fresh replay of the game gives, and fails only with the API's own error types.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Game, ChessError, OutOfMemoryError } from '../../src/index.js';

// A long comment in a game of its own makes the engine's heap grow.
const bigPgn = `[Event "grow"]\n\n{${'x'.repeat(2 * 1024 * 1024)}} 1. e4 *\n`;

const operations = {
  moves: (game) => game.moves({ verbose: true }),
  move: (game) => game.move(game.moves()[0] ?? 'e4'),
  refused: (game) => game.move('B2xc3'),
  undo: (game) => game.undo(),
  history: (game) => game.history({ verbose: true }),
  pgn: (game) => game.pgn(),
  loadPgn: (game) => game.loadPgn('1. e4 e5 2. Nf3 (2. f4 exf4) Nc6 *'),
  status: (game) => [game.status(), game.isCheckmate(), game.fen()],
  perft: (game) => game.perft(2),
  grow: () => {
    const other = new Game();
    try {
      other.loadPgn(bigPgn);
    } finally {
      other.dispose();
    }
  },
};

test('every order of three calls, with the heap growing between them, sees only typed errors', () => {
  const names = Object.keys(operations);
  let sequences = 0;
  for (const a of names)
    for (const b of names)
      for (const c of names) {
        const game = new Game();
        for (const name of [a, b, c]) {
          try {
            operations[name](game);
          } catch (error) {
            assert.ok(error instanceof ChessError || error instanceof OutOfMemoryError,
              `${a}, ${b}, ${c}: ${name} threw ${error?.constructor?.name}: ${error?.message}`);
          }
        }
        // The game is what its own history makes of its start.
        const replay = new Game(game.startFen());
        for (const move of game.history()) replay.move(move);
        assert.equal(game.fen(), replay.fen(), `${a}, ${b}, ${c}`);
        const verbose = game.history({ verbose: true });
        assert.deepEqual(verbose.map((m) => m.san), game.history(), `${a}, ${b}, ${c}`);
        replay.dispose();
        game.dispose();
        ++sequences;
      }
  assert.equal(sequences, names.length ** 3);
});
