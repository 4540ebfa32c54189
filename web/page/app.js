// The page: one Game, the board view, and the controls around them. Every change of the game goes
// through play() or replace(), which redraw everything from the game, so the board, the move list,
// the status and the explanation never disagree.

import { Game, ChessError, AmbiguousMoveError, IllegalMoveError, MalformedMoveError, splitPgn } from '../src/index.js';
import { BoardView } from './board.js';
import { ComputerPlayer, LEVELS, probeEngine } from './computer.js';
import { EvaluationBar } from './evaluation.js';

const $ = (id) => document.getElementById(id);

let game = new Game();
let selected = null; // the square of the picked piece
let pendingPromotion = null; // { from, to } while the player chooses a piece
// How the players ended the game, when they did: { kind: 'resigned' | 'agreed' | 'claimed', by,
// claimed (the status claimed) }.
let ending = null;
// A draw offer: 'made' by the side to move, to go with its next move; 'standing' once that move
// is played, for the side to move to accept, or to decline by moving.
let drawOffer = null;
// The moves after the position shown, while the player steps back through the game: the next
// one last.
let future = [];
let pastedGames = []; // the texts of the games last pasted, when there were several

const view = new BoardView($('board'), { onPick: pick, onDrop: drop });
// The computer, while it plays a side, and the evaluation bar, while it is on: each runs the
// engine in a worker of its own.
const computer = new ComputerPlayer({ onFailure: engineFailed });
const evaluation = new EvaluationBar($('evaluation'), { onFailure: engineFailed });

// ---- Drawing ----

const NAMES = { w: 'White', b: 'Black' };

const OTHER = { w: 'b', b: 'w' };
const CLAIMABLE = { 'fifty-move-rule': 'the fifty-move rule', 'threefold-repetition': 'threefold repetition' };

// Whether the game is over: ended by the players, or by the rules beyond a draw to claim.
function over() {
  const status = game.status();
  return (ending !== null && future.length === 0) || (status !== 'in-play' && !(status in CLAIMABLE));
}

function statusText() {
  // An ending belongs to the end of the game, not to a position stepped back to.
  if (ending === null || future.length > 0) return statusOfPlay() + offerText();
  if (ending.kind === 'resigned') return `${NAMES[ending.by]} resigns: ${NAMES[OTHER[ending.by]]} wins.`;
  if (ending.kind === 'agreed') return 'Draw agreed.';
  return `${NAMES[ending.by]} claims a draw by ${CLAIMABLE[ending.claimed]}: the game is drawn.`;
}

function offerText() {
  const mover = NAMES[game.turn()];
  const other = NAMES[OTHER[game.turn()]];
  if (drawOffer === 'made') return ` ${mover} offers a draw, to go with the next move.`;
  if (drawOffer === 'standing') return ` ${other} offers a draw: ${mover.toLowerCase()} accepts it, or declines by moving.`;
  return '';
}

function statusOfPlay() {
  const mover = NAMES[game.turn()];
  const other = NAMES[OTHER[game.turn()]];
  switch (game.status()) {
    case 'checkmate': return `Checkmate: ${other} wins.`;
    case 'stalemate': return `Stalemate: ${mover} has no legal move. Draw.`;
    case 'insufficient-material': return 'Draw: neither side has the material to checkmate.';
    case 'fivefold-repetition': return 'Draw: the position has stood five times.';
    case 'seventy-five-move-rule': return 'Draw: seventy-five moves without a capture or a pawn move.';
    case 'threefold-repetition': return `${mover} to move, and may claim a draw by threefold repetition (the position stands for the third time).`;
    case 'fifty-move-rule': return `${mover} to move, and may claim a draw by the fifty-move rule (50 moves without a capture or a pawn move).`;
    default: return game.isCheck() ? `${mover} to move, in check.` : `${mover} to move.`;
  }
}

