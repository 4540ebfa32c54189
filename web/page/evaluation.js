// The evaluation bar: the engine's score of the position shown, from White's side, and its best
// line in SAN, both redrawn at each depth the engine reaches. It has an engine of its own, so
// that analysing never waits on, or changes the options of, the computer player's searches.

import { Game, ChessError } from '../src/index.js';
import { UciEngine, positionOf } from './computer.js';

// How deep and how long each position is analysed: deep enough to settle, short enough not to
// keep a phone busy.
const ANALYSIS = 'depth 22 movetime 8000';
// The longest line shown, in plies.
const LINE_PLIES = 10;

// White's share of the bar for a score from White's side: half at 0, nearly all at +10 pawns.
function whiteShare(score) {
  if (score.mate !== undefined) return score.mate > 0 ? 100 : 0;
  return 50 + 50 * (2 / (1 + Math.exp(-score.cp / 300)) - 1);
}

// A score from White's side as the bar writes it: +0.35, -1.20, M3 (White mates in 3), -M2.
export function scoreText(score) {
  if (score.mate !== undefined) return `${score.mate > 0 ? '' : '-'}M${Math.abs(score.mate)}`;
  const pawns = (score.cp / 100).toFixed(2);
  return score.cp > 0 ? `+${pawns}` : pawns;
}

// The engine's moves (UCI) from `fen` in SAN with their move numbers, "12. Nf3 Nc6 13. Bb5" or
// "12... Nc6 13. Bb5", as far as they are legal there.
export function lineText(fen, chess960, moves) {
  const probe = new Game();
  const words = [];
  try {
    if (chess960) probe.loadChess960(fen);
    else probe.load(fen);
    for (const uci of moves.slice(0, LINE_PLIES)) {
      const white = probe.turn() === 'w';
      const number = probe.moveNumber();
      const { san } = probe.move(uci);
      if (white) words.push(`${number}. ${san}`);
      else words.push(words.length === 0 ? `${number}... ${san}` : san);
    }
  } catch (error) {
    if (!(error instanceof ChessError)) throw error;
  } finally {
    probe.dispose();
  }
  return words.join(' ');
}

export class EvaluationBar {
  // `root` holds .eval-fill, .eval-score and .eval-line; onFailure(message) when the engine
  // cannot run.
  constructor(root, { onFailure }) {
    this.root = root;
    this.fill = root.querySelector('.eval-fill');
    this.score = root.querySelector('.eval-score');
    this.line = root.querySelector('.eval-line');
    this.onFailure = onFailure;
    this.engine = null;
    this.shown = null; // the key of the position analysed
  }

  get on() {
    return !this.root.hidden;
  }

  // Switches the bar on (starting its engine the first time) or off (stopping any analysis).
  switch(on) {
    this.root.hidden = !on;
    if (on) return;
    this.engine?.cancel();
    this.shown = null;
  }

  // Analyses the position of `game`, known by `key`, unless it is the one analysed already.
  // `ended` is the game's result when no move is to be played ('1-0', '0-1', '1/2-1/2'): the
  // bar says it and asks the engine nothing.
  update(game, key, ended) {
    if (!this.on || key === this.shown) return;
    this.shown = key;
    if (ended) {
      this.engine?.cancel();
      this.#draw({ share: { '1-0': 100, '0-1': 0 }[ended] ?? 50, text: ended === '1/2-1/2' ? '½-½' : ended, line: '', depth: '' });
      return;
    }
    this.#draw({ share: 50, text: '…', line: '', depth: '' });
    this.engine ??= new UciEngine({ onFailure: this.onFailure });
    const fen = game.fen();
    const chess960 = game.isChess960();
    // The engine scores for the side to move.
    const sign = game.turn() === 'w' ? 1 : -1;
    const onInfo = ({ depth, score, pv }) => {
      if (this.shown !== key) return;
      const white = score.mate !== undefined ? { mate: sign * score.mate } : { cp: sign * score.cp };
      this.#draw({ share: whiteShare(white), text: scoreText(white), white, line: lineText(fen, chess960, pv), depth });
    };
    this.engine.search({ options: [['UCI_Chess960', chess960]], position: positionOf(game), go: ANALYSIS, onInfo });
  }

  #draw({ share, text, white, line, depth }) {
    this.fill.style.width = `${share.toFixed(1)}%`;
    this.score.textContent = text;
    this.line.textContent = line;
    const data = this.root.dataset;
    data.depth = String(depth);
    // The score as numbers, for whoever reads the page's state: centipawns, or moves to mate,
    // from White's side.
    if (white?.cp !== undefined) data.centipawns = String(white.cp);
    else delete data.centipawns;
    if (white?.mate !== undefined) data.mate = String(white.mate);
    else delete data.mate;
    this.root.title = depth ? `depth ${depth}, from White's side` : '';
  }
}
