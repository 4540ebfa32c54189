// The board as SVG: squares, pieces, the marks a player needs (picked piece, legal targets, last
// move, check) and the drawing of a checkmate's explanation. It knows nothing of the rules: the
// page gives it what to draw, and it reports the squares a player picks or drags between.

const SVG = 'http://www.w3.org/2000/svg';
const SIZE = 60; // one square, in SVG units
const FILES = 'abcdefgh';

// The kinds of mark an explanation draws, in the order a legend lists them: the checker with its
// line to the king, each covered king square with a line from each piece covering it, and each
// pinned defender with a line from its pinner.
export const EXPLANATION_KINDS = ['check', 'cover', 'pin'];

// An arrowhead's length and half its width, and how far short of the target's centre its tip
// stops, so that it covers little of the piece drawn there.
const HEAD_LENGTH = SIZE * 0.3;
const HEAD_HALF_WIDTH = SIZE * 0.15;
const TIP_SHORT = SIZE * 0.34;

// Filled chess glyphs for both colours; the fill tells white from black.
const GLYPHS = { k: '\u265A', q: '\u265B', r: '\u265C', b: '\u265D', n: '\u265E', p: '\u265F' };

function element(name, attributes = {}, parent = null) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (parent) parent.appendChild(node);
  return node;
}

export class BoardView {
  // onPick(square) on a click; onDrop(from, to) when a piece is dragged to another square.
  constructor(svg, { onPick, onDrop }) {
    this.svg = svg;
    this.onPick = onPick;
    this.onDrop = onDrop;
    this.flipped = false;
    this.state = { board: [], selected: null, targets: [], lastMove: null, checkSquare: null, explanation: null };
    // The kinds of EXPLANATION_KINDS the last render drew, in that order.
    this.drawnKinds = [];
    svg.setAttribute('viewBox', `0 0 ${8 * SIZE} ${8 * SIZE}`);
    this.layers = {};
    // The explanation's arrowheads lie over the pieces, so that a piece on a target hides none.
    for (const name of ['squares', 'marks', 'explanation', 'pieces', 'arrowheads', 'targets', 'drag'])
      this.layers[name] = element('g', { class: `layer-${name}` }, svg);
    this.drag = null;
    svg.addEventListener('pointerdown', (event) => this.#pointerDown(event));
    svg.addEventListener('pointermove', (event) => this.#pointerMove(event));
    svg.addEventListener('pointerup', (event) => this.#pointerUp(event));
    svg.addEventListener('pointercancel', () => this.#endDrag());
    // The keyboard: the arrows move a cursor over the squares, Enter or Space picks the one under
    // it as a click would.
    this.cursor = null;
    svg.addEventListener('keydown', (event) => this.#keyDown(event));
  }

  #keyDown(event) {
    const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (event.key in steps) {
      event.preventDefault();
      const [right, up] = steps[event.key].map((step) => (this.flipped ? -step : step));
      const square = this.cursor ?? this.state.selected ?? (this.flipped ? 'e7' : 'e2');
      const file = Math.min(7, Math.max(0, FILES.indexOf(square[0]) + (this.cursor ? right : 0)));
      const rank = Math.min(8, Math.max(1, Number(square[1]) + (this.cursor ? up : 0)));
      this.cursor = FILES[file] + rank;
      this.render(this.state);
    } else if ((event.key === 'Enter' || event.key === ' ') && this.cursor) {
      event.preventDefault();
      this.onPick(this.cursor, { dragging: false });
    }
  }

  // What the cursor's square holds, in words, for a screen reader.
  #describeCursor() {
    const piece = this.state.board.flat().find((p) => p?.square === this.cursor);
    const names = { k: 'king', q: 'queen', r: 'rook', b: 'bishop', n: 'knight', p: 'pawn' };
    const held = piece ? `${piece.color === 'w' ? 'white' : 'black'} ${names[piece.type]}` : 'empty';
    const picked = this.state.selected === this.cursor ? ', picked' : '';
    this.svg.setAttribute('aria-label', `chess board, ${this.cursor}: ${held}${picked}`);
  }

  setFlipped(flipped) {
    this.flipped = flipped;
    this.render(this.state);
  }

  // The top-left corner of a square in SVG units.
  #corner(square) {
    const file = FILES.indexOf(square[0]);
    const rank = Number(square[1]) - 1;
    return this.flipped ? [(7 - file) * SIZE, rank * SIZE] : [file * SIZE, (7 - rank) * SIZE];
  }
  #centre(square) {
    const [x, y] = this.#corner(square);
    return [x + SIZE / 2, y + SIZE / 2];
  }

  // The square under a pointer event, or null off the board.
  #squareAt(event) {
    const box = this.svg.getBoundingClientRect();
    const column = Math.floor(((event.clientX - box.left) / box.width) * 8);
    const row = Math.floor(((event.clientY - box.top) / box.height) * 8);
    if (column < 0 || column > 7 || row < 0 || row > 7) return null;
    const file = this.flipped ? 7 - column : column;
    const rank = this.flipped ? row : 7 - row;
    return FILES[file] + (rank + 1);
  }