// The result the players' ending gives, for the PGN's Result tag.
function endingResult() {
  if (ending === null) return null;
  if (ending.kind === 'resigned') return ending.by === 'w' ? '0-1' : '1-0';
  return '1/2-1/2';
}

const VALUES = { p: 1, n: 3, b: 3, r: 5, q: 9, k: 0 };
const START_COUNTS = { q: 1, r: 2, b: 2, n: 2, p: 8 };
const GLYPHS = { q: '\u265B', r: '\u265C', b: '\u265D', n: '\u265E', p: '\u265F' };

// The pieces each side has taken (what the other side lacks of its starting set) and the
// material difference, shown beside the side ahead.
// The legend of the explanation: an entry for each kind of mark the board drew, no more, each
// with the square's colour and the arrow as the board draws them.
const LEGEND = {
  check: 'the checker, with an arrow to the king',
  cover: 'a square next to the king that is covered, with an arrow from each piece covering it',
  pin: 'a pinned defender, with an arrow from the piece pinning it',
};

function renderLegend(kinds) {
  const SVG = 'http://www.w3.org/2000/svg';
  const svgElement = (name, attributes, parent) => {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    parent.appendChild(node);
    return node;
  };
  $('explanation-legend').replaceChildren(...kinds.map((kind) => {
    const item = document.createElement('li');
    item.dataset.kind = kind;
    const key = document.createElement('span');
    key.className = 'key';
    key.dataset.kind = kind;
    const arrow = svgElement('svg', { viewBox: '0 0 60 20', 'aria-hidden': 'true' }, document.createDocumentFragment());
    svgElement('line', { x1: 4, y1: 10, x2: 44, y2: 10, class: `expl-${kind}-line` }, arrow);
    svgElement('polygon', { points: '57,10 39,1 39,19', class: `expl-head expl-${kind}-head` }, arrow);
    item.append(key, arrow, LEGEND[kind]);
    return item;
  }));
}

function renderCaptured(board) {
  const counts = { w: {}, b: {} };
  let material = 0;
  for (const piece of board.flat()) {
    if (!piece) continue;
    counts[piece.color][piece.type] = (counts[piece.color][piece.type] ?? 0) + 1;
    material += (piece.color === 'w' ? 1 : -1) * VALUES[piece.type];
  }
  for (const side of ['w', 'b']) {
    const lost = counts[OTHER[side]];
    let taken = '';
    for (const [type, start] of Object.entries(START_COUNTS)) taken += GLYPHS[type].repeat(Math.max(0, start - (lost[type] ?? 0)));
    const line = document.querySelector(`#captured [data-side="${side}"]`);
    line.querySelector('.pieces').textContent = taken || 'nothing';
    line.querySelector('.pieces').classList.toggle('none', taken === '');
    const ahead = side === 'w' ? material : -material;
    line.querySelector('.advantage').textContent = ahead > 0 ? `+${ahead}` : '';
  }
}

function kingSquare(colour) {
  return game.board().flat().find((p) => p?.type === 'k' && p.color === colour)?.square ?? null;
}

function targetsOf(square) {
  if (!square) return [];
  // The four promotions share one target.
  const targets = new Map();
  for (const move of game.moves({ square, verbose: true })) targets.set(move.to, { square: move.to, capture: move.captured !== undefined });
  return [...targets.values()];
}

function render() {
  const history = game.history({ verbose: true });
  const last = history.at(-1);
  const explanation = game.isCheckmate() ? game.explainMate() : null;
  view.render({
    board: game.board(),
    selected,
    targets: targetsOf(selected),
    lastMove: last ? { from: last.from, to: last.to } : null,
    checkSquare: game.isCheck() ? kingSquare(game.turn()) : null,
    explanation,
  });
  $('status').textContent = statusText();
  renderMoves(history.concat([...future].reverse()), history.length);
  $('fen').value = game.fen();
  $('explanation').hidden = explanation === null;
  $('explanation-text').textContent = explanation?.text ?? '';
  renderLegend(view.drawnKinds);
  $('undo').disabled = history.length === 0 && (ending === null || future.length > 0);
  renderCaptured(game.board());
  const open = !over();
  // The mover's controls are the player's only while the player is to move.
  const mover = !computerToMove();
  $('claim').disabled = !open || !mover || !(game.status() in CLAIMABLE);
  $('offer-draw').disabled = !open || !mover || drawOffer !== null;
  $('resign').disabled = !open;
  $('draw-offer').hidden = !open || !mover || drawOffer !== 'standing';
  renderEngine();
}

