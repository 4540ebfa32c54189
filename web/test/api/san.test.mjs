// The SAN a played move gives back: the engine's own SAN for that move, however the move was
// written, with the check mark the position after it calls for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Game } from '../../src/index.js';
import { selfPlayGames } from './selfplay.mjs';

test('the self-play games give back the SAN the engine writes for their history', () => {
  const game = new Game();
  for (const [i, { fen, sans }] of selfPlayGames().entries()) {
    if (fen) game.load(fen);
    else game.reset();
    const played = sans.map((san) => game.move(san).san);
    assert.deepEqual(played, game.history(), `self-play game ${i}`);
  }
  game.dispose();
});

// Other ways to write `move` (a verbose move of the position) that the engine reads as it: UCI,
// its own text, the whole origin, no check mark or a needless one, a capture mark missing on a
// piece, castling with zeros, a promotion without "=".
function spellings(move) {
  const bare = move.san.replace(/[+#]$/, '');
  const letter = move.piece === 'p' ? '' : move.piece.toUpperCase();
  const capture = move.captured ? 'x' : '';
  const promotion = move.promotion ? move.promotion.toUpperCase() : '';
  const texts = [move.san, move.uci, bare, `${bare}+`, `${bare}#`,
    `${move.from.toUpperCase()}-${move.to.toUpperCase()}${promotion ? `=${promotion}` : ''}`];
  if (move.flags === 'k' || move.flags === 'q') texts.push(bare.replaceAll('O', '0'));
  else if (letter !== '') texts.push(`${letter}${move.from}${capture}${move.to}`, `${letter}${move.from[0]}${move.to}`);
  if (promotion) texts.push(`${bare.replace('=', '')}`);
  return texts;
}

test('a move given in any spelling gives back the SAN the engine lists for it', () => {
  // Random games from positions rich in captures, checks, promotions and pieces that need
  // their origin named; every legal move of some positions in every spelling, each taken back.
  const starts = [
    undefined,
    'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1',
    'r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1',
    'rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8',
    // Rooks and knights that share files and ranks, and pawns about to promote.
    'N3k2N/1P4P1/8/R6R/8/8/1p4p1/n3K2n w - - 0 1',
    '1k6/8/8/3Q1Q2/8/3Q1Q2/8/1K6 w - - 0 1',
  ];
  let seed = 11;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const game = new Game();
  const marks = new Set();
  for (let i = 0; i < 90; ++i) {
    if (i % 15 === 14) game.loadChess960(random(960));
    else game.load(starts[i % starts.length] ?? 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1');
    for (let ply = 0; ply < 80 && !game.isGameOver(); ++ply) {
      const moves = game.moves({ verbose: true });
      const everyOne = ply % 10 === 0;
      for (const move of everyOne ? moves : [moves[random(moves.length)]]) {
        for (const text of spellings(move)) {
          let played;
          try {
            played = game.move(text);
          } catch {
            // A spelling that reads as another move, or none (a Chess960 king's step onto a
            // square some other king move reaches), is not this test's business.
            continue;
          }
          if (played.uci !== move.uci || played.flags !== move.flags) {
            game.undo();
            continue;
          }
          assert.equal(played.san, move.san, `${move.before}: ${JSON.stringify(text)}`);
          marks.add(/[+#]$/.test(move.san) ? move.san.at(-1) : /^[NBRQK][a-h1-8]x?[a-h][1-8]/.test(move.san) ? 'named' : move.flags);
          game.undo();
        }
      }
      game.move(moves[random(moves.length)].san);
    }
  }
  // The cases this is about all came up.
  for (const mark of ['+', '#', 'named', 'p', 'cp', 'c', 'e', 'k', 'q']) assert.ok(marks.has(mark), mark);
  game.dispose();
});

test('the check mark is the position\'s, not the text\'s', () => {
  const cases = [
    // [fen, text, SAN]
    ['rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2', 'Qh4', 'Qh4#'],
    ['rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2', 'Qh4+', 'Qh4#'],
    ['rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2', 'd8h4', 'Qh4#'],
    ['rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', 'Nf3#', 'Nf3'],
    ['rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', 'e4+', 'e4'],
    ['4k3/8/8/8/8/8/8/R3K3 w Q - 0 1', 'Ra8', 'Ra8+'],
    ['4k3/8/8/8/8/8/8/R3K3 w Q - 0 1', 'Ra8#', 'Ra8+'],
    ['4k3/8/8/8/8/8/8/R3K3 w Q - 0 1', 'O-O-O', 'O-O-O'],
    ['4k3/R7/8/8/8/8/8/1R2K3 w - - 0 1', 'Rb8', 'Rb8#'],
    ['8/4P1k1/8/8/8/8/8/4K3 w - - 0 1', 'e8=N', 'e8=N+'],
    ['8/4P1k1/8/8/8/8/8/4K3 w - - 0 1', 'e8=Q+', 'e8=Q'],
    // A discovered check, and one by the pawn an en-passant capture takes away.
    ['4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1', 'Nc3', 'Nc3+'],
    ['8/8/8/1k1pP2R/8/8/8/6K1 w - d6 0 1', 'exd6', 'exd6+'],
  ];
  for (const [fen, text, san] of cases) {
    const game = new Game(fen);
    const played = game.move(text);
    assert.equal(played.san, san, `${fen}: ${text}`);
    assert.deepEqual(game.history(), [san], `${fen}: ${text}`);
    game.dispose();
  }
});