  // state: board (from Game.board()), selected square, targets [{ square, capture }], lastMove
  // { from, to }, checkSquare, explanation (from Game.explainMate(), drawn when checkmate).
  render(state) {
    this.state = state;
    for (const layer of Object.values(this.layers)) layer.replaceChildren();
    this.#drawSquares();
    this.#drawMarks();
    const drawn = new Set();
    if (state.explanation?.checkmate) this.#drawExplanation(state.explanation, drawn);
    this.drawnKinds = EXPLANATION_KINDS.filter((kind) => drawn.has(kind));
    this.#drawPieces();
    this.#drawTargets();
  }

  #drawSquares() {
    for (let rank = 1; rank <= 8; ++rank)
      for (const file of FILES) {
        const square = file + rank;
        const [x, y] = this.#corner(square);
        // a1 is dark, h1 light: a square is light when its file and rank numbers differ in parity.
        const light = (FILES.indexOf(file) + rank) % 2 === 0;
        element('rect', { x, y, width: SIZE, height: SIZE, class: light ? 'square light' : 'square dark', 'data-square': square }, this.layers.squares);
      }
    // File letters along the bottom edge, rank numbers along the left, as the player sees them.
    for (let i = 0; i < 8; ++i) {
      const file = this.flipped ? FILES[7 - i] : FILES[i];
      const rank = this.flipped ? i + 1 : 8 - i;
      element('text', { x: i * SIZE + SIZE - 4, y: 8 * SIZE - 4, class: 'coordinate', 'text-anchor': 'end' }, this.layers.squares).textContent = file;
      element('text', { x: 3, y: i * SIZE + 13, class: 'coordinate' }, this.layers.squares).textContent = rank;
    }
  }

  #highlight(square, className, layer = this.layers.marks) {
    const [x, y] = this.#corner(square);
    return element('rect', { x, y, width: SIZE, height: SIZE, class: className, 'data-square': square }, layer);
  }

  #drawMarks() {
    const { lastMove, selected, checkSquare } = this.state;
    if (lastMove) {
      this.#highlight(lastMove.from, 'last-move');
      this.#highlight(lastMove.to, 'last-move');
    }
    if (selected) this.#highlight(selected, 'selected');
    if (this.cursor) {
      this.#highlight(this.cursor, 'cursor');
      this.#describeCursor();
    }
    if (checkSquare) {
      const [cx, cy] = this.#centre(checkSquare);
      element('circle', { cx, cy, r: SIZE * 0.48, class: 'check', 'data-square': checkSquare }, this.layers.marks);
    }
  }

  #drawPieces() {
    for (const row of this.state.board)
      for (const piece of row) {
        if (!piece || piece.square === this.drag?.from) continue;
        this.#drawPiece(piece, ...this.#centre(piece.square), this.layers.pieces);
      }
  }

  #drawPiece(piece, cx, cy, layer) {
    const node = element('text', { x: cx, y: cy, class: `piece ${piece.color === 'w' ? 'white' : 'black'}`, 'text-anchor': 'middle', 'dominant-baseline': 'central', 'data-square': piece.square ?? '', 'data-piece': piece.color + piece.type }, layer);
    node.textContent = GLYPHS[piece.type];
    return node;
  }

  #drawTargets() {
    for (const { square, capture } of this.state.targets) {
      const [cx, cy] = this.#centre(square);
      element('circle', { cx, cy, r: capture ? SIZE * 0.44 : SIZE * 0.14, class: capture ? 'target capture' : 'target', 'data-square': square }, this.layers.targets);
    }
  }

  // The checker with an arrow to the king, the covered king squares with an arrow from each
  // coverer, and every defender pinned by a piece that would otherwise let it answer the check.
  // Each mark carries its kind (data-kind), and `drawn` gets the kinds drawn.
  #drawExplanation(explanation, drawn) {
    const layer = this.layers.explanation;
    const mark = (square, className, kind) => {
      this.#highlight(square, className, layer).dataset.kind = kind;
      drawn.add(kind);
    };
    for (const covered of explanation.kingSquares.filter((s) => s.kind === 'covered')) {
      mark(covered.square, 'expl-covered', 'cover');
      const [x, y] = this.#corner(covered.square);
      const inset = SIZE * 0.3;
      element('path', { d: `M${x + inset} ${y + inset}L${x + SIZE - inset} ${y + SIZE - inset}M${x + SIZE - inset} ${y + inset}L${x + inset} ${y + SIZE - inset}`, class: 'expl-cross', 'data-kind': 'cover' }, layer);
      for (const coverer of covered.coveredBy) this.#arrow(coverer.square, covered.square, 'cover');
    }
    for (const checker of explanation.checkers) {
      mark(checker.square, 'expl-checker', 'check');
      this.#arrow(checker.square, explanation.king.square, 'check');
    }
    for (const defender of pinnedDefenders(explanation)) {
      mark(defender.square, 'expl-pinned', 'pin');
      for (const pinner of defender.pinnedBy) this.#arrow(pinner.square, defender.square, 'pin');
    }
  }

  // A line from the centre of `from` with an arrowhead whose tip stops short of the centre of
  // `to`; the line ends inside the head, so its round cap does not show past the tip.
  #arrow(from, to, kind) {
    const layer = this.layers.explanation;
    const [x1, y1] = this.#centre(from);
    const [cx, cy] = this.#centre(to);
    const length = Math.hypot(cx - x1, cy - y1);
    const [ux, uy] = [(cx - x1) / length, (cy - y1) / length];
    const [tx, ty] = [cx - ux * TIP_SHORT, cy - uy * TIP_SHORT];
    const [bx, by] = [tx - ux * HEAD_LENGTH, ty - uy * HEAD_LENGTH];
    const attributes = { 'data-from': from, 'data-to': to, 'data-kind': kind };
    const round = (value) => Math.round(value * 10) / 10;
    element('line', { x1, y1, x2: round(bx + ux * HEAD_LENGTH * 0.4), y2: round(by + uy * HEAD_LENGTH * 0.4), class: `expl-${kind}-line`, ...attributes }, layer);
    const corners = [[tx, ty], [bx - uy * HEAD_HALF_WIDTH, by + ux * HEAD_HALF_WIDTH], [bx + uy * HEAD_HALF_WIDTH, by - ux * HEAD_HALF_WIDTH]];
    element('polygon', { points: corners.map(([x, y]) => `${round(x)},${round(y)}`).join(' '), class: `expl-head expl-${kind}-head`, ...attributes }, this.layers.arrowheads);
  }

  // ---- Picking and dragging ----

  #pointerDown(event) {
    const square = this.#squareAt(event);
    if (!square) return;
    const piece = this.state.board.flat().find((p) => p?.square === square);
    this.drag = { from: square, piece, startX: event.clientX, startY: event.clientY, moved: false, ghost: null };
    this.svg.setPointerCapture?.(event.pointerId);
  }

  #pointerMove(event) {
    const drag = this.drag;
    if (!drag || !drag.piece) return;
    if (!drag.moved && Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < 4) return;
    if (!drag.moved) {
      drag.moved = true;
      this.onPick(drag.from, { dragging: true }); // shows the targets while dragging
    }
    const box = this.svg.getBoundingClientRect();
    const x = ((event.clientX - box.left) / box.width) * 8 * SIZE;
    const y = ((event.clientY - box.top) / box.height) * 8 * SIZE;
    this.layers.drag.replaceChildren();
    this.#drawPiece(drag.piece, x, y, this.layers.drag).classList.add('dragging');
  }

  #pointerUp(event) {
    const drag = this.drag;
    this.#endDrag();
    if (!drag) return;
    const square = this.#squareAt(event);
    if (!drag.moved) {
      if (square) this.onPick(square, { dragging: false });
    } else if (square && square !== drag.from) {
      this.onDrop(drag.from, square);
    } else {
      this.render(this.state);
    }
  }

  #endDrag() {
    this.drag = null;
    this.layers.drag.replaceChildren();
  }
}

// The defenders an explanation names as pinned: capturers of the checker and pieces that could
// step between, whose move would uncover their own king.
export function pinnedDefenders(explanation) {
  const defenders = [...explanation.capturers, ...explanation.blocks.flatMap((b) => b.defenders)];
  const seen = new Set();
  return defenders.filter((d) => d.pinnedBy.length > 0 && !seen.has(d.square) && seen.add(d.square));
}