// One line a round: "1. f3 e5"; a game that starts with black's move opens with "1... e5". The
// move that led to the position shown is marked; a click on a move shows the position after it.
function renderMoves(history, shown) {
  const list = $('move-list');
  list.replaceChildren();
  const startFen = game.startFen();
  let number = Number(startFen.split(' ')[5]) || 1;
  let item = null;
  history.forEach((move, i) => {
    if (move.color === 'w' || item === null) {
      item = document.createElement('li');
      item.value = number;
      list.appendChild(item);
    }
    const ply = document.createElement('span');
    ply.className = 'ply';
    ply.dataset.ply = String(i + 1);
    ply.textContent = move.color === 'b' && item.childElementCount === 0 ? `… ${move.san}` : move.san;
    ply.tabIndex = -1;
    if (i + 1 === shown) {
      ply.classList.add('current');
      ply.setAttribute('aria-current', 'step');
    }
    item.appendChild(ply);
    if (move.color === 'b') {
      number += 1;
      item = null;
    }
  });
  // The list scrolls to the current move, the page does not: on a phone the board stays in view
  // as the moves come in.
  const current = list.querySelector('.current');
  if (current) {
    const box = current.getBoundingClientRect();
    const frame = list.getBoundingClientRect();
    if (box.top < frame.top) list.scrollTop -= frame.top - box.top;
    else if (box.bottom > frame.bottom) list.scrollTop += box.bottom - frame.bottom;
  }
}

// ---- Stepping through the game ----

// Shows the position after `ply` moves (0 for the start), the moves after it kept to step on.
function goTo(ply) {
  drawOffer = null;
  while (game.history().length > ply) future.push(game.undo());
  while (game.history().length < ply && future.length > 0) game.move(future.pop().uci);
  selected = null;
  say('');
  render();
}

$('move-list').addEventListener('click', (event) => {
  const ply = event.target.closest('.ply');
  if (ply) goTo(Number(ply.dataset.ply));
});
document.addEventListener('keydown', (event) => {
  if (event.target.closest?.('input, textarea, select, button, #board') || event.altKey || event.ctrlKey || event.metaKey) return;
  const shown = game.history().length;
  const steps = { ArrowLeft: shown - 1, ArrowRight: shown + 1, Home: 0, End: shown + future.length };
  if (!(event.key in steps)) return;
  event.preventDefault();
  goTo(Math.max(0, steps[event.key]));
});

// Whether a move (as UCI) may be played from the position shown: the next move of the game is
// stepped onto; another cuts the rest of the game, once the player agrees. True when it is to be
// played.
function mayPlay(uci) {
  if (future.length > 0 && future.at(-1).uci === uci) {
    game.move(future.pop().uci);
    return false;
  }
  return cutAgreed();
}

// Whether the rest of the game, after the position shown, may go: at once when there is none,
// else once the player agrees.
function cutAgreed() {
  if (future.length === 0) return true;
  const count = future.length;
  if (!window.confirm(`Playing this move here cuts the rest of the game: the ${count} move${count === 1 ? '' : 's'} after this position will be lost.`)) return false;
  future = [];
  ending = null;
  return true;
}

function say(message) {
  $('message').textContent = message;
}

// ---- Playing ----

