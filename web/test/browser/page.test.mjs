// The page in a real browser: headless Chromium (Debian's `chromium`, or CHROMIUM_PATH) driven
// by puppeteer-core against the page served on 127.0.0.1. A screenshot of the finished game is
// kept in artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../../scripts/serve.mjs';
import { Game } from '../../src/index.js';

const web = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const artifacts = join(web, 'artifacts');

function findChromium() {
  const named = process.env.CHROMIUM_PATH ?? process.env.PUPPETEER_EXECUTABLE_PATH;
  if (named) return named;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error('no Chromium found: install Debian\'s chromium or set CHROMIUM_PATH');
}

let server;
let browser;
let profile;
let origin;

before(async () => {
  server = await serve(0);
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(join(tmpdir(), 'chess-page-profile-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to start as root; only then go without it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, defaultViewport: { width: 1100, height: 900 } });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function openPage(at = origin) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  await page.goto(`${at}/`);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, problems };
}

const clickSquare = (page, square) => page.click(`rect.square[data-square="${square}"]`);
const text = (page, selector) => page.$eval(selector, (node) => node.textContent.trim());
// The move list as rounds of SAN: [['f3', 'e5'], ['g4', 'Qh4#']].
const moveList = (page) => page.$$eval('#move-list li', (items) => items.map((item) => [...item.querySelectorAll('.ply')].map((ply) => ply.textContent)));
const plies = (page) => page.$$eval('#move-list .ply', (nodes) => nodes.length);
const marked = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.dataset.square).sort());

async function loadFen(page, fen) {
  await page.$eval('#fen', (input, value) => { input.value = value; }, fen);
  await page.click('#fen-form button[type="submit"]');
}

test('the fool\'s mate played by clicks, explained on the board, exported and read back', async () => {
  const { page, problems } = await openPage();
  assert.equal(await text(page, '#status'), 'White to move.');
  // The board's colours: a1 and h8 dark, h1 and a8 light.
  const shade = (square) => page.$eval(`rect.square[data-square="${square}"]`, (n) => n.classList.contains('light') ? 'light' : 'dark');
  assert.deepEqual(await Promise.all(['a1', 'h1', 'a8', 'h8'].map(shade)), ['dark', 'light', 'light', 'dark']);

  // Picking a piece shows its legal targets.
  await clickSquare(page, 'f2');
  assert.deepEqual(await marked(page, '.target'), ['f3', 'f4']);
  assert.deepEqual(await marked(page, '.selected'), ['f2']);
  await clickSquare(page, 'f3');
  for (const [from, to] of [['e7', 'e5'], ['g2', 'g4'], ['d8', 'h4']]) {
    await clickSquare(page, from);
    await clickSquare(page, to);
  }

  assert.deepEqual(await moveList(page), [['f3', 'e5'], ['g4', 'Qh4#']]);
  assert.equal(await text(page, '#status'), 'Checkmate: Black wins.');
  assert.deepEqual(await marked(page, '.last-move'), ['d8', 'h4']);
  assert.deepEqual(await marked(page, '.check'), ['e1']);

  // The explanation: the checker, the square it covers next to the king, and its sentences.
  assert.deepEqual(await marked(page, '.expl-checker'), ['h4']);
  assert.deepEqual(await marked(page, '.expl-covered'), ['f2']);
  assert.equal(await page.$$eval('.expl-check-line[data-from="h4"][data-to="e1"]', (n) => n.length), 1);
  const sentences = await text(page, '#explanation-text');
  assert.match(sentences, /H4|h4/);
  assert.match(sentences, /Checkmate\.$/);
  assert.equal(await page.$eval('#explanation', (node) => node.hidden), false);

  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, 'fools-mate.png'), fullPage: true });

  // Export: shown in the box, and downloaded as a file with the same text.
  await page.click('#pgn-export');
  const pgn = await page.$eval('#pgn', (node) => node.value);
  assert.match(pgn, /\[Result "0-1"\]/);
  assert.match(pgn, /1\. f3 e5 2\. g4 Qh4# 0-1/);
  const downloads = mkdtempSync(join(tmpdir(), 'chess-page-downloads-'));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#pgn-download');
    const file = join(downloads, 'game.pgn');
    for (let i = 0; i < 100 && !existsSync(file); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(readFileSync(file, 'utf8'), pgn);
  } finally {
    rmSync(downloads, { recursive: true, force: true });
  }

  // Read back into a new game.
  await page.click('#new-game');
  assert.equal(await text(page, '#status'), 'White to move.');
  assert.deepEqual(await moveList(page), []);
  await page.$eval('#pgn', (node, value) => { node.value = value; }, pgn);
  await page.click('#pgn-import');
  assert.deepEqual(await moveList(page), [['f3', 'e5'], ['g4', 'Qh4#']]);
  assert.equal(await text(page, '#status'), 'Checkmate: Black wins.');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Import then Show PGN keeps the tags, comments and NAGs', async () => {
  const { page, problems } = await openPage();
  const pgn = '[Event "Club"]\n[Annotator "Cy"]\n\n{A quiet start} 1. e4 $1 {the king\'s pawn} e5 *\n';
  await page.$eval('#pgn', (node, value) => { node.value = value; }, pgn);
  await page.click('#pgn-import');
  await page.click('#pgn-export');
  const shown = await page.$eval('#pgn', (node) => node.value);
  assert.match(shown, /\[Event "Club"\]/);
  assert.match(shown, /\[Annotator "Cy"\]\n\n\{A quiet start\} 1\. e4 \$1 \{the king's pawn\} 1\.\.\. e5 \*/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Chess960: a new game by number, and castling by the king onto its rook', async () => {
  const { page, problems } = await openPage();
  await page.$eval('#chess960-number', (input) => { input.value = '105'; });
  await page.click('#new-960');
  assert.equal(await text(page, '#message'), 'Chess960 starting position 105');
  assert.equal(await page.$$eval('.piece[data-square="a1"][data-piece="wq"]', (n) => n.length), 1);
  assert.equal(await page.$$eval('.piece[data-square="g1"][data-piece="wk"]', (n) => n.length), 1);

  // King and rook swap: the king clicked, then its rook.
  await loadFen(page, '4k3/8/8/8/8/8/8/5KR1 w G - 0 1');
  await clickSquare(page, 'f1');
  await clickSquare(page, 'g1');
  assert.deepEqual(await moveList(page), [['O-O']]);
  assert.equal(await page.$$eval('.piece[data-square="g1"][data-piece="wk"]', (n) => n.length), 1);
  assert.equal(await page.$$eval('.piece[data-square="f1"][data-piece="wr"]', (n) => n.length), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a drag to the last rank asks for the piece; undo, flip and a refused FEN', async () => {
  const { page, problems } = await openPage();
  await loadFen(page, '8/4P1k1/8/8/8/8/8/4K3 w - - 0 1');
  assert.equal(await text(page, '#status'), 'White to move.');

  const box = async (square) => (await page.$(`rect.square[data-square="${square}"]`)).boundingBox();
  const from = await box('e7');
  const to = await box('e8');
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y + 10, { steps: 4 });
  // While dragging, the targets of the piece are shown.
  assert.deepEqual(await marked(page, '.target'), ['e8']);
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.$eval('#promotion', (node) => node.hidden), false);
  await page.click('#promotion button[data-promotion="n"]');
  assert.equal(await page.$eval('#promotion', (node) => node.hidden), true);
  assert.deepEqual(await moveList(page), [['e8=N+']]);
  assert.equal(await page.$$eval('.piece[data-square="e8"][data-piece="wn"]', (n) => n.length), 1);

  await page.click('#undo');
  assert.deepEqual(await moveList(page), []);
  assert.equal(await page.$$eval('.piece[data-square="e7"][data-piece="wp"]', (n) => n.length), 1);

  // Flipped, h1 is the top-left square.
  await page.click('#flip');
  assert.deepEqual(await page.$eval('rect.square[data-square="h1"]', (n) => [n.getAttribute('x'), n.getAttribute('y')]), ['0', '0']);

  // A FEN that is not a position is refused with the reason, and the game stays.
  await loadFen(page, '8/8/8 w - - 0 1');
  assert.match(await text(page, '#message'), /invalid FEN board field "8\/8\/8"/);
  assert.equal(await page.$$eval('.piece[data-square="e7"][data-piece="wp"]', (n) => n.length), 1);
  assert.equal(await text(page, '#status'), 'White to move.');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a defender that could block but is pinned is drawn as pinned', async () => {
  const { page, problems } = await openPage();
  // Back-rank mate: the rook on f7 could step to f8, but the bishop on c4 pins it to the king.
  await loadFen(page, '4R1k1/5rpp/8/8/2B5/8/8/6K1 b - - 0 1');
  assert.equal(await text(page, '#status'), 'Checkmate: White wins.');
  assert.deepEqual(await marked(page, '.expl-checker'), ['e8']);
  assert.deepEqual(await marked(page, '.expl-covered'), ['f8', 'h8']);
  assert.deepEqual(await marked(page, '.expl-pinned'), ['f7']);
  assert.equal(await page.$$eval('.expl-pin-line[data-from="c4"][data-to="f7"]', (n) => n.length), 1);
  await page.screenshot({ path: join(artifacts, 'pinned-defender.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('each line of the explanation ends in an arrowhead at phone and desktop widths; the legend lists what is drawn', async () => {
  const { page, problems } = await openPage();
  const cases = [
    // [FEN of a mate, the kinds of mark drawn, in the legend's order]
    // Smothered: the king's squares all hold its own pieces, so no square is covered.
    ['6rk/5Npp/8/8/8/8/8/6K1 b - - 0 1', ['check']],
    ['rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3', ['check', 'cover']],
    ['4R1k1/5rpp/8/8/2B5/8/8/6K1 b - - 0 1', ['check', 'cover', 'pin']],
  ];
  for (const [fen, kinds] of cases) {
    await page.setViewport({ width: 1100, height: 900 });
    await loadFen(page, fen);
    assert.match(await text(page, '#status'), /^Checkmate/, fen);
    const drawn = await page.$$eval('#board [data-kind]', (nodes) => [...new Set(nodes.map((node) => node.dataset.kind))]);
    assert.deepEqual(drawn.sort(), [...kinds].sort(), fen);
    assert.deepEqual(await page.$$eval('#explanation-legend li', (items) => items.map((item) => item.dataset.kind)), kinds, fen);
    for (const width of [375, 1100]) {
      await page.setViewport({ width, height: 900 });
      // Each line's head: its tip nearer the target's centre than the line's end, and at least
      // 8 pixels across on the screen.
      const arrows = await page.$$eval('#board line[data-kind]', (lines) => lines.map((line) => {
        const { kind, from, to } = line.dataset;
        const head = document.querySelector(`#board polygon.expl-head[data-kind="${kind}"][data-from="${from}"][data-to="${to}"]`);
        const target = document.querySelector(`#board rect.square[data-square="${to}"]`);
        const [cx, cy] = [Number(target.getAttribute('x')) + 30, Number(target.getAttribute('y')) + 30];
        const away = (x, y) => Math.hypot(x - cx, y - cy);
        const [tipX, tipY] = head ? head.getAttribute('points').split(' ')[0].split(',').map(Number) : [NaN, NaN];
        const box = head?.getBoundingClientRect();
        return {
          arrow: `${kind} ${from}-${to}`,
          pointsAtTarget: away(tipX, tipY) < away(Number(line.getAttribute('x2')), Number(line.getAttribute('y2'))),
          pixels: box ? Math.round(Math.min(box.width, box.height)) : 0,
        };
      }));
      assert.ok(arrows.length >= kinds.length, fen);
      for (const { arrow, pointsAtTarget, pixels } of arrows) {
        assert.ok(pointsAtTarget, `${fen} ${arrow}`);
        assert.ok(pixels >= 8, `${fen} ${arrow} at ${width} px: a head ${pixels} px across`);
      }
      if (kinds.length === 3) await page.screenshot({ path: join(artifacts, `explanation-arrows-${width}.png`), fullPage: true });
    }
  }
  // The explanation goes, and its legend with it, once the game goes on from an earlier position.
  await page.setViewport({ width: 1100, height: 900 });
  await page.click('#new-game');
  assert.equal(await page.$eval('#explanation', (node) => node.hidden), true);
  assert.deepEqual(await page.$$eval('#board [data-kind], #explanation-legend li', (nodes) => nodes.length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the players end a game: resign, a draw offered and accepted or declined, a draw claimed', async () => {
  const { page, problems } = await openPage();
  const disabled = (id) => page.$eval(`#${id}`, (node) => node.disabled);
  assert.equal(await disabled('claim'), true);
  await page.click('#resign');
  assert.equal(await text(page, '#status'), 'White resigns: Black wins.');
  await clickSquare(page, 'e2');
  await clickSquare(page, 'e4');
  assert.equal(await text(page, '#message'), 'the game is over: undo, new or load to play on');
  assert.deepEqual(await moveList(page), []);
  await page.click('#pgn-export');
  assert.match(await page.$eval('#pgn', (node) => node.value), /\[Result "0-1"\][\s\S]*\n0-1\n/);
  // Undo takes the resignation back first.
  await page.click('#undo');
  assert.equal(await text(page, '#message'), 'The game goes on.');
  assert.equal(await text(page, '#status'), 'White to move.');

  // A draw is offered with a move; the other side accepts it, or declines by moving.
  const type = async (move) => {
    await page.$eval('#move-input', (node, value) => { node.value = value; }, move);
    await page.click('#move-form button[type="submit"]');
  };
  await page.click('#offer-draw');
  assert.equal(await text(page, '#status'), 'White to move. White offers a draw, to go with the next move.');
  assert.equal(await disabled('offer-draw'), true);
  assert.equal(await page.$eval('#draw-offer', (node) => node.hidden), true);
  await type('e4');
  assert.equal(await text(page, '#status'), 'Black to move. White offers a draw: black accepts it, or declines by moving.');
  assert.equal(await page.$eval('#draw-offer', (node) => node.hidden), false);
  await type('e5');
  assert.equal(await text(page, '#message'), 'Black declines the draw.');
  assert.equal(await text(page, '#status'), 'White to move.');
  assert.equal(await page.$eval('#draw-offer', (node) => node.hidden), true);
  await page.click('#offer-draw');
  await clickSquare(page, 'g1');
  await clickSquare(page, 'f3');
  await page.click('#accept-draw');
  assert.equal(await text(page, '#status'), 'Draw agreed.');
  assert.deepEqual(await moveList(page), [['e4', 'e5'], ['Nf3']]);
  await page.click('#pgn-export');
  assert.match(await page.$eval('#pgn', (node) => node.value), /\[Result "1\/2-1\/2"\]/);

  // claim MOVE: the draw the move brings, or neither the claim nor the move.
  await loadFen(page, '4k3/8/8/8/8/8/8/4K2R w - - 99 80');
  assert.equal(await disabled('claim'), true);
  await type('claim Kd1');
  assert.deepEqual(await moveList(page), [['Kd1']]);
  assert.equal(await text(page, '#status'), 'White claims a draw by the fifty-move rule: the game is drawn.');
  await page.click('#undo');
  await page.click('#undo');
  await loadFen(page, '4k3/8/8/8/8/8/P7/4K2R w - - 99 80');
  await type('claim a4');
  assert.equal(await text(page, '#message'), 'there is no draw to claim with "a4": it neither makes the position stand for the third time nor ends 50 moves without a capture or a pawn move; it is not played');
  assert.deepEqual(await moveList(page), []);

  // A draw to claim: fifty moves without a capture or a pawn move.
  await loadFen(page, '4k3/8/8/8/8/8/8/4K2R w - - 100 80');
  assert.match(await text(page, '#status'), /may claim a draw by the fifty-move rule/);
  assert.equal(await disabled('claim'), false);
  await page.click('#claim');
  assert.equal(await text(page, '#status'), 'White claims a draw by the fifty-move rule: the game is drawn.');
  assert.equal(await disabled('claim'), true);
  assert.equal(await disabled('resign'), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the move box reads SAN, UCI and the engine\'s text in either case, with the terminal\'s messages', async () => {
  const { page, problems } = await openPage();
  const type = async (move) => {
    await page.$eval('#move-input', (node, value) => { node.value = value; }, move);
    await page.click('#move-form button[type="submit"]');
  };
  const cases = [
    // [fen, typed, the move list after it, or the message]
    [null, 'NF3', [['Nf3']]],
    [null, 'e2e4', [['e4']]],
    [null, 'E2-E4', [['e4']]],
    [null, 'o-o', /^illegal move "O-O"|^illegal move "o-o"|castl/i],
    [null, 'Ke2', /^illegal move "Ke2"/],
    [null, 'hello', /^malformed move "hello": write a move in SAN \(e4, Nf3, exd5, e8=Q, O-O\), as origin and destination/],
    [null, 'é4', /^"\\xC3\\xA94" is not a move: only letters, digits and signs are read$/],
    ['4k3/8/8/8/8/8/4N3/4K2N w - - 0 1', 'Ng3', /ambiguous/i],
    // Mended two ways, the text names two moves.
    ['4k3/8/8/8/8/2n5/1P1B4/4K3 w - - 0 1', 'BXC3', /^ambiguous move "BXC3": it reads as bxc3 and as Bxc3; write piece letters in upper case and files in lower case$/],
  ];
  for (const [fen, typed, expected] of cases) {
    await page.click('#new-game');
    if (fen) await loadFen(page, fen);
    await type(typed);
    if (expected instanceof RegExp) {
      assert.match(await text(page, '#message'), expected, typed);
      assert.deepEqual(await moveList(page), [], typed);
    } else {
      assert.deepEqual(await moveList(page), expected, typed);
      assert.equal(await text(page, '#message'), '', typed);
      assert.equal(await page.$eval('#move-input', (node) => node.value), '');
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the keyboard picks and moves; the status is live; the pieces taken and the material are shown', async () => {
  const { page, problems } = await openPage();
  assert.equal(await page.$eval('#status', (node) => node.getAttribute('aria-live')), 'polite');
  assert.equal(await page.$eval('#board', (node) => node.tabIndex), 0);
  await page.$eval('#board', (node) => node.focus());
  // The first arrow puts the cursor on white's king pawn; the next ones move it.
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await marked(page, '.cursor'), ['e2']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await marked(page, '.selected'), ['e2']);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.match(await page.$eval('#board', (node) => node.getAttribute('aria-label')), /e4: empty/);
  await page.keyboard.press(' ');
  assert.deepEqual(await moveList(page), [['e4']]);
  for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowLeft', 'Enter', 'ArrowDown', 'ArrowDown', 'Enter']) await page.keyboard.press(key);
  assert.deepEqual(await moveList(page), [['e4', 'd5']]);
  for (const key of ['ArrowDown', 'ArrowRight', 'Enter', 'ArrowUp', 'ArrowLeft', 'Enter']) await page.keyboard.press(key);
  assert.deepEqual(await moveList(page), [['e4', 'd5'], ['exd5']]);
  const taken = (side) => page.$eval(`#captured [data-side="${side}"]`, (node) => [node.querySelector('.pieces').textContent, node.querySelector('.advantage').textContent]);
  assert.deepEqual(await taken('w'), ['\u265F', '+1']);
  assert.deepEqual(await taken('b'), ['nothing', '']);
  await page.screenshot({ path: join(artifacts, 'keyboard.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('on a phone the buttons are 44 px high and the coordinates can be read on every square', async () => {
  const { page, problems } = await openPage();
  await page.setViewport({ width: 375, height: 740, isMobile: true, hasTouch: true });
  const short = await page.$$eval('button', (buttons) => buttons.filter((b) => b.offsetParent !== null && b.getBoundingClientRect().height < 44).map((b) => b.textContent));
  assert.deepEqual(short, []);
  // The contrast of each coordinate with the square it is drawn on.
  const contrasts = await page.$$eval('#board .coordinate', (labels) => {
    const luminance = (colour) => {
      const [r, g, b] = colour.match(/\d+/g).slice(0, 3).map((c) => {
        const v = Number(c) / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return labels.map((label) => {
      const box = label.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const square = [...document.querySelectorAll('#board rect.square')].find((rect) => {
        const r = rect.getBoundingClientRect();
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      });
      const [a, b] = [luminance(getComputedStyle(label).fill), luminance(getComputedStyle(square).fill)].sort((p, q) => q - p);
      return { label: label.textContent, dark: square.classList.contains('dark'), contrast: (a + 0.05) / (b + 0.05) };
    });
  });
  assert.equal(contrasts.length, 16);
  assert.ok(contrasts.some((c) => c.dark));
  for (const { label, contrast } of contrasts) assert.ok(contrast >= 4.5, `${label}: ${contrast.toFixed(2)}`);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, 'phone.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('stepping through the game, a move from an earlier position that asks before it cuts, and a pick of pasted games', async () => {
  const { page, problems } = await openPage();
  const dialogs = [];
  let answer = false;
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  });
  const type = async (move) => {
    await page.$eval('#move-input', (node, value) => { node.value = value; }, move);
    await page.click('#move-form button[type="submit"]');
  };
  const current = () => page.$$eval('#move-list .ply.current', (nodes) => nodes.map((node) => node.dataset.ply));
  for (const move of ['e4', 'e5', 'Nf3']) await type(move);
  await page.click('#move-list .ply[data-ply="1"]');
  assert.deepEqual(await current(), ['1']);
  assert.equal(await text(page, '#status'), 'Black to move.');
  assert.deepEqual(await moveList(page), [['e4', 'e5'], ['Nf3']]);
  const steps = [
    // [key, the ply shown after it]
    ['ArrowRight', '2'], ['End', '3'], ['ArrowRight', '3'], ['Home', null], ['ArrowLeft', null], ['ArrowRight', '1'],
  ];
  for (const [key, ply] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await current(), ply === null ? [] : [ply], key);
  }
  assert.equal(await page.$$eval('.piece[data-square="e4"][data-piece="wp"]', (n) => n.length), 1);
  assert.equal(await page.$$eval('.piece[data-square="e5"]', (n) => n.length), 0);
  // Shown from an earlier position, the PGN is still the whole game, and the position stays.
  await page.click('#pgn-export');
  assert.match(await page.$eval('#pgn', (node) => node.value), /1\. e4 e5 2\. Nf3 \*/);
  assert.deepEqual(await current(), ['1']);
  await page.$eval('#move-list .ply[data-ply="1"]', (node) => node.focus());
  // The game's own next move steps on, asking nothing.
  await type('e5');
  assert.deepEqual(await current(), ['2']);
  assert.deepEqual(await moveList(page), [['e4', 'e5'], ['Nf3']]);
  assert.deepEqual(dialogs, []);
  // Another asks first; refused, nothing changes.
  await page.click('#move-list .ply[data-ply="1"]');
  await type('c5');
  assert.equal(dialogs.length, 1);
  assert.match(dialogs[0], /cuts the rest of the game: the 2 moves after this position will be lost/);
  assert.deepEqual(await moveList(page), [['e4', 'e5'], ['Nf3']]);
  assert.deepEqual(await current(), ['1']);
  answer = true;
  await clickSquare(page, 'c7');
  await clickSquare(page, 'c5');
  assert.equal(dialogs.length, 2);
  assert.deepEqual(await moveList(page), [['e4', 'c5']]);
  assert.deepEqual(await current(), ['2']);

  // Several games pasted: the first is loaded, and any of them may be picked.
  const pgn = '[White "Ann"]\n[Black "Bob"]\n\n1. d4 d5 *\n\n[White "Cy"]\n[Black "Di"]\n[Event "Club"]\n\n1. c4 e5 2. Nc3 1-0\n\n1. e4 *\n';
  await page.$eval('#pgn', (node, value) => { node.value = value; }, pgn);
  await page.click('#pgn-import');
  assert.deepEqual(await moveList(page), [['d4', 'd5']]);
  assert.equal(await page.$eval('#game-pick-row', (node) => node.hidden), false);
  assert.deepEqual(await page.$$eval('#game-pick option', (nodes) => nodes.map((node) => node.textContent)), ['1. Ann – Bob *', '2. Cy – Di, Club 1-0', '3. ? – ? *']);
  await page.select('#game-pick', '1');
  assert.deepEqual(await moveList(page), [['c4', 'e5'], ['Nc3']]);
  await page.screenshot({ path: join(artifacts, 'pasted-games.png'), fullPage: true });
  // One game pasted needs no pick.
  await page.$eval('#pgn', (node) => { node.value = '1. e4 *'; });
  await page.click('#pgn-import');
  assert.equal(await page.$eval('#game-pick-row', (node) => node.hidden), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('on a phone a move scrolls the move list to it, not the page away from the board', async () => {
  const { page, problems } = await openPage();
  await page.setViewport({ width: 375, height: 740, isMobile: true, hasTouch: true });
  await page.waitForSelector('body[data-ready="true"]');
  const moves = 'e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7 Re1 b5 Bb3 d6 c3 O-O h3 Nb8 d4 Nbd7 c4 c6 cxb5 axb5 Nc3 Bb7 Bg5 b4 Nb1 h6 Bh4 c5 dxe5 Nxe4'.split(' ');
  // Played from the page's own script, so that the driver scrolls nothing to click.
  for (const move of moves) await page.$eval('#move-input', (node, value) => { node.value = value; node.form.requestSubmit(); }, move);
  assert.equal(await plies(page), moves.length);
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  const [list, current] = await page.$$eval('#move-list, #move-list .current', (nodes) => nodes.map((node) => {
    const box = node.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, scrolled: node.scrollTop };
  }));
  assert.ok(list.scrolled > 0);
  assert.ok(current.top >= list.top && current.bottom <= list.bottom, JSON.stringify({ list, current }));
  assert.deepEqual(problems, []);
  await page.close();
});

// ---- The computer and the evaluation bar ----

// The engine is the stockfish package, a devDependency: without it these tests have nothing to
// run against.
const engineInstalled = existsSync(join(web, 'node_modules', 'stockfish', 'bin'));
const noEngine = engineInstalled ? false : 'the stockfish package is not installed (npm ci in web/)';

async function openWithEngine() {
  const opened = await openPage();
  await opened.page.waitForSelector('#computer[data-engine="available"]');
  return opened;
}

const waitForPlies = (page, count) => page.waitForFunction((n) => document.querySelectorAll('#move-list .ply').length === n, { timeout: 15000 }, count);

test('against the computer at level 1: it answers each move with a legal one, and undo takes back its reply with the move', { skip: noEngine }, async () => {
  const { page, problems } = await openWithEngine();
  assert.equal(await text(page, '#engine-status'), 'Two players play; choose Computer as the opponent to play the engine.');
  await page.select('#level', '1');
  await page.select('#opponent', 'computer');
  // The player's moves: the first legal one of each position, played by clicks.
  for (let round = 1; round <= 3; ++round) {
    const probe = new Game(await page.$eval('#fen', (node) => node.value));
    const [move] = probe.moves({ verbose: true }).filter((m) => !m.promotion);
    probe.dispose();
    await clickSquare(page, move.from);
    await clickSquare(page, move.to);
    await waitForPlies(page, 2 * round);
    assert.match(await text(page, '#status'), /^White to move/);
  }
  // Every move the page shows replays as legal.
  const sans = (await moveList(page)).flat();
  const replay = new Game();
  for (const san of sans) replay.move(san);
  assert.equal(replay.fen(), await page.$eval('#fen', (node) => node.value));
  replay.dispose();

  // Undo takes back the computer's reply and the player's move; the computer waits.
  await page.click('#undo');
  assert.equal(await plies(page), 4);
  assert.match(await text(page, '#status'), /^White to move/);
  assert.equal(await text(page, '#engine-status'), 'The computer (Black, level 1) plays.');

  // A move for the computer's side is refused while it is to move; stepping back shows it.
  await page.click('#move-list .ply[data-ply="3"]');
  assert.match(await text(page, '#status'), /^Black to move/);
  await clickSquare(page, 'a7');
  assert.match(await text(page, '#message'), /^it is the computer's move here/);
  await page.click('#move-list .ply[data-ply="4"]');

  // Mated, the computer has no move, and the board takes no move as in any game over.
  await loadFen(page, 'rnbqkbnr/ppppp2p/5p2/6p1/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3');
  await clickSquare(page, 'd1');
  await clickSquare(page, 'h5');
  assert.equal(await text(page, '#status'), 'Checkmate: White wins.');
  await clickSquare(page, 'a7');
  await clickSquare(page, 'a6');
  assert.equal(await text(page, '#message'), '');
  assert.equal(await plies(page), 1);

  // Playing black, the board turns, and the computer opens a new game.
  await page.select('#player-side', 'b');
  await page.click('#new-game');
  await waitForPlies(page, 1);
  assert.equal(await page.$eval('rect.square[data-square="h1"]', (n) => n.getAttribute('x')), '0');
  assert.match(await text(page, '#status'), /^Black to move/);
  // A Chess960 game: the engine is told it, and opens it too.
  await page.$eval('#chess960-number', (input) => { input.value = '0'; });
  await page.click('#new-960');
  await waitForPlies(page, 1);
  assert.match(await text(page, '#status'), /^Black to move/);
  assert.equal(await page.$$eval('.piece[data-square="a1"][data-piece="wb"]', (n) => n.length), 1);
  // Resigning is the player's, whoever is to move.
  await page.click('#resign');
  assert.equal(await text(page, '#status'), 'Black resigns: White wins.');

  // Back to two players: nobody answers.
  await page.click('#undo');
  await page.select('#opponent', '');
  await page.type('#move-input', 'e5');
  await page.click('#move-form button[type="submit"]');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await plies(page), 2);
  assert.match(await text(page, '#status'), /^White to move/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the evaluation bar: the score from White\'s side and the best line in SAN, as the position changes', { skip: noEngine }, async () => {
  const { page, problems } = await openWithEngine();
  assert.equal(await page.$eval('#evaluation', (node) => node.hidden), true);
  await page.click('#show-evaluation');
  assert.equal(await page.$eval('#evaluation', (node) => node.hidden), false);
  // The bar's reading once the engine has reached `depth`, or once `done` holds of it.
  const reading = async (done = 'true') => {
    await page.waitForFunction(`(() => { const bar = document.querySelector('#evaluation'); const depth = Number(bar.dataset.depth); return depth >= 8 && (${done}); })()`, { timeout: 15000 });
    return page.$eval('#evaluation', (bar) => ({
      centipawns: bar.dataset.centipawns === undefined ? null : Number(bar.dataset.centipawns),
      mate: bar.dataset.mate === undefined ? null : Number(bar.dataset.mate),
      score: bar.querySelector('.eval-score').textContent,
      line: bar.querySelector('.eval-line').textContent,
      white: parseFloat(bar.querySelector('.eval-fill').style.width),
    }));
  };
  const start = await reading();
  assert.ok(Math.abs(start.centipawns) < 100, JSON.stringify(start));
  assert.match(start.score, /^[+-]?\d\.\d\d$/);
  assert.match(start.line, /^1\. [NBRQK]?[a-h]?x?[a-h][1-8] [NBRQK]?[a-h]?x?[a-h][1-8]\b/);

  // White to mate in one: the bar says M1, and its line is the mate.
  const type = async (move) => {
    await page.$eval('#move-input', (node, value) => { node.value = value; }, move);
    await page.click('#move-form button[type="submit"]');
  };
  for (const move of ['e4', 'e5', 'Qh5', 'Nc6', 'Bc4', 'Nf6']) await type(move);
  const mateInOne = await reading('bar.dataset.mate !== undefined');
  assert.equal(mateInOne.mate, 1);
  assert.equal(mateInOne.score, 'M1');
  assert.match(mateInOne.line, /^4\. Qxf7#$/);
  assert.equal(mateInOne.white, 100);

  // Black to move a queen up: from White's side, far below nought.
  await loadFen(page, '4k3/3q4/8/8/8/8/8/6K1 b - - 0 1');
  assert.equal(await text(page, '#status'), 'Black to move.');
  const down = await reading('bar.dataset.mate !== undefined || Number(bar.dataset.centipawns) < -500');
  assert.ok(down.mate < 0 || down.centipawns < -500, JSON.stringify(down));
  assert.ok(down.white < 25, JSON.stringify(down));
  assert.match(down.line, /^1\.\.\. /);
  await page.screenshot({ path: join(artifacts, 'evaluation.png') });

  // Checkmate on the board: the bar gives the result, and the engine is asked nothing.
  await loadFen(page, 'rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3');
  assert.equal(await text(page, '#evaluation .eval-score'), '0-1');

  await page.click('#show-evaluation');
  assert.equal(await page.$eval('#evaluation', (node) => node.hidden), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('without the engine file the engine controls say so and are disabled, and two players play', async () => {
  const bare = await serve(0, web, { engine: false });
  try {
    const { page, problems } = await openPage(`http://127.0.0.1:${bare.address().port}`);
    await page.waitForSelector('#computer[data-engine="absent"]');
    assert.match(await text(page, '#engine-status'), /^There is no chess engine on this server/);
    assert.deepEqual(await page.$$eval('#computer select, #computer input', (nodes) => nodes.map((node) => node.disabled)), [true, true, true, true]);
    for (const [from, to] of [['f2', 'f3'], ['e7', 'e5'], ['g2', 'g4'], ['d8', 'h4']]) {
      await clickSquare(page, from);
      await clickSquare(page, to);
    }
    assert.equal(await text(page, '#status'), 'Checkmate: Black wins.');
    await page.setViewport({ width: 375, height: 740 });
    await page.screenshot({ path: join(artifacts, 'no-engine-phone.png'), fullPage: true });
    // The one error is the browser's note of the engine's address not found.
    assert.deepEqual(problems.filter((problem) => !/404 \(Not Found\)/.test(problem)), []);
    await page.close();
  } finally {
    bare.close();
  }
});

test('an engine that fails to start disables its controls, and two players play on', async () => {
  // The page as served, with an engine build whose script throws.
  const root = mkdtempSync(join(tmpdir(), 'chess-page-broken-engine-'));
  for (const folder of ['page', 'src', 'dist']) symlinkSync(join(web, folder), join(root, folder));
  const bin = join(root, 'node_modules', 'stockfish', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'stockfish-0-lite-single.js'), 'throw new Error("no engine here");\n');
  writeFileSync(join(bin, 'stockfish-0-lite-single.wasm'), '');
  const broken = await serve(0, root);
  try {
    const { page, problems } = await openPage(`http://127.0.0.1:${broken.address().port}`);
    await page.waitForSelector('#computer[data-engine="available"]');
    await page.select('#opponent', 'computer');
    await page.select('#player-side', 'b');
    await page.waitForSelector('#computer[data-engine="failed"]');
    assert.match(await text(page, '#engine-status'), /^The chess engine failed to start.*no engine here.*two players play as ever\.$/);
    assert.equal(await page.$eval('#opponent', (node) => node.value), '');
    assert.equal(await page.$eval('#opponent', (node) => node.disabled), true);
    await clickSquare(page, 'e2');
    await clickSquare(page, 'e4');
    assert.deepEqual(await moveList(page), [['e4']]);
    assert.match(await text(page, '#status'), /^Black to move/);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    broken.close();
    rmSync(root, { recursive: true, force: true });
  }
});
