// What a PGN holds besides the moves: its tags as the headers, and its comments and NAGs, kept
// from loadPgn() through pgn(), and set or removed by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Game, OptionError, PgnError, splitPgn } from '../../src/index.js';

const annotated = `[Event "Club"]
[Site "Here"]
[Date "2026.12.25"]
[Round "3"]
[White "Ann"]
[Black "Bob"]
[Result "1-0"]
[Annotator "Cy"]

{A quiet start} 1. e4 $1 {the king's pawn} {twice} e5 2. Nf3 $14 $2 Nc6 {a knight} 1-0
`;

test('loadPgn keeps the tags, comments and NAGs, and pgn() writes them back', () => {
  const game = new Game();
  game.loadPgn(annotated);
  assert.deepEqual(game.getHeaders(), {
    Event: 'Club', Site: 'Here', Date: '2026.12.25', Round: '3', White: 'Ann', Black: 'Bob', Result: '1-0', Annotator: 'Cy',
  });
  assert.deepEqual(game.getComments().map(({ comment }) => comment), ['A quiet start', "the king's pawn twice", 'a knight']);
  assert.equal(game.getComments()[1].fen, 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1');
  const pgn = game.pgn();
  assert.match(pgn, /\[Annotator "Cy"\]\n\n\{A quiet start\} 1\. e4 \$1 \{the king's pawn twice\} 1\.\.\. e5 2\. Nf3 \$14 \$2 Nc6 \{a\sknight\} 1-0\n/);
  // And again: what pgn() writes loads back to the same text.
  const copy = new Game();
  copy.loadPgn(pgn);
  assert.equal(copy.pgn(), pgn);
});

test('headers are set and removed by hand; a Result "*" gives way to the rules', () => {
  const game = new Game();
  game.loadPgn('[White "Ann"]\n[Result "*"]\n\n1. f3 e5 2. g4 *');
  assert.deepEqual(game.setHeader('Black', 'Bob'), { White: 'Ann', Result: '*', Black: 'Bob' });
  assert.equal(game.removeHeader('White'), true);
  assert.equal(game.removeHeader('White'), false);
  game.move('Qh4#');
  const pgn = game.pgn();
  assert.match(pgn, /\[White "\?"\]\n\[Black "Bob"\]\n\[Result "0-1"\]/);
  assert.match(pgn, /Qh4# 0-1/);
  game.setHeader('no spaces', 'x');
  assert.throws(() => game.pgn(), PgnError);
  // A new game starts with none.
  game.reset();
  assert.deepEqual(game.getHeaders(), {});
});

test('comments belong to positions: set, read, removed, and written only for the moves played', () => {
  const game = new Game();
  assert.equal(game.getComment(), undefined);
  game.setComment('before any move');
  game.move('e4');
  game.setComment('first');
  game.move('e5');
  game.setComment('second {with braces}');
  assert.match(game.pgn(), /\{before any move\} 1\. e4 \{first\} 1\.\.\. e5 ;second \{with braces\}\n/);
  assert.equal(game.removeComment(), 'second {with braces}');
  assert.equal(game.removeComment(), undefined);
  game.undo();
  assert.equal(game.getComment(), 'first');
  game.undo();
  game.move('d4');
  assert.deepEqual(game.getComments(), [{ fen: game.startFen(), comment: 'before any move' }]);
  assert.match(game.pgn(), /\{before any move\} 1\. d4 \*/);
  game.load('4k3/8/8/8/8/8/4P3/4K3 w - - 0 1');
  assert.deepEqual(game.getComments(), []);
});

test('pgn({ maxWidth, newline }) lays the movetext out again and reads back to the same game', () => {
  const game = new Game();
  game.loadPgn('1. e4 {a comment long enough to be cut, with a ; in it} e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 *');
  game.setComment('ends in } so it runs to the end of its line');
  game.move('Bb3');
  const movetext = (pgn) => pgn.split('\n\n')[1].split('\n');
  for (const maxWidth of [0, 1, 12, 30, 80, 200]) {
    const pgn = game.pgn({ maxWidth });
    const lines = movetext(pgn);
    for (const line of lines) {
      if (maxWidth > 0 && !line.startsWith(';')) assert.ok(line.length <= maxWidth || !line.includes(' ') || line.includes(';'), `${maxWidth}: ${line}`);
    }
    // The ";" comment ends its line, the move after it opening the next.
    const semicolon = lines.findIndex((line) => line.includes(';ends'));
    assert.match(lines[semicolon], /;ends in \} so it runs to the end of its line$/);
    assert.match(lines[semicolon + 1], /^(7\.|Bb3)/);
    if (maxWidth === 0) assert.equal(lines.length, 2);
    const copy = new Game();
    copy.loadPgn(pgn);
    assert.deepEqual(copy.history(), game.history(), String(maxWidth));
    assert.deepEqual(copy.getComments(), game.getComments(), String(maxWidth));
  }
  assert.equal(game.pgn({ maxWidth: 80 }), game.pgn());
  const crlf = game.pgn({ newline: '\r\n' });
  assert.equal(crlf.replaceAll('\r\n', '\n'), game.pgn());
  assert.doesNotMatch(crlf, /[^\r]\n/);
  for (const options of [{ maxWidth: -1 }, { maxWidth: 1.5 }, { maxWidth: '80' }, { newline: 10 }, { max_width: 80 }]) {
    assert.throws(() => game.pgn(options), OptionError, JSON.stringify(options));
  }
});

test('a result written only after the moves becomes the Result header; splitPgn gives each game', () => {
  const texts = splitPgn('[White "Ann"]\n\n1. d4 d5 1-0\n\n1. c4 * 1. e4 {é} 0-1\n');
  assert.deepEqual(texts, ['[White "Ann"]\n\n1. d4 d5 1-0\n\n', '1. c4 * ', '1. e4 {é} 0-1\n']);
  const results = texts.map((text) => {
    const game = new Game();
    game.loadPgn(text);
    return [game.getHeaders().Result, /\[Result "(.*)"\]/.exec(game.pgn())[1]];
  });
  assert.deepEqual(results, [['1-0', '1-0'], [undefined, '*'], ['0-1', '0-1']]);
  assert.throws(() => splitPgn('  \n'), PgnError);
});