// Plays a move (as Game.move takes it) in the game: a draw offered to the mover is declined by
// it, and one the mover made goes with it. Throws the ChessError of a move the rules refuse.
function playMove(move) {
  game.move(move);
  const offer = drawOffer;
  drawOffer = null;
  say(offer === 'standing' ? `${NAMES[OTHER[game.turn()]]} declines the draw.` : '');
  if (offer === 'made' && !over()) drawOffer = 'standing';
}

function play(from, to, promotion) {
  if (over()) {
    say('the game is over: undo, new or load to play on');
  } else {
    try {
      // A move the rules refuse says why, and cuts nothing.
      const legal = movesTo(from, to).length > 0;
      say('');
      if (!legal || mayPlay(from + to + (promotion ?? ''))) playMove({ from, to, promotion });
    } catch (error) {
      if (!(error instanceof ChessError)) throw error;
      say(error.message);
    }
  }
  selected = null;
  render();
}

// ---- The move box ----

const MOVE_FORMS = 'write a move in SAN (e4, Nf3, exd5, e8=Q, O-O), as origin and destination (e2e4, e7e8q, e1g1) or in the engine\'s text (E2-E4, E7-E8=Q, E1-G1)';

// Typed text as messages quote it: in double quotes, cut after 40 bytes, anything but
// printable ASCII escaped.
function quote(text) {
  const bytes = new TextEncoder().encode(text);
  let quoted = '';
  for (const byte of bytes.subarray(0, 40)) {
    if (byte === 0x22 || byte === 0x5c) quoted += `\\${String.fromCharCode(byte)}`;
    else if (byte < 0x20 || byte > 0x7e) quoted += `\\x${byte.toString(16).toUpperCase().padStart(2, '0')}`;
    else quoted += String.fromCharCode(byte);
  }
  return `"${quoted}"${bytes.length > 40 ? '...' : ''}`;
}

const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// The move a typed text names, in any notation and either case: as typed first, then with its
// case mended ("E4", "NF3", "o-o"), one of which must be the only legal move. Null, with the
// reason said, when there is none.
function typedMove(text) {
  if (!/^[\x20-\x7e\t]*$/.test(text)) {
    say(`${quote(text)} is not a move: only letters, digits and signs are read`);
    return null;
  }
  const lower = text.toLowerCase();
  const probe = new Game(game.fen());
  const found = new Map();
  let ambiguous = '';
  let illegal = '';
  try {
    for (const [i, reading] of [text, lower, capitalised(lower), text.toUpperCase()].entries()) {
      try {
        const move = probe.move(reading);
        probe.undo();
        if (i === 0) return move.uci;
        found.set(move.uci, move.san);
      } catch (error) {
        if (error instanceof AmbiguousMoveError) ambiguous ||= error.message;
        else if (error instanceof IllegalMoveError) illegal ||= error.message;
        else if (!(error instanceof MalformedMoveError)) throw error;
      }
    }
  } finally {
    probe.dispose();
  }
  if (found.size === 1) return [...found.keys()][0];
  const sans = [...found.values()];
  if (sans.length > 1) say(`ambiguous move ${quote(text)}: it reads as ${sans[0]} and as ${sans[1]}; write piece letters in upper case and files in lower case`);
  else say(ambiguous || illegal || `malformed move ${quote(text)}: ${MOVE_FORMS}`);
  return null;
}

$('move-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const text = $('move-input').value.trim();
  if (text === '') return;
  // "claim MOVE": the draw that MOVE brings, the move played with the claim, or neither.
  const claimed = /^claim\s+(\S.*)$/i.exec(text)?.[1];
  if (over()) {
    say(claimed === undefined ? 'the game is over: undo, new or load to play on' : 'the game is over: there is no draw to claim');
    return;
  }
  if (refusedForComputer()) return;
  const uci = typedMove(claimed ?? text);
  if (uci === null) return;
  if (claimed !== undefined) {
    if (!claimableAfter(uci)) {
      say(`there is no draw to claim with ${quote(claimed)}: it neither makes the position stand for the third time nor ends 50 moves without a capture or a pawn move; it is not played`);
      return;
    }
    if (!cutAgreed()) return;
    const by = game.turn();
    game.move(uci);
    drawOffer = null;
    ending = { kind: 'claimed', by, claimed: game.status() };
    say('');
  } else {
    say('');
    if (mayPlay(uci)) playMove(uci);
  }
  $('move-input').value = '';
  selected = null;
  render();
});

