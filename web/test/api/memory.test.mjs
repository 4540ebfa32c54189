// The engine's heap when it runs full: games dropped without dispose() in a loop that never lets
// the collector's callbacks run, and a call that needs more than the whole heap. Each runs the
// heap up to its 2 GB limit, so they have this file, and so a process, to themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Game, OutOfMemoryError, PgnError, engineHeapBytes, liveEngineObjects } from '../../src/index.js';

function snapshot(game) {
  return { fen: game.fen(), history: game.history(), moves: game.moves(), status: game.status(), startFen: game.startFen() };
}

// Games kept through it all, each with moves of its own; one started from a FEN, one a Chess960
// game whose start reads as Chess960's only when asked (X-FEN "KQkq", the king on b1).
function keptGames() {
  const games = [new Game(), new Game(), new Game('4k3/8/8/8/8/8/4P3/4K3 w - - 0 1'), new Game()];
  for (const san of 'e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6'.split(' ')) games[0].move(san);
  games[1].move('d4');
  for (const san of 'e4 Kd7 e5'.split(' ')) games[2].move(san);
  games[3].loadChess960('rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1');
  games[3].move('O-O-O');
  return games;
}

test('500,000 games dropped without dispose() in one loop: the heap never runs out', () => {
  const kept = keptGames();
  const before = kept.map(snapshot);
  const count = 500000;
  for (let i = 0; i < count; ++i) new Game().move('e4');
  // The games the heap had no room for were put aside, the kept ones with them.
  assert.ok(liveEngineObjects() < count / 4, `${liveEngineObjects()} engine objects alive`);
  assert.deepEqual(kept.map(snapshot), before);
  // A game put aside comes back whole: its last move can still be taken back.
  assert.equal(kept[0].undo().san, 'a6');
  assert.equal(kept[2].undo().san, 'e5');
  assert.ok(kept[3].isChess960());
  assert.equal(kept[3].undo().san, 'O-O-O');
});

test('a call that needs more than the whole heap throws OutOfMemoryError and changes nothing', () => {
  const kept = keptGames();
  const before = kept.map(snapshot);
  // Each level of variations takes more of the heap than the 7 bytes that open it: 25 million
  // levels want more than 2 GB.
  const pgn = `1. e4 ${'(1. d4 '.repeat(25000000)}`;
  assert.throws(() => kept[0].loadPgn(pgn), (error) => {
    assert.ok(error instanceof OutOfMemoryError, `${error.name}: ${error.message}`);
    assert.ok(!(error instanceof PgnError));
    assert.equal(error.name, 'OutOfMemoryError');
    return true;
  });
  assert.deepEqual(kept.map(snapshot), before);
  // All that was read is freed, the long input's buffer too once a short input comes.
  kept[1].loadPgn('1. d4 *');
  assert.deepEqual(snapshot(kept[1]), before[1]);
  assert.equal(new Game().perft(3), 8902);
  assert.ok(engineHeapBytes() < 64 * 1024 * 1024, `${engineHeapBytes()} bytes in use`);
});
