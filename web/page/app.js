// The page: one Game, the board view, and the controls around them. Every change of the game goes
// through play() or replace(), which redraw everything from the game, so the board, the move list,
// the status and the explanation never disagree.

import { Game, ChessError } from '../src/index.js';
import { BoardView } from './board.js';

const $ = (id) => document.getElementById(id);

let game = new Game();
let selected = null; // the square of the picked piece
let pendingPromotion = null; // { from, to } while the player chooses a piece

const view = new BoardView($('board'), { onPick: pick, onDrop: drop });

// ---- Drawing ----

const NAMES = { w: 'White', b: 'Black' };

function statusText() {
  const mover = NAMES[game.turn()];
  const other = NAMES[game.turn() === 'w' ? 'b' : 'w'];
  switch (game.status()) {
    case 'checkmate': return `Checkmate: ${other} wins.`;
    case 'stalemate': return `Stalemate: ${mover} has no legal move. Draw.`;
    case 'insufficient-material': return 'Draw: neither side has the material to checkmate.';
    case 'fivefold-repetition': return 'Draw: the position has stood five times.';
    case 'seventy-five-move-rule': return 'Draw: seventy-five moves without a capture or a pawn move.';
    case 'threefold-repetition': return `The position has stood three times: either player may claim a draw. ${mover} to move.`;
    case 'fifty-move-rule': return `Fifty moves without a capture or a pawn move: either player may claim a draw. ${mover} to move.`;
    default: return game.isCheck() ? `${mover} to move, in check.` : `${mover} to move.`;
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
  renderMoves(history);
  $('fen').value = game.fen();
  $('explanation').hidden = explanation === null;
  $('explanation-text').textContent = explanation?.text ?? '';
  $('undo').disabled = history.length === 0;
}

// One line a round: "1. f3 e5"; a game that starts with black's move opens with "1... e5".
function renderMoves(history) {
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
    item.appendChild(ply);
    if (move.color === 'b') {
      number += 1;
      item = null;
    }
  });
  list.scrollTop = list.scrollHeight;
}

function say(message) {
  $('message').textContent = message;
}

// ---- Playing ----

function play(from, to, promotion) {
  try {
    game.move({ from, to, promotion });
    say('');
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
    say(error.message);
  }
  selected = null;
  render();
}

// A move from `from` to `to`, asking for the piece first when it promotes.
function attempt(from, to) {
  const candidates = game.moves({ square: from, verbose: true }).filter((m) => m.to === to);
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
  if (pendingPromotion) return;
  if (!dragging && selected && square !== selected && attempt(selected, square)) return;
  const piece = game.get(square);
  const own = piece !== null && piece.color === game.turn();
  // A second click on the picked piece puts it down; a drag always picks.
  selected = own && (dragging || square !== selected) ? square : null;
  render();
}

function drop(from, to) {
  if (pendingPromotion) return;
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
  selected = null;
  say('');
  render();
  return true;
}

$('undo').addEventListener('click', () => {
  game.undo();
  selected = null;
  say('');
  render();
});
$('flip').addEventListener('click', () => view.setFlipped(!view.flipped));
$('new-game').addEventListener('click', () => replace(() => new Game()));
$('fen-form').addEventListener('submit', (event) => {
  event.preventDefault();
  replace(() => new Game($('fen').value.trim()));
});

$('pgn-import').addEventListener('click', () => {
  replace(() => {
    const next = new Game();
    try {
      next.loadPgn($('pgn').value);
    } catch (error) {
      next.dispose();
      throw error;
    }
    return next;
  });
});
$('pgn-export').addEventListener('click', () => {
  $('pgn').value = game.pgn();
});
$('pgn-download').addEventListener('click', () => {
  const url = URL.createObjectURL(new Blob([game.pgn()], { type: 'application/x-chess-pgn' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = 'game.pgn';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
});

render();
document.body.dataset.ready = 'true';