// Whether the legal move `uci` brings a draw to claim.
function claimableAfter(uci) {
  game.move(uci);
  const status = game.status();
  game.undo();
  return status in CLAIMABLE;
}

// The moves from `from` that a drop on `to` names: those that land there, and a castling when
// `to` holds the king's own rook on that castling's side (Chess960 players castle so).
function movesTo(from, to) {
  const moves = game.moves({ square: from, verbose: true });
  const landing = moves.filter((m) => m.to === to);
  if (landing.length > 0) return landing;
  const piece = game.get(to);
  if (piece === null || piece.type !== 'r' || piece.color !== game.turn()) return [];
  const side = to[0] > from[0] ? 'k' : 'q';
  return moves.filter((m) => m.flags.includes(side) && m.piece === 'k');
}

// A move from `from` to `to`, asking for the piece first when it promotes.
function attempt(from, to) {
  const candidates = movesTo(from, to);
  if (candidates.length === 0) return false;
  if (candidates[0].promotion) {
    pendingPromotion = { from, to };
    $('promotion').hidden = false;
    return true;
  }
  play(from, to);
  return true;
}

function pick(square, { dragging }) {
  if (pendingPromotion || refusedForComputer()) return;
  if (!dragging && selected && square !== selected && attempt(selected, square)) return;
  const piece = game.get(square);
  const own = piece !== null && piece.color === game.turn();
  // A second click on the picked piece puts it down; a drag always picks.
  selected = own && (dragging || square !== selected) ? square : null;
  render();
}

function drop(from, to) {
  if (pendingPromotion) return;
  if (refusedForComputer()) {
    render();
    return;
  }
  selected = from;
  if (!attempt(from, to)) {
    selected = null;
    render();
  }
}

$('promotion').addEventListener('click', (event) => {
  const button = event.target.closest('button');
  if (!button || !pendingPromotion) return;
  const { from, to } = pendingPromotion;
  pendingPromotion = null;
  $('promotion').hidden = true;
  if (button.dataset.promotion) play(from, to, button.dataset.promotion);
  else {
    selected = null;
    render();
  }
});

// ---- Controls ----

// Swaps in another game, or reports why it could not be built and keeps the current one.
function replace(build) {
  let next;
  try {
    next = build();
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
    say(error.message);
    return false;
  }
  game.dispose();
  game = next;
  future = [];
  ending = null;
  drawOffer = null;
  selected = null;
  say('');
  render();
  return true;
}

// An ending by the players is taken back first, then the moves one by one.
$('undo').addEventListener('click', () => {
  drawOffer = null;
  if (ending !== null && future.length === 0) {
    ending = null;
    say('The game goes on.');
  } else {
    // Taking back a move before the end cuts the rest of the game.
    if (!cutAgreed()) return;
    game.undo();
    // Against the computer, its reply goes back with the player's move before it.
    if (computerToMove() && game.history().length > 0) game.undo();
    say('');
  }
  selected = null;
  render();
});
$('resign').addEventListener('click', () => {
  if (over()) return;
  drawOffer = null;
  // Against the computer, the player resigns, whoever is to move.
  ending = { kind: 'resigned', by: computer.playing ? OTHER[computer.side] : game.turn() };
  say('');
  render();
});
// A draw is offered with a move: the offer stands once the move is played.
$('offer-draw').addEventListener('click', () => {
  if (over() || drawOffer !== null) return;
  drawOffer = 'made';
  say('');
  render();
});
$('accept-draw').addEventListener('click', () => {
  if (drawOffer !== 'standing' || over() || computerToMove()) return;
  drawOffer = null;
  ending = { kind: 'agreed' };
  say('');
  render();
});
$('claim').addEventListener('click', () => {
  if (over() || computerToMove()) return;
  const status = game.status();
  if (!(status in CLAIMABLE)) {
    say('there is no draw to claim: a draw can be claimed when the position stands for the third time, or after 50 moves without a capture or a pawn move');
    return;
  }
  drawOffer = null;
  ending = { kind: 'claimed', by: game.turn(), claimed: status };
  say('');
  render();
});
$('flip').addEventListener('click', () => view.setFlipped(!view.flipped));
$('new-game').addEventListener('click', () => replace(() => new Game()));
$('new-960').addEventListener('click', () => {
  const typed = $('chess960-number').value.trim();
  const number = typed === '' ? Math.floor(Math.random() * 960) : Number(typed);
  if (!Number.isInteger(number) || number < 0 || number > 959) {
    say('a Chess960 starting position is a number from 0 to 959');
    return;
  }
  replace(() => {
    const next = new Game();
    next.loadChess960(number);
    return next;
  });
  say(`Chess960 starting position ${number}`);
});
$('fen-form').addEventListener('submit', (event) => {
  event.preventDefault();
  replace(() => new Game($('fen').value.trim()));
});

// A game of a PGN text as a new Game.
function gameOf(text) {
  const next = new Game();
  try {
    next.loadPgn(text);
  } catch (error) {
    next.dispose();
    throw error;
  }
  return next;
}

// How a pasted game is named in the list to pick from: its number, players, event and result.
function gameLabel(text, i) {
  try {
    const game = gameOf(text);
    const tags = game.getHeaders();
    game.dispose();
    const event = tags.Event && tags.Event !== '?' ? `, ${tags.Event}` : '';
    return `${i + 1}. ${tags.White ?? '?'} – ${tags.Black ?? '?'}${event} ${tags.Result ?? '*'}`;
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
    return `${i + 1}. (cannot be read: ${error.message})`;
  }
}

// A paste of several games loads the first and lists them all to pick from.
$('pgn-import').addEventListener('click', () => {
  let texts;
  try {
    texts = splitPgn($('pgn').value);
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
    say(error.message);
    return;
  }
  pastedGames = texts.length > 1 ? texts : [];
  const pick = $('game-pick');
  pick.replaceChildren(...pastedGames.map((text, i) => new Option(gameLabel(text, i), String(i))));
  $('game-pick-row').hidden = pastedGames.length === 0;
  replace(() => gameOf(texts[0]));
});
$('game-pick').addEventListener('change', () => {
  const text = pastedGames[Number($('game-pick').value)];
  if (text !== undefined) replace(() => gameOf(text));
});
// The game as PGN, its result the players' ending when they ended it: the whole game, also
// while an earlier position is shown.
function exported() {
  const shown = game.history().length;
  for (let i = future.length - 1; i >= 0; --i) game.move(future[i].uci);
  try {
    return endedPgn();
  } finally {
    while (game.history().length > shown) game.undo();
  }
}
function endedPgn() {
  const result = endingResult();
  if (result === null) return game.pgn();
  const kept = game.getHeaders().Result;
  game.setHeader('Result', result);
  try {
    return game.pgn();
  } finally {
    if (kept === undefined) game.removeHeader('Result');
    else game.setHeader('Result', kept);
  }
}
$('pgn-export').addEventListener('click', () => {
  $('pgn').value = exported();
});
$('pgn-download').addEventListener('click', () => {
  const url = URL.createObjectURL(new Blob([exported()], { type: 'application/x-chess-pgn' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = 'game.pgn';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
});

// ---- The computer and the evaluation bar ----

// Whether the computer is to move in the position shown.
function computerToMove() {
  return computer.playing && game.turn() === computer.side;
}

// True, with the reason said, when the player tries to move for the computer in a game still
// open (a finished game says so as ever).
function refusedForComputer() {
  if (!computerToMove() || over()) return false;
  say(computer.thinkingFor === null ? 'it is the computer\'s move here: step on through the game, or back to one of your moves' : 'the computer is thinking');
  return true;
}

// The game up to the position shown, as a key for the engine's work on it.
function positionKey() {
  return `${game.startFen()} ${game.history({ verbose: true }).map((move) => move.uci).join(' ')}`;
}

// The result the rules give the position shown, or null while a move may be played.
function rulesResult() {
  const status = game.status();
  if (status === 'in-play' || status in CLAIMABLE) return null;
  if (status === 'checkmate') return game.turn() === 'w' ? '0-1' : '1-0';
  return '1/2-1/2';
}

// Part of render(): the bar analyses the position shown, and the computer thinks when it is to
// move at the end of a game still open; anything else stops it.
function renderEngine() {
  const key = positionKey();
  evaluation.update(game, key, rulesResult());
  const thinks = computerToMove() && !over() && future.length === 0;
  if (!thinks) computer.cancel();
  else if (computer.thinkingFor !== key) computer.think(game, key).then((move) => computerMoved(move, key));
  $('engine-status').textContent = engineStatus(thinks);
}

function computerMoved(move, key) {
  if (move === null || key !== positionKey() || !computerToMove() || over() || future.length > 0) return;
  try {
    playMove(move);
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
    say(`the computer's move ${move} is refused: ${error.message}`);
    return;
  }
  selected = null;
  render();
}

function engineStatus(thinks) {
  const state = $('computer').dataset.engine;
  if (state === 'unknown') return 'Looking for the chess engine…';
  if (state === 'absent') return 'There is no chess engine on this server (it is optional), so no computer to play and no evaluation; two players play as ever.';
  if (state === 'failed') return $('engine-status').textContent;
  if (!computer.playing) return 'Two players play; choose Computer as the opponent to play the engine.';
  const who = `The computer (${NAMES[computer.side]}, level ${computer.level})`;
  return thinks ? `${who} is thinking…` : `${who} plays.`;
}

// The engine cannot run: its controls say so and are disabled, and two players play on.
function engineFailed(message) {
  if ($('computer').dataset.engine === 'failed') return;
  $('computer').dataset.engine = 'failed';
  enableEngineControls(false);
  computer.cancel();
  computer.side = null;
  $('opponent').value = '';
  $('show-evaluation').checked = false;
  evaluation.switch(false);
  $('engine-status').textContent = `${capitalised(message)}: no computer to play and no evaluation; two players play as ever.`;
  render();
}

function enableEngineControls(on) {
  for (const id of ['opponent', 'player-side', 'level', 'show-evaluation']) $(id).disabled = !on;
}

// The computer plays the side the player does not, and the board turns to the player's side.
function opponentChanged() {
  computer.cancel();
  const player = $('player-side').value;
  computer.side = $('opponent').value === 'computer' ? OTHER[player] : null;
  if (computer.playing) view.setFlipped(player === 'b');
  selected = null;
  say('');
  render();
}

$('level').replaceChildren(...LEVELS.map((_, i) => new Option(String(i + 1), String(i + 1))));
$('opponent').addEventListener('change', opponentChanged);
$('player-side').addEventListener('change', opponentChanged);
$('level').addEventListener('change', () => {
  computer.level = Number($('level').value);
  render();
});
$('show-evaluation').addEventListener('change', () => {
  evaluation.switch($('show-evaluation').checked);
  render();
});
probeEngine().then((found) => {
  if ($('computer').dataset.engine !== 'unknown') return;
  $('computer').dataset.engine = found ? 'available' : 'absent';
  enableEngineControls(found);
  render();
});

render();
document.body.dataset.ready = 'true';
